// The built bundle as a VST3 host sees it: loaded, listed, instantiated,
// activated, automated, saved and restored through the VST3 interfaces only.

#include "TestAudio.h"
#include "Vst3TestHost.h"
#include "QuilTape.h"

#include <gtest/gtest.h>
#include <pluginterfaces/base/iplugincompatibility.h>
#include <pluginterfaces/vst/ivstunits.h>
#include <public.sdk/source/common/memorystream.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>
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

//==============================================================================
namespace
{
    /** A steady 440 Hz tone at half scale in both channels, from sample `start` on. */
    AudioChannels tone (int numSamples, double sampleRate, int start)
    {
        AudioChannels signal (2, std::vector<float> (static_cast<size_t> (numSamples)));

        for (auto& channel : signal)
            for (int i = 0; i < numSamples; ++i)
                channel[static_cast<size_t> (i)] = 0.5f * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * 440.0
                                                                                           * (start + i) / sampleRate));
        return signal;
    }

    AudioChannels silence (int numSamples)
    {
        return AudioChannels (2, std::vector<float> (static_cast<size_t> (numSamples)));
    }

    /** The bypass, hiss off (the noise would hide what is checked), at one sample rate. */
    class HostBypass : public ::testing::TestWithParam<double>
    {
    protected:
        HostBypass()
        {
            processing.process (silence (1), { { plugin.findParameter ("Hiss"), 0.0 } });
            playedTo = 1;
        }

        /** Processes a block, remembering the input so that the dry path can be checked. */
        AudioChannels play (const AudioChannels& input, std::vector<ParameterChange> changes = {})
        {
            for (size_t channel = 0; channel < 2; ++channel)
                history[channel].insert (history[channel].end(), input[channel].begin(), input[channel].end());

            playedTo += static_cast<int> (input[0].size());
            return processing.process (input, changes);
        }

        /** The input as it went in `delay` samples before each sample of the last
            block of `numSamples`: what a delay of exactly `delay` puts out. */
        std::vector<float> delayedInput (size_t channel, int numSamples, int delay) const
        {
            std::vector<float> delayed;

            for (int i = playedTo - numSamples; i < playedTo; ++i)
                delayed.push_back (i - delay >= 0 ? history[channel][static_cast<size_t> (i - delay)] : 0.0f);

            return delayed;
        }

        const double sampleRate = GetParam();
        const int latency = juce::roundToInt (0.006 * sampleRate);
        Vst3TestHost host { bundleUnderTest() };
        Vst3Plugin plugin { host };
        Vst3Processing processing { plugin, sampleRate, 512 };
        const Vst::ParamID bypass = bypassParameter (plugin);

        std::array<std::vector<float>, 2> history { std::vector<float> (1), std::vector<float> (1) };
        int playedTo = 0;
    };

}

// Hosts compensate the reported latency on the bypassed track too: a click and
// the programme after it come out exactly that many samples late, in blocks
// shorter and longer than the latency.
TEST_P (HostBypass, DelaysTheInputByExactlyTheReportedLatency)
{
    ASSERT_EQ (plugin.getAudioProcessor().getLatencySamples(), static_cast<Steinberg::uint32> (latency));

    const int blockSizes[] { 1, 512, 7, 300, 512, 64, 512 };
    bool first = true;

    for (const int numSamples : blockSizes)
    {
        auto input = makeSignal (2, numSamples, playedTo);

        if (first)
            input[0][0] = input[1][0] = 1.0f;   // the click

        const auto output = play (input, first ? std::vector { ParameterChange { bypass, 1.0 } }
                                                : std::vector<ParameterChange> {});
        first = false;

        for (size_t channel = 0; channel < 2; ++channel)
            EXPECT_TRUE (sameBits (output[channel], delayedInput (channel, numSamples, latency)))
                << "channel " << channel << " up to sample " << playedTo;
    }
}

// Switching bypass on plays out the dry input in flight and nothing older;
// switching it off must not bring back the tape's sound from before the
// bypass either. The input falls silent at each switch, so once the latency
// has passed the output is silent too.
TEST_P (HostBypass, NeitherSwitchReplaysAudioOlderThanTheLatency)
{
    constexpr int block = 512;

    auto expectDryDelayed = [this] (const AudioChannels& output, const char* when)
    {
        for (size_t channel = 0; channel < 2; ++channel)
            EXPECT_TRUE (sameBits (output[channel], delayedInput (channel, block, latency)))
                << when << ", channel " << channel << ", up to sample " << playedTo;
    };

    for (int i = 0; i < 4; ++i)
        play (tone (block, sampleRate, playedTo));

    // On, with the tone playing right up to the switch.
    expectDryDelayed (play (silence (block), { { bypass, 1.0 } }), "bypassed");

    for (int i = 0; i < 3; ++i)
        expectDryDelayed (play (silence (block)), "bypassed");

    // Off, after a silent bypass: the tape's delay line and filters held the
    // tone from before the bypass, and must not play it.
    expectDryDelayed (play (silence (block), { { bypass, 0.0 } }), "back from a silent bypass");

    for (int i = 0; i < 3; ++i)
        expectDryDelayed (play (silence (block)), "back from a silent bypass");

    // Off, with the tone playing right up to the switch: the dry tone in
    // flight, then the tape, which has heard nothing but silence.
    play (silence (block), { { bypass, 1.0 } });

    for (int i = 0; i < 4; ++i)
        play (tone (block, sampleRate, playedTo));

    expectDryDelayed (play (silence (block), { { bypass, 0.0 } }), "back from a bypassed tone");

    for (int i = 0; i < 3; ++i)
        expectDryDelayed (play (silence (block)), "back from a bypassed tone");

    // And the tape plays again.
    play (tone (block, sampleRate, playedTo));
    const auto output = play (tone (block, sampleRate, playedTo));
    EXPECT_GT (*std::max_element (output[0].begin(), output[0].end()), 0.3f);
}

INSTANTIATE_TEST_SUITE_P (SampleRates, HostBypass, ::testing::Values (44100.0, 48000.0, 96000.0),
                          [] (const ::testing::TestParamInfo<double>& rate) { return std::to_string (juce::roundToInt (rate.param)) + "Hz"; });

//==============================================================================
// NaN, and the ends that infinities are clamped to, sent as a host's automation:
// the output stays finite, NaN leaves the last good value in place, and the
// next finite value takes effect as usual. Checked against a second instance
// that gets only what each value stands for, block for block, bit for bit.
namespace
{
    struct NonFiniteCase
    {
        const char* title;
        double value;
        std::optional<double> standsFor;   // nothing: the last good value stays
    };

    void PrintTo (const NonFiniteCase& c, std::ostream* out)  { *out << c.title << " = " << c.value; }

    class HostNonFiniteAutomation : public ::testing::TestWithParam<NonFiniteCase> {};

    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();

    std::vector<NonFiniteCase> nonFiniteCases()
    {
        std::vector<NonFiniteCase> cases;

        for (const auto* title : { "Input", "Drive", "Bias", "Tape Speed", "Wow/Flutter", "Hiss", "Output" })
            for (const NonFiniteCase& c : { NonFiniteCase { title, nan, std::nullopt },
                                            NonFiniteCase { title, inf, 1.0 },
                                            NonFiniteCase { title, -inf, 0.0 } })
                cases.push_back (c);

        return cases;
    }
}

TEST_P (HostNonFiniteAutomation, KeepsTheOutputFiniteAndTheNextValueWorks)
{
    const auto [title, badValue, standsFor] = GetParam();
    const bool isHiss = std::string (title) == "Hiss";
    const bool isSpeed = std::string (title) == "Tape Speed";

    Vst3TestHost host { bundleUnderTest() };
    Vst3Plugin automated { host }, reference { host };
    Vst3Processing automatedProcessing { automated, 48000.0, 512 }, referenceProcessing { reference, 48000.0, 512 };
    const auto id = automated.findParameter (title);

    // Hiss off, so that both instances sound the same: the hiss rows turn it
    // back off after the bad value, and only blocks with hiss go uncompared.
    // The speed starts at its first choice, which is also where the
    // framework's choice rounding puts NaN.
    const auto hiss = automated.findParameter ("Hiss");
    const double before = isHiss || isSpeed ? 0.0 : 0.3;
    const double after = isHiss ? 0.0 : 0.8;

    const std::vector<std::vector<ParameterChange>> sent {
        { { hiss, 0.0 }, { id, before } }, {}, { { id, badValue } }, {}, { { id, after } }, {}, {},
    };

    double hissSent = 0.0;

    for (size_t block = 0; block < sent.size(); ++block)
    {
        std::vector<ParameterChange> standIns;

        for (const auto& change : sent[block])
        {
            if (std::isfinite (change.value))
                standIns.push_back (change);
            else if (standsFor.has_value())
                standIns.push_back ({ change.id, *standsFor });
        }

        for (const auto& change : standIns)
            if (change.id == hiss)
                hissSent = change.value;

        const auto input = makeSignal (2, 512, static_cast<int> (block));
        const auto output = automatedProcessing.process (input, sent[block]);
        const auto expected = referenceProcessing.process (input, standIns);

        for (size_t channel = 0; channel < 2; ++channel)
        {
            ASSERT_TRUE (std::all_of (output[channel].begin(), output[channel].end(), [] (float x) { return std::isfinite (x); }))
                << "block " << block << ", channel " << channel;

            // Each instance draws its own noise.
            if (hissSent == 0.0)
            {
                EXPECT_TRUE (sameBits (output[channel], expected[channel])) << "block " << block << ", channel " << channel;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P (SevenParameters, HostNonFiniteAutomation, ::testing::ValuesIn (nonFiniteCases()),
                          [] (const ::testing::TestParamInfo<NonFiniteCase>& c)
                          {
                              const auto name = juce::String (c.param.title).retainCharacters ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
                              return (name + (std::isnan (c.param.value) ? "NaN" : c.param.value > 0 ? "PlusInfinity" : "MinusInfinity")).toStdString();
                          });

//==============================================================================
//==============================================================================
// Deactivating and activating again, at another rate or the same, sounds
// exactly like a fresh instance, whatever the instance did before.
TEST (HostActivation, ActivatingAgainSoundsExactlyLikeAFreshInstance)
{
    Vst3TestHost host { bundleUnderTest() };
    Vst3Plugin used { host };
    const auto hiss = used.findParameter ("Hiss"), speed = used.findParameter ("Tape Speed"), bypass = bypassParameter (used);

    {
        Vst3Processing processing { used, 96000.0, 512 };

        for (int block = 0; block < 40; ++block)
            processing.process (makeSignal (2, 333, block), { { hiss, 0.0 }, { speed, (block / 7) % 2 == 0 ? 0.0 : 1.0 },
                                                              { bypass, block % 10 == 5 ? 1.0 : 0.0 } });
    }

    for (int round = 0; round < 2; ++round)
    {
        Vst3Plugin fresh { host };
        Vst3Processing processing { used, 44100.0, 512 }, freshProcessing { fresh, 44100.0, 512 };

        for (int block = 0; block < 12; ++block)
        {
            const auto changes = block == 0 ? std::vector<ParameterChange> { { hiss, 0.0 }, { speed, 1.0 } }
                                            : std::vector<ParameterChange> {};
            const auto input = makeSignal (2, 512, 100 + block);
            const auto output = processing.process (input, changes);
            const auto expected = freshProcessing.process (input, changes);

            for (size_t channel = 0; channel < 2; ++channel)
                EXPECT_TRUE (sameBits (output[channel], expected[channel].data(), 512))
                    << "round " << round << ", block " << block << ", channel " << channel;
        }
    }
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

//==============================================================================
// Ardour 7.3 holds a non-recursive lock around setComponentState when it loads
// a preset, and its restartComponent takes the same lock: a plug-in that calls
// restartComponent from inside setComponentState hangs the DAW. This handler
// takes a lock the same way, but reports a call that would deadlock instead of
// hanging; a call from another thread waits for the lock, as in Ardour.
namespace
{
    class LockingComponentHandler final : public Vst::IComponentHandler
    {
    public:
        /** Runs the call holding the host's lock, as Ardour runs setComponentState. */
        template <typename Call>
        void holdingTheLock (Call&& call)
        {
            std::lock_guard<std::mutex> lock (hostLock);
            lockHolder = std::this_thread::get_id();
            call();
            lockHolder = std::thread::id();
        }

        /** Waits up to the timeout for a restart with all these flags. */
        bool waitForRestart (int32 flags, std::chrono::seconds timeout)
        {
            std::unique_lock<std::mutex> lock (restartsLock);
            return restarted.wait_for (lock, timeout, [&] { return (restartFlags & flags) == flags; });
        }

        std::atomic<bool> wouldHaveDeadlocked { false };

        tresult PLUGIN_API restartComponent (int32 flags) override
        {
            if (lockHolder == std::this_thread::get_id())
            {
                wouldHaveDeadlocked = true;
                return kResultFalse;
            }

            std::lock_guard<std::mutex> lock (hostLock);
            std::lock_guard<std::mutex> restartsGuard (restartsLock);
            restartFlags |= flags;
            restarted.notify_all();
            return kResultOk;
        }

        tresult PLUGIN_API beginEdit (Vst::ParamID) override                        { return kResultOk; }
        tresult PLUGIN_API performEdit (Vst::ParamID, Vst::ParamValue) override     { return kResultOk; }
        tresult PLUGIN_API endEdit (Vst::ParamID) override                          { return kResultOk; }

        tresult PLUGIN_API queryInterface (const TUID requested, void** object) override
        {
            if (FUnknownPrivate::iidEqual (requested, FUnknown::iid)
                || FUnknownPrivate::iidEqual (requested, Vst::IComponentHandler::iid))
            {
                *object = static_cast<Vst::IComponentHandler*> (this);
                return kResultOk;
            }

            *object = nullptr;
            return kNoInterface;
        }

        uint32 PLUGIN_API addRef() override    { return 1; }
        uint32 PLUGIN_API release() override   { return 1; }

    private:
        std::mutex hostLock;
        std::atomic<std::thread::id> lockHolder {};

        std::mutex restartsLock;
        std::condition_variable restarted;
        int32 restartFlags = 0;
    };
}

// The host hears of the restored values once the plug-in's message loop runs.
TEST (HostState, RestoringTheControllersStateLeavesTheHostsLockAlone)
{
    Vst3TestHost host { bundleUnderTest() };
    Vst3Plugin plugin { host };
    LockingComponentHandler handler;
    ASSERT_EQ (plugin.getController().setComponentHandler (&handler), kResultOk);

    const auto state = plugin.getState();
    auto stream = owned (new MemoryStream());
    stream->write (const_cast<char*> (state.data()), static_cast<int32> (state.size()), nullptr);
    stream->seek (0, IBStream::kIBSeekSet, nullptr);

    handler.holdingTheLock ([&] { EXPECT_EQ (plugin.getController().setComponentState (stream), kResultOk); });

    EXPECT_FALSE (handler.wouldHaveDeadlocked) << "restartComponent was called from inside setComponentState";
    EXPECT_TRUE (handler.waitForRestart (Vst::kParamValuesChanged, std::chrono::seconds (10)))
        << "the host never heard that the parameter values changed";

    plugin.getController().setComponentHandler (nullptr);
}

//==============================================================================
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
