/*
 * Checks the processor against what a host reads from it: its name, MIDI and editor flags, tail,
 * single program, buses and parameter table, and what a newly made instance holds before
 * prepareToPlay. The layout test runs one block of audio through each of several bus layouts. It
 * compares every output channel, sample for sample, with reference renders from a stereo
 * processor, so layout acceptance and channel filling are checked together. Each test builds its
 * own processor, so no state carries from one test to the next.
 */
#include "StateTestHelpers.h"

#include <gtest/gtest.h>

// The framework's factory entry point, declared here so the test can create the processor the way
// a plug-in wrapper does.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

//==============================================================================
TEST (Processor, ReportsItsIdentityAndAbilities)
{
    QuilTapeProcessor processor;

    EXPECT_EQ (processor.getName(), "QuilTape");
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());
    EXPECT_DOUBLE_EQ (processor.getTailLengthSeconds(), 0.06);
}

TEST (Processor, HasOneUnnamedProgramAndIgnoresProgramCalls)
{
    QuilTapeProcessor processor;

    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);

    // Both calls are out of the ordinary: program 3 does not exist, and renaming must be ignored.
    // The getters below then show nothing changed, and they also show that even the out-of-range
    // index 5 gives an empty name.
    processor.setCurrentProgram (3);
    processor.changeProgramName (0, "Renamed");

    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), juce::String());
    EXPECT_EQ (processor.getProgramName (5), juce::String());
}

TEST (Processor, ComesFromTheFactoryAtRestAndGoesWithoutPreparing)
{
    // Held as the base class, as a host holds it; the dynamic_cast checks that the factory really
    // returns this processor type.
    std::unique_ptr<juce::AudioProcessor> created (createPluginFilter());
    auto* processor = dynamic_cast<QuilTapeProcessor*> (created.get());
    ASSERT_NE (processor, nullptr);

    // With b0 = 1 and b1 = a1 = 0, each output equals its input. This is the state every filter
    // must be in before prepareToPlay designs it.
    const juce::Array<float> passThrough { 1.0f, 0.0f, 0.0f };   // b0, b1, a1

    EXPECT_EQ (processor->outputLevel.load(), 0.0f);
    // 48000 is the rate assumed until prepareToPlay supplies one.
    EXPECT_EQ (processor->currentSampleRate, 48000.0);
    EXPECT_EQ (processor->getLatencySamples(), 0);
    EXPECT_TRUE (processor->lastSpeedFast);
    EXPECT_EQ (processor->wowPhase, 0.0);
    EXPECT_EQ (processor->flutterPhase, 0.0);

    for (size_t channel = 0; channel < 2; ++channel)
    {
        // No design has run: every filter still passes through, no delay storage.
        for (auto* filters : { &processor->preEmphasis, &processor->deEmphasis,
                               &processor->headBump, &processor->lowPass })
            EXPECT_EQ ((*filters)[channel].coefficients->coefficients, passThrough);

        // Delay storage stays empty and the write positions stay at 0 until preparation sizes
        // them.
        EXPECT_TRUE (processor->delayBuffers[channel].empty());
        EXPECT_EQ (processor->writeIndex[channel], 0);
    }

    // Deleting through the AudioProcessor pointer relies on the base's virtual destructor reaching
    // the derived one.
    created.reset();   // deleted through the base, as the framework does
}

TEST (Processor, HasOneStereoInputAndOneStereoOutputBus)
{
    QuilTapeProcessor processor;

    // Exactly one bus each way, both named, stereo by default and enabled, is what a host sees
    // before it proposes a layout.
    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);

    for (const auto isInput : { true, false })
    {
        const auto* bus = processor.getBus (isInput, 0);
        EXPECT_EQ (bus->getName(), isInput ? "Input" : "Output");
        EXPECT_EQ (bus->getCurrentLayout(), juce::AudioChannelSet::stereo());
        EXPECT_TRUE (bus->isEnabledByDefault());
    }
}

// Whatever a host proposes is taken, and then every output channel carries
// real audio: a channel that is an output only arrives holding whatever the
// host's buffer held (here a marker), and must not hand that on.
TEST (Processor, AcceptsEveryBusLayoutAndFillsEveryOutputChannel)
{
    using Set = juce::AudioChannelSet;
    // Starts the framework's message system for the length of the test and shuts it down when the
    // test ends.
    const juce::ScopedJuceInitialiser_GUI juceRuntime;

    // The four things an output channel may hold: channel 0 of a stereo render fed input 0 on both
    // sides, channel 1 of a stereo render fed inputs 0 and 1, the programme unprocessed, or zeros.
    enum Carries { tapeOfInput0, tapeOfInput1, inputUntouched, silence };

    // Each case pairs a layout with the expected content of each output channel in order. Channels
    // past that list are not checked, such as the six extra channels in "7.1 in, stereo out".
    // Extra channels with no input must read as zeros, as in "mono in, three out", and never as
    // the marker.
    const struct
    {
        const char* name;
        Set input, output;
        std::vector<Carries> outputChannels;
    } cases[] {
        { "mono in, mono out",         Set::mono(),                Set::mono(),                 { tapeOfInput0 } },
        { "mono in, stereo out",       Set::mono(),                Set::stereo(),               { tapeOfInput0, tapeOfInput0 } },
        { "stereo in, mono out",       Set::stereo(),              Set::mono(),                 { tapeOfInput0 } },
        { "5.1 in, 5.1 out",           Set::create5point1(),       Set::create5point1(),
                                       { tapeOfInput0, tapeOfInput1, inputUntouched, inputUntouched, inputUntouched, inputUntouched } },
        { "7.1 in, stereo out",        Set::create7point1(),       Set::stereo(),               { tapeOfInput0, tapeOfInput1 } },
        { "three discrete channels",   Set::discreteChannels (3),  Set::discreteChannels (3),   { tapeOfInput0, tapeOfInput1, inputUntouched } },
        { "mono in, three out",        Set::mono(),                Set::discreteChannels (3),   { tapeOfInput0, tapeOfInput0, silence } },
        { "input disabled",            Set::disabled(),            Set::stereo(),               { silence, silence } },
        { "output disabled",           Set::stereo(),              Set::disabled(),             {} },
    };

    constexpr int numSamples = 2000;
    // A value that no processed or silent channel should hold, so a leftover the processor passed
    // on shows up at once.
    constexpr float marker = 0.123f;
    // Eight channels, enough for the 7.1 input. Channel c is a 0.5 sine stepping 0.02·(c+1)
    // radians per sample, plus up to 0.1 of noise. The noise is seeded with 3, so every run gets
    // the same numbers.
    juce::AudioBuffer<float> programme (8, numSamples);
    juce::Random random (3);

    for (int channel = 0; channel < programme.getNumChannels(); ++channel)
        for (int i = 0; i < numSamples; ++i)
            programme.setSample (channel, i, 0.5f * std::sin (0.02f * (float) (i * (channel + 1))) + 0.1f * random.nextFloat());

    // Hiss is set to 0 before every render, as the sample-exact comparisons below need. The block
    // size equals the whole buffer, so a single processBlock covers all 2000 samples.
    auto render = [] (QuilTapeProcessor& processor, juce::AudioBuffer<float>& buffer)
    {
        testsupport::setParameter (processor, "hiss", 0.0f);
        processor.prepareToPlay (48000.0, numSamples);
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
    };

    // The tape of a stereo processor fed input 0 on both sides, then inputs 0 and 1.
    juce::AudioBuffer<float> tapeOf0 (2, numSamples), tapeOf1 (2, numSamples);
    // tapeOf0 carries input 0 on both sides, so its left channel is what a mono-fed channel must
    // become. tapeOf1 pairs inputs 0 and 1, so its right channel is input 1 processed as the right
    // side of a pair.
    tapeOf0.copyFrom (0, 0, programme, 0, 0, numSamples);
    tapeOf0.copyFrom (1, 0, programme, 0, 0, numSamples);
    tapeOf1.copyFrom (0, 0, programme, 0, 0, numSamples);
    tapeOf1.copyFrom (1, 0, programme, 1, 0, numSamples);

    // Each reference gets a fresh processor, so nothing left over from one render reaches the
    // other.
    for (auto* tape : { &tapeOf0, &tapeOf1 })
    {
        QuilTapeProcessor stereo;
        render (stereo, *tape);
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        QuilTapeProcessor processor;

        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);

        // The layout must be reported as supported, then applied, and then reported back
        // unchanged.
        EXPECT_TRUE (processor.checkBusesLayoutSupported (layout));
        ASSERT_TRUE (processor.setBusesLayout (layout));
        EXPECT_EQ (processor.getBusesLayout(), layout);

        // As the framework's wrappers hand it over: inputs first, then the outputs' extra channels.
        const int numInputs = c.input.size();
        // The buffer is as wide as the wider bus. For "mono in, three out" that is three channels:
        // the programme in channel 0 and the marker in channels 1 and 2.
        juce::AudioBuffer<float> buffer (std::max (numInputs, c.output.size()), numSamples);

        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        {
            if (channel < numInputs)
                buffer.copyFrom (channel, 0, programme, channel, 0, numSamples);
            else
                juce::FloatVectorOperations::fill (buffer.getWritePointer (channel), marker, numSamples);
        }

        render (processor, buffer);

        for (size_t channel = 0; channel < c.outputChannels.size(); ++channel)
        {
            // inputUntouched compares with the programme channel at the same index. A null pointer
            // means silence, which is compared with 0.
            const auto* expected = c.outputChannels[channel] == tapeOfInput0 ? tapeOf0.getReadPointer (0)
                                 : c.outputChannels[channel] == tapeOfInput1 ? tapeOf1.getReadPointer (1)
                                 : c.outputChannels[channel] == inputUntouched ? programme.getReadPointer ((int) channel)
                                 : nullptr;

            // ASSERT_EQ ends the whole test at the first mismatch, so a bad layout reports one
            // sample instead of thousands and skips the remaining cases.
            for (int i = 0; i < numSamples; ++i)
                ASSERT_EQ (buffer.getSample ((int) channel, i), expected != nullptr ? expected[i] : 0.0f)
                    << "channel " << channel << ", sample " << i;
        }
    }
}

//==============================================================================
TEST (Parameters, MatchTheTableInOrder)
{
    // One row per parameter, in the order the processor must list them: id, display name, plain
    // range, step, default value and the text shown at that default.
    const struct
    {
        const char* id;
        const char* name;
        float minimum, maximum, step, defaultValue;
        const char* defaultText;
    } table[] {
        { "input",  "Input",       -24.0f, 12.0f, 0.1f,  0.0f,  "0.0" },
        { "drive",  "Drive",         0.0f, 10.0f, 0.01f, 4.0f,  "4.00" },
        { "bias",   "Bias",         -1.0f,  1.0f, 0.01f, 0.0f,  "0.00" },
        { "speed",  "Tape Speed",    0.0f,  1.0f, 1.0f,  1.0f,  "15 ips" },
        { "wow",    "Wow/Flutter",   0.0f,  1.0f, 0.01f, 0.25f, "0.25" },
        { "hiss",   "Hiss",          0.0f,  1.0f, 0.01f, 0.15f, "0.15" },
        { "output", "Output",      -24.0f, 12.0f, 0.1f,  0.0f,  "0.0" },
    };

    QuilTapeProcessor processor;
    const auto& parameters = processor.getParameters();
    ASSERT_EQ (parameters.size(), 7);

    for (int index = 0; index < 7; ++index)
    {
        const auto& row = table[index];
        SCOPED_TRACE (row.id);

        // The cast gives access to the range. A null result means the parameter is not ranged, and
        // that stops this row.
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[index]);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->getParameterIndex(), index);
        EXPECT_EQ (parameter->getParameterID(), row.id);
        EXPECT_EQ (parameter->getVersionHint(), 0);
        // 100 characters is room for the whole name, so no shortened form is returned.
        EXPECT_EQ (parameter->getName (100), row.name);

        const auto& range = parameter->getNormalisableRange();
        EXPECT_EQ (range.start, row.minimum);
        EXPECT_EQ (range.end, row.maximum);
        EXPECT_EQ (range.interval, row.step);
        // A skew of 1 means the normalised 0..1 value maps linearly onto the range.
        EXPECT_EQ (range.skew, 1.0f);
        EXPECT_FALSE (range.symmetricSkew);

        // The framework snaps the default to its step: equal to within float rounding.
        EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (parameter->getDefaultValue()), row.defaultValue);
        EXPECT_FLOAT_EQ (stateTest::valueOf (processor, row.id), row.defaultValue);
        // The text follows the step and kind. Drive at 4 with a 0.01 step shows "4.00", and speed
        // shows its choice label "15 ips".
        EXPECT_EQ (parameter->getCurrentValueAsText(), row.defaultText);

        // No attributes: bare numbers, generic, automatable.
        EXPECT_EQ (parameter->getLabel(), juce::String());
        EXPECT_EQ (parameter->getCategory(), juce::AudioProcessorParameter::genericParameter);
        EXPECT_TRUE (parameter->isAutomatable());
        EXPECT_FALSE (parameter->isMetaParameter());
        EXPECT_FALSE (parameter->isOrientationInverted());
    }
}

TEST (Parameters, KindsAndChoices)
{
    QuilTapeProcessor processor;

    for (const auto& id : stateTest::parameterIds)
    {
        SCOPED_TRACE (id);
        auto* parameter = processor.parameters.getParameter (id);

        if (id == "speed")
        {
            // Speed is the one choice parameter. Its index 1, "15 ips", matches the default value
            // 1.0 in the table above.
            auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter);
            ASSERT_NE (choice, nullptr);
            EXPECT_EQ (choice->choices, juce::StringArray ({ "7.5 ips", "15 ips" }));
            EXPECT_EQ (choice->getIndex(), 1);
        }
        else
        {
            // Every other id must be a float parameter.
            EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (parameter), nullptr);
        }
    }
}
