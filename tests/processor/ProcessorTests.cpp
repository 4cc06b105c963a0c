#include "StateTestHelpers.h"

#include <gtest/gtest.h>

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

    processor.setCurrentProgram (3);
    processor.changeProgramName (0, "Renamed");

    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), juce::String());
    EXPECT_EQ (processor.getProgramName (5), juce::String());
}

TEST (Processor, ComesFromTheFactoryAtRestAndGoesWithoutPreparing)
{
    std::unique_ptr<juce::AudioProcessor> created (createPluginFilter());
    auto* processor = dynamic_cast<QuilTapeProcessor*> (created.get());
    ASSERT_NE (processor, nullptr);

    const juce::Array<float> passThrough { 1.0f, 0.0f, 0.0f };   // b0, b1, a1

    EXPECT_EQ (processor->outputLevel.load(), 0.0f);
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

        EXPECT_TRUE (processor->delayBuffers[channel].empty());
        EXPECT_EQ (processor->writeIndex[channel], 0);
    }

    created.reset();   // deleted through the base, as the framework does
}

TEST (Processor, HasOneStereoInputAndOneStereoOutputBus)
{
    QuilTapeProcessor processor;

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

TEST (Processor, AcceptsEveryBusLayout)
{
    using Set = juce::AudioChannelSet;

    const struct
    {
        const char* name;
        Set input, output;
    } cases[] {
        { "mono in, mono out",         Set::mono(),                Set::mono() },
        { "mono in, stereo out",       Set::mono(),                Set::stereo() },
        { "stereo in, mono out",       Set::stereo(),              Set::mono() },
        { "5.1 in, 5.1 out",           Set::create5point1(),       Set::create5point1() },
        { "7.1 in, stereo out",        Set::create7point1(),       Set::stereo() },
        { "three discrete channels",   Set::discreteChannels (3),  Set::discreteChannels (3) },
        { "input disabled",            Set::disabled(),            Set::stereo() },
        { "output disabled",           Set::stereo(),              Set::disabled() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        QuilTapeProcessor processor;

        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);

        EXPECT_TRUE (processor.checkBusesLayoutSupported (layout));
        EXPECT_TRUE (processor.setBusesLayout (layout));
        EXPECT_EQ (processor.getBusesLayout(), layout);
    }
}

//==============================================================================
TEST (Parameters, MatchTheTableInOrder)
{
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

        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[index]);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->getParameterIndex(), index);
        EXPECT_EQ (parameter->getParameterID(), row.id);
        EXPECT_EQ (parameter->getVersionHint(), 0);
        EXPECT_EQ (parameter->getName (100), row.name);

        const auto& range = parameter->getNormalisableRange();
        EXPECT_EQ (range.start, row.minimum);
        EXPECT_EQ (range.end, row.maximum);
        EXPECT_EQ (range.interval, row.step);
        EXPECT_EQ (range.skew, 1.0f);
        EXPECT_FALSE (range.symmetricSkew);

        // The framework snaps the default to its step: equal to within float rounding.
        EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (parameter->getDefaultValue()), row.defaultValue);
        EXPECT_FLOAT_EQ (stateTest::valueOf (processor, row.id), row.defaultValue);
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
            auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter);
            ASSERT_NE (choice, nullptr);
            EXPECT_EQ (choice->choices, juce::StringArray ({ "7.5 ips", "15 ips" }));
            EXPECT_EQ (choice->getIndex(), 1);
        }
        else
        {
            EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (parameter), nullptr);
        }
    }
}
