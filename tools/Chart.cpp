/*
 * Draws charts side by side into one image, each in its own column chartWidth pixels wide.
 * drawCharts fills the paper colour and calls drawChart for each chart. drawChart lays out the
 * title and subtitle, then a plot box with margins for tick and axis labels. Inside it, it draws
 * the grid, ticks and labels, then every series clipped to the box, and the legend last so that it
 * sits over the data. Every position goes through ChartAxis::proportionOf; the tick values come
 * with each axis, which can build them with ticksEvery or ticksOneTwoFive.
 */
#include "Chart.h"

namespace
{
    const juce::Colour paper   { 0xfffbf8f1 };
    const juce::Colour ink     { 0xff2d2418 };
    const juce::Colour muted   { 0xff6f6556 };
    const juce::Colour grid    { 0xffddd6c8 };
    const juce::Colour fineGrid { 0xffefeae1 };

    juce::Font makeFont (float height, bool bold = false)
    {
        return juce::FontOptions (height, bold ? juce::Font::bold : juce::Font::plain);
    }

    float textWidth (const juce::Font& font, const juce::String& text)
    {
        return juce::GlyphArrangement::getStringWidth (font, text);
    }

    // Without a formatter, the tick is printed with juce::String's default conversion of a double.
    juce::String formatTick (const ChartAxis& axis, double value)
    {
        return axis.formatTick != nullptr ? axis.formatTick (value) : juce::String (value);
    }

    /** Unlabelled lines at 2 to 9 times each power of ten, between the labelled ones. */
    std::vector<double> fineLogTicks (const ChartAxis& axis)
    {
        std::vector<double> ticks;

        // For an axis from 20 to 20000 the decades start at 10, giving 30 to 90, 200 to 900 and
        // 2000 to 9000; 20 and 20000 are left out by the strict comparisons. The minimum must be
        // above zero.
        for (auto decade = std::pow (10.0, std::floor (std::log10 (axis.minimum))); decade < axis.maximum; decade *= 10.0)
            for (int multiple = 2; multiple <= 9; ++multiple)
                if (const auto value = multiple * decade; value > axis.minimum && value < axis.maximum)
                    ticks.push_back (value);

        return ticks;
    }

    /** Draws a series' line, dashed where the series is, in the legend as on the plot. */
    void strokeSeries (juce::Graphics& g, const juce::Path& line, const ChartSeries& series)
    {
        // The stroke becomes an outline path and is then filled: it is 2.4 px wide, and dashed
        // series draw 9 px on and 5 px off.
        juce::Path stroked;
        const float dashes[] { 9.0f, 5.0f };
        juce::PathStrokeType stroke (2.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

        if (series.dashed)
            stroke.createDashedStroke (stroked, line, dashes, 2);
        else
            stroke.createStrokedPath (stroked, line);

        g.setColour (series.colour);
        g.fillPath (stroked);
    }

    void drawLegend (juce::Graphics& g, juce::Rectangle<float> plot, const Chart& chart)
    {
        const auto font = makeFont (14.0f);
        const auto rowHeight = 22.0f;
        auto widest = 0.0f;

        for (const auto& series : chart.series)
            widest = juce::jmax (widest, textWidth (font, series.name));

        // Adding 58 to the widest name leaves 10 + 10 padding, a 30 px line sample and an 8 px
        // gap. Each row is 22 px high, plus 6 px above and below.
        const auto size = juce::Rectangle<float> (widest + 58.0f, rowHeight * (float) chart.series.size() + 12.0f);
        // legendPlace positions the box inside the plot, 12 px in from its edges.
        auto box = chart.legendPlace.appliedToRectangle (size, plot.reduced (12.0f));

        g.setColour (juce::Colours::white.withAlpha (0.92f));
        g.fillRoundedRectangle (box, 4.0f);
        g.setColour (grid);
        g.drawRoundedRectangle (box, 4.0f, 1.0f);

        box.reduce (10.0f, 6.0f);
        g.setFont (font);

        for (const auto& series : chart.series)
        {
            auto row = box.removeFromTop (rowHeight);
            const auto sample = row.removeFromLeft (30.0f);
            juce::Path line;
            line.startNewSubPath (sample.getX(), sample.getCentreY());
            line.lineTo (sample.getRight(), sample.getCentreY());
            strokeSeries (g, line, series);

            g.setColour (ink);
            g.drawText (series.name, row.withTrimmedLeft (8.0f), juce::Justification::centredLeft, false);
        }
    }

    void drawChart (juce::Graphics& g, juce::Rectangle<float> area, const Chart& chart)
    {
        // Then 28 px go to the title, 22 to the subtitle and 12 to a gap. The plot leaves 74 px on
        // the left for the y labels, 54 at the bottom for the x labels and 10 on the right.
        area.reduce (20.0f, 14.0f);

        g.setColour (ink);
        g.setFont (makeFont (21.0f, true));
        g.drawText (chart.title, area.removeFromTop (28.0f), juce::Justification::centredLeft, true);

        g.setColour (muted);
        g.setFont (makeFont (14.5f));
        g.drawText (chart.subtitle, area.removeFromTop (22.0f), juce::Justification::centredLeft, true);
        area.removeFromTop (12.0f);

        const auto plot = area.withTrimmedLeft (74.0f).withTrimmedBottom (54.0f).withTrimmedRight (10.0f);
        const auto xPosition = [&] (double value) { return plot.getX() + (float) chart.x.proportionOf (value) * plot.getWidth(); };
        // Screen y grows downwards, so proportion 0 maps to the bottom of the plot.
        const auto yPosition = [&] (double value) { return plot.getBottom() - (float) chart.y.proportionOf (value) * plot.getHeight(); };

        g.setColour (juce::Colours::white);
        g.fillRect (plot);

        // The grid: fine lines first, labelled lines over them.
        g.setColour (fineGrid);

        // Only logarithmic axes get fine lines.
        if (chart.x.logarithmic)
            for (auto value : fineLogTicks (chart.x))
                g.drawVerticalLine (juce::roundToInt (xPosition (value)), plot.getY(), plot.getBottom());

        if (chart.y.logarithmic)
            for (auto value : fineLogTicks (chart.y))
                g.drawHorizontalLine (juce::roundToInt (yPosition (value)), plot.getX(), plot.getRight());

        const auto tickFont = makeFont (14.0f);
        g.setFont (tickFont);

        for (auto value : chart.x.ticks)
        {
            const auto x = xPosition (value);
            g.setColour (grid);
            g.drawVerticalLine (juce::roundToInt (x), plot.getY(), plot.getBottom());
            g.setColour (muted);
            // The tick label is centred on its line in an 80 px box, 6 px below the plot.
            g.drawText (formatTick (chart.x, value), juce::Rectangle<float> (x - 40.0f, plot.getBottom() + 6.0f, 80.0f, 18.0f),
                        juce::Justification::centredTop, false);
        }

        for (auto value : chart.y.ticks)
        {
            const auto y = yPosition (value);
            g.setColour (grid);
            g.drawHorizontalLine (juce::roundToInt (y), plot.getX(), plot.getRight());
            g.setColour (muted);
            // The label is right-aligned in a 70 px box that ends 8 px left of the plot, and
            // centred on its line.
            g.drawText (formatTick (chart.y, value), juce::Rectangle<float> (plot.getX() - 78.0f, y - 9.0f, 70.0f, 18.0f),
                        juce::Justification::centredRight, false);
        }

        g.setColour (muted);
        g.drawRect (plot, 1.0f);

        // Axis labels: x under the tick labels, y turned to read upwards.
        g.setColour (ink);
        g.setFont (makeFont (15.5f));
        g.drawText (chart.x.label, juce::Rectangle<float> (plot.getX(), plot.getBottom() + 28.0f, plot.getWidth(), 22.0f),
                    juce::Justification::centred, false);

        {
            // The saved state undoes the rotation after the y label.
            juce::Graphics::ScopedSaveState state (g);
            // The label turns by -90 degrees about a point 10 px inside the area's left edge, so
            // it reads from bottom to top along the plot's height.
            const juce::Point<float> centre (area.getX() + 10.0f, plot.getCentreY());
            g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, centre.x, centre.y));
            g.drawText (chart.y.label, juce::Rectangle<float> (plot.getHeight(), 22.0f).withCentre (centre),
                        juce::Justification::centred, false);
        }

        // The data, clipped to the plot.
        {
            juce::Graphics::ScopedSaveState state (g);
            // The clip is restored when state goes out of scope, so the legend is drawn unclipped.
            g.reduceClipRegion (plot.toNearestInt());

            for (const auto& series : chart.series)
            {
                juce::Path line;
                bool drawing = false;

                for (const auto& point : series.points)
                {
                    // A non-finite value, or one of zero or below on a logarithmic y axis, ends
                    // the current subpath, so the line shows a gap rather than joining across it.
                    if (! std::isfinite (point.y) || (chart.y.logarithmic && point.y <= 0.0))
                    {
                        drawing = false;
                        continue;
                    }

                    // Far outside the plot, a point only needs to stay outside it.
                    const auto y = juce::jlimit (plot.getY() - 100.0f, plot.getBottom() + 100.0f, yPosition (point.y));
                    const juce::Point<float> position (xPosition (point.x), y);

                    if (drawing)
                        line.lineTo (position);
                    else
                        line.startNewSubPath (position);

                    drawing = true;
                }

                // When every point is skipped the path is empty and nothing shows.
                strokeSeries (g, line, series);
            }
        }

        drawLegend (g, plot, chart);
    }
}

//==============================================================================
double ChartAxis::proportionOf (double value) const
{
    // A value's position is the fraction of the way along the axis. On a 20 to 20000 log axis,
    // 632.5 gives log(31.6) / log(1000) = 0.5; values outside the range give fractions below 0 or
    // above 1.
    if (logarithmic)
        return std::log (value / minimum) / std::log (maximum / minimum);

    return (value - minimum) / (maximum - minimum);
}

std::vector<double> ticksEvery (double step, double minimum, double maximum)
{
    std::vector<double> ticks;

    // Multiples of step from minimum to maximum, with a 1e-9 tolerance so that rounding keeps the
    // ends. With step 6 over -30 to 6, the ticks are -30, -24, ... 6. Each tick is index times
    // step, so errors do not add up.
    for (auto index = std::ceil (minimum / step - 1.0e-9); index * step <= maximum + 1.0e-9 * step; index += 1.0)
        ticks.push_back (index * step + 0.0);   // + 0.0 turns -0 into 0

    return ticks;
}

std::vector<double> ticksOneTwoFive (double minimum, double maximum)
{
    std::vector<double> ticks;

    // For 20 to 20000 this gives 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000 and 20000; 10 and
    // 50000 fall outside. The relative tolerance keeps ends that are off only by rounding.
    for (auto decade = std::pow (10.0, std::floor (std::log10 (minimum))); decade <= maximum; decade *= 10.0)
        for (auto multiple : { 1.0, 2.0, 5.0 })
            if (const auto value = multiple * decade; value >= minimum * (1.0 - 1.0e-9) && value <= maximum * (1.0 + 1.0e-9))
                ticks.push_back (value);

    return ticks;
}

juce::Image drawCharts (const std::vector<Chart>& charts, int chartWidth, int chartHeight)
{
    // The image is cleared to begin with, and its width holds every chart: three 800 px charts
    // make it 2400 px wide.
    juce::Image image (juce::Image::RGB, chartWidth * (int) charts.size(), chartHeight, true);
    juce::Graphics g (image);
    g.fillAll (paper);

    for (size_t i = 0; i < charts.size(); ++i)
        drawChart (g, juce::Rectangle<int> ((int) i * chartWidth, 0, chartWidth, chartHeight).toFloat(), charts[i]);

    return image;
}
