#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_gui_basics/juce_gui_basics.h>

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

    /** The host's bypass: the dry input, delayed by the reported latency so that
        a bypassed track stays in time with the others. */
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlockBypassed;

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

    /** The parameter IDs in layout order, which is also the order of the processor's parameter indices. */
    static constexpr std::array<const char*, 7> parameterIds { "input", "drive", "bias", "speed", "wow", "hiss", "output" };

    /** The "speed" choices, by index: the parameter and the editor's selector share them. */
    static inline const juce::StringArray speedChoices { "7.5 ips", "15 ips" };

    /** Points the four tone filters at the designs for the current tape speed.
        The designs for both speeds are made by prepareToPlay, so a speed change
        on the audio thread neither allocates nor frees. */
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

    bool lastSpeedFast = true;  // the speed whose designs the filters last took

    juce::Random hissRandom;

private:
    using Coefficients = juce::dsp::IIR::Coefficients<float>;

    void designFilters();
    void useFilterDesigns (bool fast);
    void clearTape();
    void prepareTapeInputs (juce::AudioBuffer<float>&) const;
    void feedBypassLine (size_t channel, const float* dry, int numSamples, int numInFlightToKeep);
    float finiteValue (size_t parameterIndex);

    // The coefficients of every stage, designed by prepareToPlay for the sample
    // rate; the head bump and the loss once for each speed, indexed by "fast".
    Coefficients::Ptr preEmphasisDesign, deEmphasisDesign;
    std::array<Coefficients::Ptr, 2> headBumpDesigns, lowPassDesigns;

    // The parameters' raw values, in layout order, and the last finite value
    // read from each: a host may automate NaN or infinity, which must never
    // reach the chain.
    std::array<std::atomic<float>*, parameterIds.size()> rawValues {};
    std::array<float, parameterIds.size()> lastFiniteValues {};

    // The read head's delay for each sample of the current block, shared by
    // both channels; sized by prepareToPlay for the largest expected block.
    std::vector<float> readDelays;

    // The bypass path's delay lines, as long as the reported latency, fed with
    // the dry input whether bypassed or not, so that either switch plays on
    // from where the other path left off.
    std::array<std::vector<float>, 2> bypassLines;
    int bypassIndex = 0;
    bool bypassed = false;

    // After leaving bypass the cleared tape fills up from the write head. Until
    // the read head, which wow swings up to 1.28 ms behind the latency, reads
    // only what was recorded since, the dry input plays on, a latency late.
    std::array<std::vector<float>, 2> handoverSamples;
    bool handingOver = false;
    int recordedSinceBypass = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuilTapeProcessor)
};

//==============================================================================
// The editor's palette: dark browns for the panel, brass for metal parts, a
// near-black and a cream for caps and the meter face, and two text tones.
namespace look
{
    inline const juce::Colour bg     { 0xff17140f };
    inline const juce::Colour panel  { 0xff211c15 };
    inline const juce::Colour brass  { 0xffc9a86a };
    inline const juce::Colour brass2 { 0xff8a6f3e };
    inline const juce::Colour black  { 0xff2a2a2c };
    inline const juce::Colour cream  { 0xffefe6cc };
    inline const juce::Colour text   { 0xffe8e0d0 };
    inline const juce::Colour dim    { 0xff8d846f };
}

//==============================================================================
/**
    Draws the editor's rotary knobs: a brass rim, a domed cap with a thin dark
    ring and a short rounded pointer; and a knob's value bubble as a brass tag
    with dark-brown text above it. Everything else is drawn as by default.

    One object can serve any number of knobs; each knob must be detached from it
    (setLookAndFeel (nullptr)) before it is destroyed.
*/
class TapeLook : public juce::LookAndFeel_V4
{
public:
    TapeLook();
    ~TapeLook() override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPos, float rotaryStartAngle, float rotaryEndAngle,
                           juce::Slider&) override;

    /** The bubble's text: the captions' font. */
    juce::Font getSliderPopupFont (juce::Slider&) override;

    /** The bubble sits above its knob, where the hand dragging it does not cover it. */
    int getSliderPopupPlacement (juce::Slider&) override;

    /** True: a brass cap with a dark-brown pointer. False: a black cap with a cream pointer. */
    bool brassCap = true;
};

//==============================================================================
/**
    The needle meter: 30 times a second it takes the processor's output level,
    smooths it and repaints a cream-faced VU meter whose needle swings over 100°.
*/
class VuMeter : public juce::Component,
                private juce::Timer
{
public:
    /** The level must outlive the meter: the editor hands it the processor's outputLevel. */
    explicit VuMeter (std::atomic<float>& level);
    ~VuMeter() override;

    void paint (juce::Graphics&) override;

    /** The smoothed linear level the needle shows. Message thread only; public
        so that tests can set and inspect the needle's state. */
    float displayLevel = 0.0f;

private:
    void timerCallback() override;

    std::atomic<float>* levelSource;   // the processor's outputLevel, never null

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VuMeter)
};

//==============================================================================
/**
    One of the editor's knobs: the framework's rotary slider, which shows its
    value in a bubble while it is dragged, and returns to the parameter's
    default on a double-click (the slider attachment sets that up). On top of
    that, the bubble also shows for a moment while the mouse wheel turns the
    knob, and a drag moves the knob finely while Shift is held.

    The bubble is a child of the knob's parent, so it is drawn into the
    plug-in's own window rather than into a window of its own.
*/
class TapeKnob : public juce::Slider
{
public:
    TapeKnob();
    ~TapeKnob() override;

    /** With Shift held, a drag moves the knob this many times more finely. */
    static constexpr float fineDragFactor = 8.0f;

    /** How long the bubble stays after the mouse wheel's last notch. */
    static constexpr int wheelBubbleMilliseconds = 800;

    void parentHierarchyChanged() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

private:
    // The pointer as the drag last reported it, and the pointer the slider is
    // shown instead: it moves less while Shift is held.
    juce::Point<float> lastPointer, scaledPointer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TapeKnob)
};

//==============================================================================
/**
    The plug-in's fixed 620 x 360 window: six knobs and the tape-speed selector
    bound to the processor's parameters, the VU meter and the painted panel.
*/
class QuilTapeEditor : public juce::AudioProcessorEditor
{
public:
    explicit QuilTapeEditor (QuilTapeProcessor&);
    ~QuilTapeEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    QuilTapeProcessor& processorRef;

    // The looks are declared before the knobs that use them, and the
    // attachments after every control, so each outlives what refers to it.
    TapeLook brassLook;
    TapeLook blackLook;

    TapeKnob inputKnob, driveKnob, biasKnob, wowKnob, hissKnob, outputKnob;
    juce::ComboBox speedBox;
    VuMeter meter;

    juce::OwnedArray<juce::AudioProcessorValueTreeState::SliderAttachment> knobAttachments;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> speedAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuilTapeEditor)
};
