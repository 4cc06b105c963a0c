#pragma once

#include <juce_core/juce_core.h>

#include <iosfwd>
#include <vector>

//==============================================================================
/** Amplitude of the sinusoid at `frequency` in a signal: a least-squares fit of a
    sine and a cosine, exact for a pure tone over any window of a cycle or more.
*/
double measureSineAmplitude (const float* samples, int numSamples, double frequency, double sampleRate);

/** The highest point of a curve between two x values, refined by a parabola
    through the highest sample and its neighbours on a logarithmic x axis.
*/
struct CurvePeak
{
    double x = 0.0, y = 0.0;
};

CurvePeak findPeakOnLogAxis (const std::vector<double>& x, const std::vector<double>& y, double fromX, double toX);

/** The strongest alias in the output of a saturated tone: the harmonics of
    `toneFrequency` above half the sample rate fold back into the band at
    frequencies that are no harmonic of it. Level relative to the fundamental.
*/
struct Alias
{
    double frequency = 0.0, decibels = -300.0;
};

Alias findStrongestAlias (const float* samples, int numSamples, double toneFrequency, double sampleRate);

//==============================================================================
/** Measures the plug-in through the VST3 host at 48 kHz and writes four charts
    with the data behind them into `folder`:

    - frequency-response.png/.csv: gain of low-level sine steps from 20 Hz to 20 kHz
      at both tape speeds, drive at its default, wow and hiss off;
    - harmonics.png/.csv: THD and the odd harmonics of a 1 kHz sine against input
      level for drive 0, 4 and 10;
    - wow-flutter.png/.csv: pitch deviation of a 3 kHz tone over time for wow 0.25 and 1;
    - aliasing.png/.csv: the spectrum of a saturated 9.2 kHz tone rendered as a DAW
      plays it and oversampled 4x, with the strongest alias of four tones at each
      oversampling factor.

    Prints what it finds to `report`. Writes nothing until every measurement is
    done, and nothing at all when interrupted (ToolError, interrupted). Throws
    ToolError when a chart exists and `overwrite` is false, or when it cannot load
    the plug-in or write a file.
*/
void analysePlugin (const juce::File& bundle, const juce::File& folder, bool overwrite, std::ostream& report);

/** The files analysePlugin writes. */
juce::StringArray analysisFileNames();
