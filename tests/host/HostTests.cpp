// The built bundle as a VST3 host sees it: loaded, listed, instantiated,
// activated, automated, saved and restored through the VST3 interfaces only.

#include "TestAudio.h"
#include "Vst3TestHost.h"
#include "QuilTape.h"

#include <gtest/gtest.h>
#include <pluginterfaces/base/iplugincompatibility.h>
#include <pluginterfaces/vst/ivstunits.h>
#include <public.sdk/source/common/memorystream.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <tuple>
#include <utility>

using namespace Steinberg;

namespace
{
    //==============================================================================
    /** Everything a class info tells a host, in one comparable value. */
    struct ClassIdentity
    {
        std::string classId, category, name, subCategories, vendor, version, sdkVersion;
        int32 cardinality;
        uint32 classFlags;

        bool operator== (const ClassIdentity& other) const
        {
            return std::tie (classId, category, name, subCategories, vendor, version, sdkVersion, cardinality, classFlags)
                == std::tie (other.classId, other.category, other.name, other.subCategories, other.vendor,
                             other.version, other.sdkVersion, other.cardinality, other.classFlags);
        }

        friend std::ostream& operator<< (std::ostream& out, const ClassIdentity& identity)
        {
            return out << identity.classId << " '" << identity.category << "' '" << identity.name << "' sub '"
                       << identity.subCategories << "' '" << identity.vendor << "' " << identity.version << ' '
                       << identity.sdkVersion << " cardinality " << identity.cardinality << " flags " << identity.classFlags;
        }
    };

    ClassIdentity identityOf (const PClassInfo2& info)
    {
        return { VST3::UID (info.cid).toString(), info.category, info.name, info.subCategories,
                 info.vendor, info.version, info.sdkVersion, info.cardinality, info.classFlags };
    }

    ClassIdentity identityOf (const PClassInfoW& info)
    {
        return { VST3::UID (info.cid).toString(), info.category, toUtf8 (info.name), info.subCategories,
                 toUtf8 (info.vendor), toUtf8 (info.version), toUtf8 (info.sdkVersion), info.cardinality, info.classFlags };
    }

    ClassIdentity quilTapeClass (const char* classId, const char* category, const char* subCategories)
    {
        return { classId, category, "QuilTape", subCategories, "Quil", "1.0.0", "VST 3.7.12", 0x7FFFFFFF, 0 };
    }

    //==============================================================================
    /** The ID of the parameter that the host's bypass switch drives. */
    Vst::ParamID bypassParameter (const Vst3Plugin& plugin)
    {
        for (const auto& parameter : plugin.getParameters())
            if ((parameter.flags & Vst::ParameterInfo::kIsBypass) != 0)
                return parameter.id;

        ADD_FAILURE() << "no parameter is flagged as the bypass";
        return Vst::kNoParamId;
    }

    //==============================================================================
    class HostFactory : public ::testing::Test
    {
    protected:
        Vst3TestHost host { bundleUnderTest() };
    };

    class HostInstance : public ::testing::Test
    {
    protected:
        Vst3TestHost host { bundleUnderTest() };
        Vst3Plugin plugin { host };
    };
}

//==============================================================================
TEST_F (HostFactory, NamesTheVendorAndUsesUnicodeStrings)
{
    PFactoryInfo info {};
    ASSERT_EQ (host.getFactory().getFactoryInfo (&info), kResultOk);

    EXPECT_STREQ (info.vendor, "Quil");
    EXPECT_STREQ (info.url, "");
    EXPECT_STREQ (info.email, "");
    EXPECT_EQ (info.flags, 16);    // kUnicode alone
}

TEST_F (HostFactory, ListsComponentControllerAndCompatibilityClassesInOrder)
{
    // Hosts store the component's class ID in their projects: it never changes.
    const ClassIdentity expected[] {
        quilTapeClass ("ABCDEF019182FAEB516C766E516C7470", "Audio Module Class", "Fx"),
        quilTapeClass ("ABCDEF011234ABCD516C766E516C7470", "Component Controller Class", "Fx"),
        quilTapeClass ("ABCDEF01C0DEF00D516C766E516C7470", "Plugin Compatibility Class", ""),
    };

    FUnknownPtr<IPluginFactory3> factory (&host.getFactory());
    ASSERT_NE (factory, nullptr);
    ASSERT_EQ (factory->countClasses(), 3);

    for (int32 i = 0; i < 3; ++i)
    {
        PClassInfo2 info {};
        PClassInfoW unicodeInfo {};
        ASSERT_EQ (factory->getClassInfo2 (i, &info), kResultOk);
        ASSERT_EQ (factory->getClassInfoUnicode (i, &unicodeInfo), kResultOk);

        EXPECT_EQ (identityOf (info), expected[i]) << "class " << i;
        EXPECT_EQ (identityOf (unicodeInfo), expected[i]) << "class " << i;
    }
}

TEST_F (HostFactory, CompatibilityClassDeclaresNoOlderClasses)
{
    auto compatibility = host.createInstance<IPluginCompatibility> (host.findClass (kPluginCompatibilityClass));
    ASSERT_NE (compatibility, nullptr);

    auto json = owned (new MemoryStream());
    ASSERT_EQ (compatibility->getCompatibilityJSON (json), kResultOk);

    EXPECT_EQ (std::string (json->getData(), static_cast<size_t> (json->getSize())), "[]");
}

//==============================================================================
TEST_F (HostInstance, HasOneStereoInputAndOutputAndNoEventBuses)
{
    auto& component = plugin.getComponent();

    EXPECT_EQ (component.getBusCount (Vst::kEvent, Vst::kInput), 0);
    EXPECT_EQ (component.getBusCount (Vst::kEvent, Vst::kOutput), 0);

    for (auto [direction, name] : { std::pair { Vst::kInput, "Input" }, std::pair { Vst::kOutput, "Output" } })
    {
        SCOPED_TRACE (name);
        ASSERT_EQ (component.getBusCount (Vst::kAudio, direction), 1);

        Vst::BusInfo info {};
        ASSERT_EQ (component.getBusInfo (Vst::kAudio, direction, 0, info), kResultOk);
        EXPECT_EQ (toUtf8 (info.name), name);
        EXPECT_EQ (info.channelCount, 2);
        EXPECT_EQ (info.busType, Vst::kMain);
        EXPECT_EQ (info.flags, static_cast<uint32> (Vst::BusInfo::kDefaultActive));

        Vst::SpeakerArrangement arrangement {};
        ASSERT_EQ (plugin.getAudioProcessor().getBusArrangement (direction, 0, arrangement), kResultOk);
        EXPECT_EQ (arrangement, Vst::SpeakerArr::kStereo);
    }
}

TEST_F (HostInstance, ListsTheSevenParametersThenTheBypass)
{
    struct ExpectedParameter
    {
        const char* title;
        Vst::ParamID id;     // hashed from the ID string; hosts key automation to it, so it never changes
        int32 stepCount;     // 0 for a continuous parameter
        double defaultValue; // normalised
        int32 flags;
    };

    constexpr auto automatable = Vst::ParameterInfo::kCanAutomate;

    const ExpectedParameter expected[] {
        { "Input",       100358090,  0, 24.0 / 36.0, automatable },
        { "Drive",       95852938,   0, 0.4,         automatable },
        { "Bias",        3023545,    0, 0.5,         automatable },
        { "Tape Speed",  109641799,  1, 1.0,         automatable },
        { "Wow/Flutter", 117919,     0, 0.25,        automatable },
        { "Hiss",        3202849,    0, 0.15,        automatable },
        { "Output",      1141971201, 0, 24.0 / 36.0, automatable },
        { "Bypass",      0x62797073, 1, 0.0,         automatable | Vst::ParameterInfo::kIsBypass },   // 'byps'
    };

    const auto parameters = plugin.getParameters();
    ASSERT_EQ (parameters.size(), std::size (expected));

    for (size_t i = 0; i < parameters.size(); ++i)
    {
        const auto& parameter = parameters[i];
        SCOPED_TRACE (expected[i].title);

        EXPECT_EQ (toUtf8 (parameter.title), expected[i].title);
        EXPECT_EQ (parameter.id, expected[i].id);
        EXPECT_EQ (toUtf8 (parameter.units), "");
        EXPECT_EQ (parameter.stepCount, expected[i].stepCount);
        EXPECT_NEAR (parameter.defaultNormalizedValue, expected[i].defaultValue, 1.0e-6);
        EXPECT_EQ (parameter.flags, expected[i].flags);
    }
}

TEST_F (HostInstance, OffersOneUnnamedProgram)
{
    FUnknownPtr<Vst::IUnitInfo> units (&plugin.getController());
    ASSERT_NE (units, nullptr);
    ASSERT_EQ (units->getProgramListCount(), 1);

    Vst::ProgramListInfo list {};
    ASSERT_EQ (units->getProgramListInfo (0, list), kResultOk);
    EXPECT_EQ (list.programCount, 1);

    Vst::String128 name {};
    ASSERT_EQ (units->getProgramName (list.id, 0, name), kResultOk);
    EXPECT_EQ (toUtf8 (name), "");
}

TEST_F (HostInstance, ProcessesThirtyTwoBitSamplesOnly)
{
    auto& processor = plugin.getAudioProcessor();
    EXPECT_EQ (processor.canProcessSampleSize (Vst::kSample32), kResultTrue);
    EXPECT_EQ (processor.canProcessSampleSize (Vst::kSample64), kResultFalse);

    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample64, 512, 48000.0 };
    EXPECT_EQ (processor.setupProcessing (setup), kResultFalse);
}

TEST_F (HostInstance, ReportsLatencyAndTailInSamplesAfterEachActivation)
{
    struct Case { double sampleRate; uint32 latency, tail; };

    // Latency: the delay line's 6 ms, rounded. Tail: 0.06 s, rounded.
    for (auto [sampleRate, latency, tail] : { Case { 44100.0, 265, 2646 },
                                              Case { 48000.0, 288, 2880 },
                                              Case { 96000.0, 576, 5760 } })
    {
        SCOPED_TRACE (sampleRate);
        Vst3Processing processing { plugin, sampleRate, 512 };

        EXPECT_EQ (plugin.getAudioProcessor().getLatencySamples(), latency);
        EXPECT_EQ (plugin.getAudioProcessor().getTailSamples(), tail);
    }
}

TEST_F (HostInstance, BypassPassesTheInputThroughUnchangedAndUndelayed)
{
    Vst3Processing processing { plugin, 48000.0, 512 };
    const auto bypass = bypassParameter (plugin);

    for (int block = 0; block < 4; ++block)
    {
        const auto input = makeSignal (2, 512, block);
        const auto output = processing.process (input, block == 0 ? std::vector { ParameterChange { bypass, 1.0 } }
                                                                   : std::vector<ParameterChange> {});

        for (size_t channel = 0; channel < 2; ++channel)
            EXPECT_TRUE (sameBits (output[channel], input[channel].data(), 512)) << "block " << block << ", channel " << channel;
    }

    // Switched back on, the tape colours the sound again.
    const auto input = makeSignal (2, 512, 4);
    EXPECT_NE (processing.process (input, { { bypass, 0.0 } }), input);
}

//==============================================================================
TEST (HostState, SavedStateRestoresOnAFreshInstance)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    Vst3TestHost host { bundleUnderTest() };

    // Every parameter away from its default, on a step of its own; the bypass
    // too, since a host saves it with the plug-in.
    const std::pair<const char*, double> values[] {
        { "Input", 0.25 }, { "Drive", 0.75 }, { "Bias", 0.25 }, { "Tape Speed", 0.0 },
        { "Wow/Flutter", 0.5 }, { "Hiss", 0.5 }, { "Output", 0.5 }, { "Bypass", 1.0 },
    };

    std::vector<char> saved;

    {
        Vst3Plugin original { host };
        std::vector<ParameterChange> changes;

        for (auto [title, value] : values)
            changes.push_back ({ original.findParameter (title), value });

        Vst3Processing processing { original, 48000.0, 64 };
        processing.process (makeSignal (2, 64, 0), changes);
        saved = original.getState();
    }

    Vst3Plugin restored { host };
    restored.setState (saved);

    for (auto [title, value] : values)
        EXPECT_NEAR (restored.getController().getParamNormalized (restored.findParameter (title)), value, 1.0e-6) << title;

    EXPECT_EQ (restored.getState(), saved);

    // What the host stores begins with the processor's own state blob.
    QuilTapeProcessor processor;

    for (auto [title, value] : values)
        for (auto* parameter : processor.getParameters())
            if (parameter->getName (64) == title)
                parameter->setValueNotifyingHost (static_cast<float> (value));

    juce::MemoryBlock blob;
    processor.getStateInformation (blob);

    ASSERT_GT (saved.size(), blob.getSize());
    EXPECT_EQ (std::memcmp (saved.data(), blob.getData(), blob.getSize()), 0);
}

TEST (HostRender, EqualsTheProcessorRenderingDirectlyBitForBit)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    constexpr double sampleRate = 44100.0;
    constexpr int maxBlockSize = 512;

    // Hiss off: the noise is seeded afresh on every activation.
    struct Setting { const char* id; const char* title; double value; };
    const std::vector<Setting> first {
        { "input", "Input", 0.6 }, { "drive", "Drive", 0.85 }, { "bias", "Bias", 0.8 },
        { "speed", "Tape Speed", 0.0 }, { "wow", "Wow/Flutter", 1.0 }, { "hiss", "Hiss", 0.0 },
        { "output", "Output", 0.55 },
    };
    const std::vector<Setting> later { { "speed", "Tape Speed", 1.0 }, { "input", "Input", 0.9 } };

    Vst3TestHost host { bundleUnderTest() };
    Vst3Plugin plugin { host };
    Vst3Processing processing { plugin, sampleRate, maxBlockSize };

    QuilTapeProcessor processor;
    processor.setRateAndBufferSizeDetails (sampleRate, maxBlockSize);
    processor.prepareToPlay (sampleRate, maxBlockSize);

    const int blockSizes[] { 512, 480, 1, 512, 300, 512 };

    for (size_t block = 0; block < std::size (blockSizes); ++block)
    {
        const auto* settings = block == 0 ? &first : block == 3 ? &later : nullptr;
        std::vector<ParameterChange> changes;

        if (settings != nullptr)
        {
            for (const auto& setting : *settings)
            {
                changes.push_back ({ plugin.findParameter (setting.title), setting.value });
                processor.parameters.getParameter (setting.id)->setValueNotifyingHost (static_cast<float> (setting.value));
            }
        }

        const auto input = makeSignal (2, blockSizes[block], static_cast<int> (block));
        const auto hostOutput = processing.process (input, changes);

        juce::AudioBuffer<float> buffer (2, blockSizes[block]);

        for (int channel = 0; channel < 2; ++channel)
            buffer.copyFrom (channel, 0, input[static_cast<size_t> (channel)].data(), blockSizes[block]);

        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);

        for (int channel = 0; channel < 2; ++channel)
            EXPECT_TRUE (sameBits (hostOutput[static_cast<size_t> (channel)], buffer.getReadPointer (channel),
                                   static_cast<size_t> (blockSizes[block])))
                << "block " << block << ", channel " << channel;
    }

    // The tape's delay has passed: the comparison was of sound, not of silence.
    EXPECT_GT (processor.outputLevel.load(), 0.01f);
}
