#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <vector>

//==============================================================================
/** One axis of a chart: its label, its range and the values it marks. */
struct ChartAxis
{
    juce::String label;
    double minimum = 0.0, maximum = 1.0;
    bool logarithmic = false;
    std::vector<double> ticks;                          // labelled grid lines
    std::function<juce::String (double)> formatTick;    // defaults to the plain number

    /** Where a value lies along the axis, from 0 at the minimum to 1 at the maximum. */
    double proportionOf (double value) const;
};

/** One line of a chart. */
struct ChartSeries
{
    juce::String name;
    juce::Colour colour;
    std::vector<juce::Point<double>> points;
    bool dashed = false;
};

/** A line chart with a title, two labelled axes, a grid and a legend. */
struct Chart
{
    juce::String title, subtitle;
    ChartAxis x, y;
    std::vector<ChartSeries> series;
    juce::Justification legendPlace = juce::Justification::topRight;
};

//==============================================================================
/** Evenly spaced tick values from the first multiple of step at or above minimum. */
std::vector<double> ticksEvery (double step, double minimum, double maximum);

/** 1, 2 and 5 times each power of ten within the range, for logarithmic axes. */
std::vector<double> ticksOneTwoFive (double minimum, double maximum);

/** Draws charts side by side into one image of the given size per chart. */
juce::Image drawCharts (const std::vector<Chart>& charts, int chartWidth, int chartHeight);
