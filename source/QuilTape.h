#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <vector>

//==============================================================================
/**
    The plug-in's audio processor: one instance per insert slot.

    Each of the first two channels runs through input gain, pre-emphasis, a tanh
    saturator, de-emphasis, head bump, tape-loss low-pass, a wow-and-flutter
    delay line, hiss and output gain. Channels from the third on pass untouched.
*/
class QuilTapeProcessor : public juce::AudioProcessor
{
public:
    QuilTapeProcessor();
    ~QuilTapeProcessor() override;

    //==============================================================================
    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    //==============================================================================
    /** The seven automatable parameters. Hosts key automation and projects to these IDs. */
    static juce::AudioProcessorValueTreeState::ParameterLayout layout();

    /** Re-designs the four tone filters for the current sample rate and tape speed. */
    void updateFilters();

    juce::AudioProcessorValueTreeState parameters;

    /** Linear RMS of the last processed block; written by the audio thread, read by the meter. */
    std::atomic<float> outputLevel { 0.0f };

    //==============================================================================
    // The tape's state. Only prepareToPlay and processBlock touch it; it is
    // public so that tests can inspect the filters and the delay lines.
    double currentSampleRate = 48000.0;

    std::array<juce::dsp::IIR::Filter<float>, 2> preEmphasis;   // +4 dB shelf before the saturator
    std::array<juce::dsp::IIR::Filter<float>, 2> deEmphasis;    // matching -4 dB shelf after it
    std::array<juce::dsp::IIR::Filter<float>, 2> headBump;      // +3 dB low-frequency peak
    std::array<juce::dsp::IIR::Filter<float>, 2> lowPass;       // high-frequency tape loss

    std::array<std::vector<float>, 2> delayBuffers;             // 50 ms circular lines, one per channel
    std::array<int, 2> writeIndex {};

    double wowPhase = 0.0;      // radians, shared by both channels, never wrapped
    double flutterPhase = 0.0;

    bool lastSpeedFast = true;  // the speed the filters were last designed for

    juce::Random hissRandom;

private:
    // The read head's delay for each sample of the current block, shared by
    // both channels; sized by prepareToPlay for the largest expected block.
    std::vector<float> readDelays;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuilTapeProcessor)
};
