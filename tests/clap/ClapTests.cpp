// The built CLAP plug-in as a CLAP host sees it, held against the VST3 plug-in
// built from the same code: identity, parameters, sound, state and latency.

#include "ClapTestHost.h"
#include "Vst3Render.h"
#include "../support/RunCommand.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>

using namespace Steinberg;

namespace
{
    /** The seven parameters' IDs in the VST3 order, and what a CLAP host sends for
        a value in the plug-in's own units: that value itself. */
    std::vector<ClapParameterChange> clapChanges (const ClapPlugin& plugin, const Settings& settings)
    {
        QuilTapeProcessor reference;
        std::vector<ClapParameterChange> changes;

        for (const auto& [id, value] : settings)
            changes.push_back ({ plugin.findParameter (reference.parameters.getParameter (id)->getName (64).toStdString()), value });

        return changes;
    }

    /** The CLAP plug-in's output for the input, in blocks of 512 samples, as renderVst3 makes the VST3's. */
    AudioChannels renderClap (double sampleRate, const AudioChannels& input, const Settings& first,
                              const Settings& later = {}, size_t laterAt = 0)
    {
        ClapTestHost host (clapPluginUnderTest());
        ClapPlugin plugin (host);
        ClapProcessing processing (plugin, sampleRate, 512);
        size_t block = 0;

        return renderInBlocks (input, 512, [&] (const AudioChannels& in)
        {
            const auto changes = clapChanges (plugin, block == 0 ? first : block == laterAt ? later : Settings {});
            ++block;
            return processing.process (in, changes);
        });
    }

    /** Every parameter away from its default, then all seven again; hiss off so
        that the two plug-ins' noise cannot differ. */
    const Settings firstSettings { { "input", 3.5f }, { "drive", 6.25f }, { "bias", -0.4f }, { "speed", 0.0f },
                                   { "wow", 0.8f }, { "hiss", 0.0f }, { "output", -2.0f } };
    const Settings laterSettings { { "input", -1.0f }, { "drive", 2.5f }, { "bias", 0.6f }, { "speed", 1.0f },
                                   { "wow", 0.3f }, { "hiss", 0.0f }, { "output", 1.5f } };
}

//==============================================================================
TEST (ClapPlugin, DescribesItselfAsAStereoDistortionEffect)
{
    ClapTestHost host (clapPluginUnderTest());
    const auto descriptors = host.getDescriptors();
    ASSERT_EQ (descriptors.size(), 1u);
    const auto& d = *descriptors.front();

    EXPECT_STREQ (d.id, QUILTAPE_CLAP_ID);
    EXPECT_STREQ (d.name, "QuilTape");
    EXPECT_STREQ (d.vendor, "Quil");
    EXPECT_STREQ (d.version, QUILTAPE_VERSION);
    EXPECT_TRUE (clap_version_is_compatible (d.clap_version));

    std::vector<std::string> features;

    for (auto* feature = d.features; *feature != nullptr; ++feature)
        features.push_back (*feature);

    EXPECT_EQ (features, (std::vector<std::string> { CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, CLAP_PLUGIN_FEATURE_STEREO,
                                                     CLAP_PLUGIN_FEATURE_DISTORTION }));
}

// A host shares its process with many plug-ins: the library exports CLAP's entry and nothing else.
TEST (ClapPlugin, ExportsOnlyTheClapEntry)
{
    const auto symbols = testsupport::runCommand ("nm -D --defined-only --format=just-symbols "
                                                  + testsupport::quoted (juce::File (clapPluginUnderTest())));
    EXPECT_EQ (symbols.exitCode, 0);
    EXPECT_EQ (symbols.output, "clap_entry\n");
}

TEST (ClapPlugin, HasOneStereoPortEachWayProcessedInPlace)
{
    ClapTestHost host (clapPluginUnderTest());
    ClapPlugin plugin (host);
    const auto* ports = plugin.extension<clap_plugin_audio_ports> (CLAP_EXT_AUDIO_PORTS);
    ASSERT_NE (ports, nullptr);

    for (const auto isInput : { true, false })
    {
        ASSERT_EQ (ports->count (&plugin.get(), isInput), 1u);
        clap_audio_port_info info {};
        ASSERT_TRUE (ports->get (&plugin.get(), 0, isInput, &info));
        EXPECT_EQ (info.channel_count, 2u);
        EXPECT_STREQ (info.port_type, CLAP_PORT_STEREO);
        EXPECT_NE (info.flags & CLAP_AUDIO_PORT_IS_MAIN, 0u);
        EXPECT_NE (info.in_place_pair, CLAP_INVALID_ID);
    }

    // No notes: it is an effect.
    const auto* notes = plugin.extension<clap_plugin_note_ports> (CLAP_EXT_NOTE_PORTS);
    EXPECT_TRUE (notes == nullptr || (notes->count (&plugin.get(), true) == 0 && notes->count (&plugin.get(), false) == 0));
}

//==============================================================================
// The seven parameters as VST3 hosts list them, in the plug-in's own units:
// the same names, order, ends and defaults, shown as the same texts; the tape
// speed steps between its two choices. CLAP hosts bypass a plug-in themselves:
// there is no bypass parameter.
TEST (ClapPlugin, OffersTheParametersAsTheVst3Does)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    QuilTapeProcessor reference;
    Vst3TestHost vst3Host { bundleUnderTest() };
    Vst3Plugin vst3 { vst3Host };
    ClapTestHost clapHost (clapPluginUnderTest());
    ClapPlugin clap (clapHost);

    const auto clapParameters = clap.getParameters();
    ASSERT_EQ (clapParameters.size(), reference.getParameters().size());

    for (size_t i = 0; i < clapParameters.size(); ++i)
    {
        const auto& info = clapParameters[i];
        const auto& ranged = dynamic_cast<const juce::RangedAudioParameter&> (*reference.getParameters()[(int) i]);
        SCOPED_TRACE (info.name);

        EXPECT_EQ (std::string (info.name), ranged.getName (64).toStdString());
        EXPECT_EQ (info.min_value, ranged.getNormalisableRange().start);
        EXPECT_EQ (info.max_value, ranged.getNormalisableRange().end);
        EXPECT_FLOAT_EQ ((float) info.default_value, ranged.convertFrom0to1 (ranged.getDefaultValue()));
        EXPECT_FLOAT_EQ ((float) clap.getValue (info.id), (float) info.default_value);
        EXPECT_NE (info.flags & CLAP_PARAM_IS_AUTOMATABLE, 0u);
        EXPECT_EQ ((info.flags & CLAP_PARAM_IS_STEPPED) != 0, ranged.isDiscrete());

        // The texts at both ends and at the default, as a VST3 host shows them.
        const auto vst3Id = vst3.findParameter (info.name);

        for (const auto normalised : { 0.0, 1.0, (double) ranged.getDefaultValue() })
        {
            Vst::String128 vst3Text {};
            ASSERT_EQ (vst3.getController().getParamStringByValue (vst3Id, normalised, vst3Text), kResultOk);
            EXPECT_EQ (clap.valueToText (info.id, ranged.convertFrom0to1 ((float) normalised)), toUtf8 (vst3Text));
        }
    }

    EXPECT_EQ (clap.valueToText (clap.findParameter ("Tape Speed"), 0.0), "7.5 ips");
    EXPECT_EQ (clap.valueToText (clap.findParameter ("Tape Speed"), 1.0), "15 ips");
    EXPECT_THROW (clap.findParameter ("Bypass"), std::runtime_error);
}

//==============================================================================
// All seven parameters set at the start and changed half-way: the same sound
// as the VST3's, to the last bit, at each common rate.
class ClapRender : public ::testing::TestWithParam<double> {};

TEST_P (ClapRender, EqualsTheVst3RenderBitForBit)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto sampleRate = GetParam();
    const auto input = makeSignal (2, 512 * 12, 5);

    const auto vst3 = renderVst3 (sampleRate, input, firstSettings, laterSettings, 6);
    const auto clap = renderClap (sampleRate, input, firstSettings, laterSettings, 6);

    for (size_t channel = 0; channel < 2; ++channel)
        EXPECT_TRUE (sameBits (clap[channel], vst3[channel])) << "channel " << channel;

    // The comparison was of sound: the tape's delay has passed.
    EXPECT_GT (*std::max_element (clap[0].begin() + 512 * 6, clap[0].end()), 0.1f);
}

INSTANTIATE_TEST_SUITE_P (SampleRates, ClapRender, ::testing::Values (44100.0, 48000.0, 96000.0),
                          [] (const ::testing::TestParamInfo<double>& rate) { return std::to_string (juce::roundToInt (rate.param)) + "Hz"; });

//==============================================================================
// The CLAP plug-in saves the state the VST3 saves: a preset or a saved session
// moves from one format to the other and back, values and sound the same.
TEST (ClapState, MovesToTheVst3AndBack)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    ClapTestHost clapHost (clapPluginUnderTest());
    Vst3TestHost vst3Host { bundleUnderTest() };

    std::vector<char> fromClap;
    {
        ClapPlugin clap (clapHost);
        clap.flush (clapChanges (clap, firstSettings));
        fromClap = clap.saveState();
    }

    // Into the VST3: the values, and the sound.
    Vst3Plugin vst3 { vst3Host };
    vst3.setState (fromClap);
    QuilTapeProcessor reference;

    for (const auto& [id, value] : firstSettings)
    {
        const auto& parameter = *reference.parameters.getParameter (id);
        EXPECT_FLOAT_EQ ((float) vst3.getController().getParamNormalized (vst3.findParameter (parameter.getName (64).toStdString())),
                         parameter.convertTo0to1 (value)) << id;
    }

    const auto input = makeSignal (2, 512 * 4, 9);
    const auto expected = renderVst3 (48000.0, input, firstSettings);

    auto rendered = [&] (auto& processing)
    {
        return renderInBlocks (input, 512, [&] (const AudioChannels& in) { return processing.process (in); });
    };

    {
        Vst3Processing processing (vst3, 48000.0, 512);
        const auto fromVst3 = rendered (processing);

        for (size_t channel = 0; channel < 2; ++channel)
            EXPECT_TRUE (sameBits (fromVst3[channel], expected[channel])) << "VST3, channel " << channel;
    }

    // And back into a new CLAP instance.
    ClapPlugin clapAgain (clapHost);
    clapAgain.loadState (vst3.getState());

    for (const auto& [id, value] : firstSettings)
        EXPECT_FLOAT_EQ ((float) clapAgain.getValue (clapChanges (clapAgain, { { id, value } }).front().id), value) << id;

    ClapProcessing processing (clapAgain, 48000.0, 512);
    const auto fromClapAgain = rendered (processing);

    for (size_t channel = 0; channel < 2; ++channel)
        EXPECT_TRUE (sameBits (fromClapAgain[channel], expected[channel])) << "CLAP, channel " << channel;
}

//==============================================================================
TEST (ClapPlugin, ReportsLatencyAndTailAtEachRate)
{
    ClapTestHost host (clapPluginUnderTest());
    ClapPlugin plugin (host);
    const auto* latency = plugin.extension<clap_plugin_latency> (CLAP_EXT_LATENCY);
    const auto* tail = plugin.extension<clap_plugin_tail> (CLAP_EXT_TAIL);
    ASSERT_NE (latency, nullptr);
    ASSERT_NE (tail, nullptr);

    for (const auto& [rate, samples] : { std::pair { 44100.0, 265u }, std::pair { 48000.0, 288u }, std::pair { 96000.0, 576u } })
    {
        ClapProcessing processing (plugin, rate, 512);
        EXPECT_EQ (latency->get (&plugin.get()), samples) << rate;
        EXPECT_EQ (tail->get (&plugin.get()), (uint32_t) juce::roundToInt (0.06 * rate)) << rate;
    }
}
