#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

//==============================================================================
/** Audio waiting between two stages of a render: appended at the back, taken
    from the front, one vector of samples per channel. */
class AudioFifo
{
public:
    explicit AudioFifo (int numChannels);

    int getNumChannels() const noexcept     { return (int) channels.size(); }
    int getNumReady() const noexcept        { return (int) (channels[0].size() - start); }

    /** Appends numSamples from each of the channel pointers. */
    void append (const float* const* source, int numSamples);

    /** Moves the first numSamples into a buffer at startSample (all must be ready). */
    void take (juce::AudioBuffer<float>& destination, int startSample, int numSamples);

private:
    std::vector<std::vector<float>> channels;
    size_t start = 0;
};

//==============================================================================
/**
    A streaming resampler of high quality: libsoxr at its "very high" quality,
    the engine behind sox's best resampling, linear in phase. Its output lines up
    with its input, and a signal of N samples gives exactly N x ratio samples
    once it has been flushed.
*/
class Resampler
{
public:
    /** Throws ToolError when libsoxr refuses the rates. */
    Resampler (double inputRate, double outputRate, int numChannels);
    ~Resampler();

    /** Resamples numSamples of the input from startSample and appends what comes out. */
    void process (const juce::AudioBuffer<float>& input, int startSample, int numSamples, AudioFifo& output);

    /** Appends what is left once the input has ended. */
    void flush (AudioFifo& output);

private:
    void run (const float* const* input, size_t numInput, AudioFifo& output);

    struct State;
    std::unique_ptr<State> state;
    double ratio;
    int numChannels;
    juce::AudioBuffer<float> scratch;

    JUCE_DECLARE_NON_COPYABLE (Resampler)
};
