// The built LV2 bundle as LV2 hosts see it: checked by Debian's LV2 tools, and
// loaded, automated, rendered, saved and restored through lilv.

#include "DesktopTestSupport.h"
#include "Lv2TestHost.h"
#include "Vst3Render.h"
#include "../support/RunCommand.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>

namespace
{
    // Hosts store the URI in every project that uses the plug-in: it must never change.
    const std::string quiltapeUri = "urn:quil:quiltape";

    using testsupport::CommandResult;
    using testsupport::quoted;

    CommandResult run (const std::string& command)   { return testsupport::runCommand (command); }

    /** Runs an LV2 tool with LV2_PATH on a folder that holds only the bundle:
        the tools read every folder on the path. */
    CommandResult runLv2Tool (const std::string& toolAndArguments)
    {
        TemporaryFolder path;
        juce::File (lv2BundleUnderTest()).createSymbolicLink (path.folder.getChildFile ("QuilTape.lv2"), true);
        return run ("LV2_PATH=" + quoted (path.folder) + " " + toolAndArguments);
    }

    /** The same with the LV2 schemas that Debian's lv2-dev installs on the
        path as well, as every host loads them: they say, for one, which
        classes a plug-in can belong to. */
    CommandResult runLv2ToolWithSchemas (const std::string& toolAndArguments)
    {
        TemporaryFolder path;
        juce::File (lv2BundleUnderTest()).createSymbolicLink (path.folder.getChildFile ("QuilTape.lv2"), true);
        const auto link = "for schema in $(dpkg -L lv2-dev | grep '^/usr/lib/lv2/[^/]*\\.lv2$'); do ln -s \"$schema\" "
                        + quoted (path.folder) + "/; done";
        return run (link + " && LV2_PATH=" + quoted (path.folder) + " " + toolAndArguments);
    }

    /** The LV2 schemas that Debian's lv2-dev installs and every TTL file of a
        bundle, through sord_validate; other plug-ins installed on the machine
        stay out of it. */
    CommandResult validate (const juce::File& bundle)
    {
        return run ("sord_validate $(dpkg -L lv2-dev | grep '^/usr/lib/lv2/.*\\.ttl$') " + quoted (bundle) + "/*.ttl");
    }

    //==============================================================================
    /** The LV2 plug-in's output for the input, in blocks of 512 samples, the
        settings sent as patch:Set before the first block and, if any, a second
        set before block laterAt. */
    AudioChannels renderLv2 (double sampleRate, const AudioChannels& input, const Settings& first,
                             const Settings& later = {}, size_t laterAt = 0)
    {
        Lv2World world (lv2BundleUnderTest());
        Lv2Instance instance (world, quiltapeUri, sampleRate, 512);
        size_t block = 0;

        return renderInBlocks (input, 512, [&] (const AudioChannels& in)
        {
            for (const auto& [id, value] : block == 0 ? first : block == laterAt ? later : Settings {})
                instance.setParameter (id, value);

            ++block;
            return instance.process (in);
        });
    }

    /** The factory presets' table: each preset's name and its values in the parameters' own units. */
    std::vector<std::pair<std::string, Settings>> factoryPresets()
    {
        std::vector<std::pair<std::string, Settings>> presets;
        const auto table = juce::JSON::parse (juce::File (QUILTAPE_PRESET_TABLE));

        for (const auto& entry : *table.getArray())
        {
            Settings values;

            for (const auto* id : QuilTapeProcessor::parameterIds)
                values.push_back ({ id, entry[id].isString() ? (float) QuilTapeProcessor::speedChoices.indexOf (entry[id].toString())
                                                             : (float) (double) entry[id] });

            presets.push_back ({ entry["name"].toString().toStdString(), values });
        }

        return presets;
    }

    bool isSilent (const AudioChannels& audio)
    {
        for (const auto& channel : audio)
            for (auto sample : channel)
                if (std::abs (sample) > 1.0e-3f)
                    return false;

        return true;
    }
}

//==============================================================================
TEST (Lv2Bundle, PassesTheSchemaValidatorWithoutErrors)
{
    const auto result = validate (juce::File (lv2BundleUnderTest()));

    EXPECT_NE (result.output.find ("Found 0 errors among"), std::string::npos) << result.output;
}

// JUCE's generator, run on the built library in a folder of its own, makes
// exactly the seven known mistakes; the build's step mends all of them, and
// refuses text it does not recognise rather than pass it on.
TEST (Lv2Bundle, TheBuildMendsExactlyTheGeneratorsMistakes)
{
    TemporaryFolder bundle;
    const auto library = bundle.folder.getChildFile ("QuilTape.so");
    ASSERT_TRUE (juce::File (QUILTAPE_LV2_LIBRARY).copyFileTo (library));

    const auto generated = run (std::string (QUILTAPE_LV2_MANIFEST_HELPER) + " " + quoted (library));
    ASSERT_EQ (generated.exitCode, 0) << generated.output;

    const auto raw = validate (bundle.folder);
    EXPECT_NE (raw.output.find ("Found 7 errors among"), std::string::npos) << raw.output;

    for (const auto* mistake : { "not in domain <http://usefulinc.com/ns/doap#Project>\n       urn:quil:quiltape\n       http://usefulinc.com/ns/doap#maintainer",
                                 "not in domain <http://usefulinc.com/ns/doap#Project>\n       urn:quil:quiltape\n       http://usefulinc.com/ns/doap#release",
                                 "not in range <http://lv2plug.in/ns/lv2core#ExtensionData>\n\n       urn:quil:quiltape:UI\n       http://lv2plug.in/ns/lv2core#extensionData\n       http://lv2plug.in/ns/extensions/ui#noUserResize",
                                 "not in range <http://lv2plug.in/ns/lv2core#Feature>\n\n       urn:quil:quiltape:UI\n       http://lv2plug.in/ns/lv2core#optionalFeature\n       http://lv2plug.in/ns/ext/options#interface",
                                 "not in domain <http://lv2plug.in/ns/lv2core#Port>\n       urn:quil:quiltape:speed\n       http://lv2plug.in/ns/lv2core#portProperty",
                                 "Use of undefined property\n       b",
                                 "Property <urn:quil:quiltape:Program> has no label" })
        EXPECT_NE (raw.output.find (mistake), std::string::npos) << mistake;

    const auto mend = std::string (QUILTAPE_CMAKE_COMMAND) + " -D BUNDLE=" + quoted (bundle.folder)
                    + " " + QUILTAPE_MEND_TURTLE_SETTINGS + " -P " + QUILTAPE_MEND_TURTLE_SCRIPT;
    const auto mended = run (mend);
    ASSERT_EQ (mended.exitCode, 0) << mended.output;

    const auto fixed = validate (bundle.folder);
    EXPECT_NE (fixed.output.find ("Found 0 errors among"), std::string::npos) << fixed.output;

    // Mended text is not what the generator writes: a second pass stops.
    const auto again = run (mend);
    EXPECT_NE (again.exitCode, 0);
    EXPECT_NE (again.output.find ("MendJuceTurtle: dsp.ttl does not have the plug-in's type"), std::string::npos) << again.output;
}

// A host shares its process with many plug-ins: the library exports the two
// LV2 entry points and nothing else.
TEST (Lv2Bundle, ExportsOnlyTheLv2EntryPoints)
{
    const auto symbols = run ("nm -D --defined-only --format=just-symbols "
                              + quoted (juce::File (lv2BundleUnderTest()).getChildFile ("QuilTape.so")));

    EXPECT_EQ (symbols.exitCode, 0);
    EXPECT_EQ (symbols.output, "lv2_descriptor\nlv2ui_descriptor\n");
}

TEST (Lv2Bundle, Lv2lsListsTheUri)
{
    const auto listed = runLv2Tool ("lv2ls");

    EXPECT_EQ (listed.exitCode, 0);
    EXPECT_EQ (listed.output, quiltapeUri + "\n");
}

TEST (Lv2Bundle, Lv2infoShowsTheNameMakerPortsAndLatencyPort)
{
    const auto info = runLv2Tool ("lv2info " + quiltapeUri);
    ASSERT_EQ (info.exitCode, 0) << info.output;

    for (const auto* line : { "\tName:              QuilTape\n",
                              "\tAuthor:            Quil\n",
                              "\tHas latency:       yes, reported by port 6\n",
                              "\t\turn:quil:quiltape:UI\n\t\t\tClass:  http://lv2plug.in/ns/extensions/ui#X11UI\n" })
        EXPECT_NE (info.output.find (line), std::string::npos) << line << "\nin\n" << info.output;

    // No e-mail address or homepage: the maker has none to give.
    EXPECT_EQ (info.output.find ("Author Email"), std::string::npos);
    EXPECT_EQ (info.output.find ("Author Homepage"), std::string::npos);

    // The ports, in index order, by symbol.
    std::vector<std::string> symbols;
    const std::regex symbol ("Symbol: +(\\S+)");

    for (std::sregex_iterator it (info.output.begin(), info.output.end(), symbol), end; it != end; ++it)
        symbols.push_back ((*it)[1]);

    EXPECT_EQ (symbols, (std::vector<std::string> { "audio_in_1", "audio_in_2", "audio_out_1", "audio_out_2",
                                                    "in", "out", "latency", "freeWheeling", "enabled" }));
}

// With the system's LV2 schemas loaded, as every host loads them, lilv files
// the plug-in as a simulator (of a tape machine), not under doap:Project.
TEST (Lv2Bundle, HostsFileItAsASimulator)
{
    const auto info = runLv2ToolWithSchemas ("lv2info " + quiltapeUri);
    ASSERT_EQ (info.exitCode, 0) << info.output;

    EXPECT_NE (info.output.find ("\tClass:             Simulator Plugin\n"), std::string::npos) << info.output;
}

// What the LV2 linter looks for beside the schemas: a licence, and a version
// that reads as a stable release.
TEST (Lv2Plugin, NamesItsLicenceAndAStableVersion)
{
    Lv2World world (lv2BundleUnderTest());
    const auto* plugin = world.findPlugin (quiltapeUri);
    ASSERT_NE (plugin, nullptr);

    auto valueOf = [&] (const char* predicate)
    {
        auto* p = lilv_new_uri (world.get(), predicate);
        auto* values = lilv_plugin_get_value (plugin, p);
        lilv_node_free (p);

        const auto* first = lilv_nodes_size (values) == 1 ? lilv_nodes_get_first (values) : nullptr;
        const auto text = first == nullptr ? std::string ("(none, or several)")
                                           : std::string (lilv_node_is_int (first) ? "int " : "") + lilv_node_as_string (first);
        lilv_nodes_free (values);
        return text;
    };

    EXPECT_EQ (valueOf ("http://usefulinc.com/ns/doap#license"), "https://spdx.org/licenses/AGPL-3.0-only");
    EXPECT_EQ (valueOf ("http://lv2plug.in/ns/lv2core#minorVersion"), "int " + std::to_string (QUILTAPE_LV2_MINOR_VERSION));
    EXPECT_EQ (valueOf ("http://lv2plug.in/ns/lv2core#microVersion"), "int " + std::to_string (QUILTAPE_LV2_MICRO_VERSION));
    EXPECT_EQ (QUILTAPE_LV2_MINOR_VERSION % 2, 0) << "an odd minor version reads as a development release";
    EXPECT_GT (QUILTAPE_LV2_MINOR_VERSION, 0) << "minor version 0 reads as a development release";
}

//==============================================================================
TEST (Lv2Plugin, DescribesEachParameterAsTheProcessorDefinesIt)
{
    Lv2World world (lv2BundleUnderTest());
    const auto* plugin = world.findPlugin (quiltapeUri);
    ASSERT_NE (plugin, nullptr);

    auto* w = world.get();
    auto uriNode = [w] (const std::string& uri) { return lilv_new_uri (w, uri.c_str()); };

    // lilv reads dsp.ttl on the first question about the plug-in itself.
    auto* name = lilv_plugin_get_name (plugin);
    EXPECT_STREQ (lilv_node_as_string (name), "QuilTape");
    lilv_node_free (name);

    auto* writable = uriNode ("http://lv2plug.in/ns/ext/patch#writable");
    auto* parameters = lilv_plugin_get_value (plugin, writable);

    QuilTapeProcessor processor;
    EXPECT_EQ (lilv_nodes_size (parameters), static_cast<unsigned> (processor.getParameters().size()));

    auto valueOf = [&] (LilvNode* subject, const char* predicate)
    {
        auto* p = uriNode (predicate);
        auto* value = lilv_world_get (w, subject, p, nullptr);
        lilv_node_free (p);
        return value;
    };

    for (auto* parameter : processor.getParameters())
    {
        const auto& ranged = dynamic_cast<const juce::RangedAudioParameter&> (*parameter);
        const auto id = ranged.getParameterID().toStdString();
        auto* iri = uriNode (quiltapeUri + ":" + id);
        EXPECT_TRUE (lilv_nodes_contains (parameters, iri)) << id;

        auto* label = valueOf (iri, "http://www.w3.org/2000/01/rdf-schema#label");
        auto* comment = valueOf (iri, "http://www.w3.org/2000/01/rdf-schema#comment");
        auto* range = valueOf (iri, "http://www.w3.org/2000/01/rdf-schema#range");
        auto* minimum = valueOf (iri, "http://lv2plug.in/ns/lv2core#minimum");
        auto* maximum = valueOf (iri, "http://lv2plug.in/ns/lv2core#maximum");
        auto* defaultValue = valueOf (iri, "http://lv2plug.in/ns/lv2core#default");

        ASSERT_TRUE (label != nullptr && comment != nullptr && range != nullptr
                     && minimum != nullptr && maximum != nullptr && defaultValue != nullptr) << id;
        EXPECT_EQ (lilv_node_as_string (label), ranged.getName (64).toStdString());
        EXPECT_GT (std::strlen (lilv_node_as_string (comment)), 20u) << id;
        EXPECT_EQ (lilv_node_as_float (minimum), ranged.getNormalisableRange().start) << id;
        EXPECT_EQ (lilv_node_as_float (maximum), ranged.getNormalisableRange().end) << id;
        EXPECT_FLOAT_EQ (lilv_node_as_float (defaultValue), ranged.convertFrom0to1 (ranged.getDefaultValue())) << id;

        // Hosts step a choice only when its range is an integer; the LV2
        // linter wants each limit and default written as the range's type.
        const bool isChoice = dynamic_cast<const juce::AudioParameterChoice*> (parameter) != nullptr;
        EXPECT_STREQ (lilv_node_as_uri (range), isChoice ? "http://lv2plug.in/ns/ext/atom#Int"
                                                         : "http://lv2plug.in/ns/ext/atom#Float") << id;

        for (auto* literal : { minimum, maximum, defaultValue })
            EXPECT_TRUE (isChoice ? lilv_node_is_int (literal) : lilv_node_is_float (literal))
                << id << ": " << lilv_node_as_string (literal);

        for (auto* node : { iri, label, comment, range, minimum, maximum, defaultValue })
            lilv_node_free (node);
    }

    // The tape speed offers its two choices by name.
    auto* speed = uriNode (quiltapeUri + ":speed");
    auto* scalePoint = uriNode ("http://lv2plug.in/ns/lv2core#scalePoint");
    auto* labelPredicate = uriNode ("http://www.w3.org/2000/01/rdf-schema#label");
    auto* points = lilv_world_find_nodes (w, speed, scalePoint, nullptr);
    std::vector<std::string> choices;

    auto* valuePredicate = uriNode ("http://www.w3.org/1999/02/22-rdf-syntax-ns#value");

    LILV_FOREACH (nodes, i, points)
    {
        auto* label = lilv_world_get (w, lilv_nodes_get (points, i), labelPredicate, nullptr);
        auto* value = lilv_world_get (w, lilv_nodes_get (points, i), valuePredicate, nullptr);
        choices.push_back (std::string (lilv_node_as_string (value)) + " " + lilv_node_as_string (label));
        EXPECT_TRUE (lilv_node_is_int (value));
        lilv_node_free (label);
        lilv_node_free (value);
    }

    std::sort (choices.begin(), choices.end());
    EXPECT_EQ (choices, (std::vector<std::string> { "0 7.5 ips", "1 15 ips" }));
    lilv_node_free (valuePredicate);

    lilv_nodes_free (points);
    lilv_nodes_free (parameters);

    for (auto* node : { writable, speed, scalePoint, labelPredicate })
        lilv_node_free (node);
}

TEST (Lv2Plugin, ReportsItsLatencyOnTheLatencyPort)
{
    Lv2World world (lv2BundleUnderTest());

    for (auto [sampleRate, latency] : { std::pair { 44100.0, 265.0f }, { 48000.0, 288.0f }, { 96000.0, 576.0f } })
    {
        Lv2Instance instance (world, quiltapeUri, sampleRate, 512);
        instance.process (makeSignal (2, 64, 0));
        EXPECT_EQ (instance.getLatency(), latency) << sampleRate;
    }
}

//==============================================================================
// With hiss off (its noise is seeded afresh on every activation), both
// formats give the same samples for the same input and settings, as they
// arrive: neither host compensates the latency here.
TEST (Lv2Render, EqualsTheVst3RenderBitForBit)
{
    struct Case { double sampleRate; Settings first, later; };

    const Case cases[] {
        { 48000.0, { { "hiss", 0.0f } }, {} },
        { 44100.0, { { "input", -3.5f }, { "drive", 8.5f }, { "bias", 0.6f }, { "speed", 0.0f },
                     { "wow", 1.0f }, { "hiss", 0.0f }, { "output", 2.0f } },
                   { { "speed", 1.0f }, { "input", 6.0f } } },
    };

    const auto input = makeSignal (2, 48000, 7);

    for (const auto& c : cases)
    {
        const auto lv2 = renderLv2 (c.sampleRate, input, c.first, c.later, 40);
        const auto vst3 = renderVst3 (c.sampleRate, input, c.first, c.later, 40);

        for (size_t channel = 0; channel < 2; ++channel)
            EXPECT_TRUE (sameBits (lv2[channel], vst3[channel].data(), vst3[channel].size()))
                << c.sampleRate << " Hz, channel " << channel;

        EXPECT_FALSE (isSilent (lv2));
    }
}

TEST (Lv2State, RestoresTheValuesAndTheSoundInAFreshInstance)
{
    // Every parameter away from its default.
    const Settings settings { { "input", -6.0f }, { "drive", 7.5f }, { "bias", -0.4f }, { "speed", 0.0f },
                              { "wow", 0.6f }, { "hiss", 0.0f }, { "output", 3.0f } };
    const auto input = makeSignal (2, 512, 3);

    Lv2World world (lv2BundleUnderTest());
    std::string saved;

    {
        Lv2Instance original (world, quiltapeUri, 48000.0, 512);

        for (const auto& [id, value] : settings)
            original.setParameter (id, value);

        original.process (input);
        saved = original.saveState();
    }

    EXPECT_NE (saved.find (quiltapeUri + ":StateString"), std::string::npos) << saved;

    Lv2Instance restored (world, quiltapeUri, 48000.0, 512);
    restored.restoreState (saved);
    const auto restoredOutput = restored.process (input);

    // The plug-in tells the host the restored values on its control output.
    for (const auto& [id, value] : settings)
    {
        const auto reported = restored.getReportedValues().find (id);
        ASSERT_NE (reported, restored.getReportedValues().end()) << id;
        EXPECT_FLOAT_EQ (reported->second, value) << id;
    }

    EXPECT_EQ (restored.saveState(), saved);

    // And it sounds as an instance given the same settings directly.
    Lv2Instance direct (world, quiltapeUri, 48000.0, 512);

    for (const auto& [id, value] : settings)
        direct.setParameter (id, value);

    const auto directOutput = direct.process (input);

    for (size_t channel = 0; channel < 2; ++channel)
        EXPECT_TRUE (sameBits (restoredOutput[channel], directOutput[channel].data(), 512)) << "channel " << channel;
}

//==============================================================================
// The factory presets, as the build made them from their table: lv2info lists
// each by its name, and each, applied through lilv as a host's preset menu
// applies it, gives the table's values.
TEST (Lv2Presets, Lv2infoListsEveryFactoryPreset)
{
    const auto info = runLv2Tool ("lv2info " + quiltapeUri);
    ASSERT_EQ (info.exitCode, 0) << info.output;

    const auto presets = info.output.substr (info.output.find ("\tPresets: \n"));

    for (const auto& [name, values] : factoryPresets())
        EXPECT_NE (presets.find ("\t         " + name + "\n"), std::string::npos) << name << "\nin\n" << info.output;
}

TEST (Lv2Presets, EachGivesTheTablesValues)
{
    Lv2World world (lv2BundleUnderTest());
    const auto found = world.findPresets (quiltapeUri);
    const auto table = factoryPresets();
    ASSERT_EQ (found.size(), table.size());

    // The plug-in reports a value on its control output when it changes: the
    // values start away from every preset's (the speed at its default), so
    // that applying a preset changes all it can.
    const std::map<std::string, float> before { { "input", -20.0f }, { "drive", 0.5f }, { "bias", -0.9f }, { "speed", 1.0f },
                                                { "wow", 0.33f }, { "hiss", 0.77f }, { "output", 10.0f } };

    for (const auto& [name, values] : table)
    {
        SCOPED_TRACE (name);
        ASSERT_EQ (found.count (name), 1u);

        Lv2Instance instance (world, quiltapeUri, 48000.0, 512);

        for (const auto& [id, value] : before)
            instance.setParameter (id, value);

        instance.process (makeSignal (2, 64, 1));
        instance.applyPreset (found.at (name));
        instance.process (makeSignal (2, 64, 2));

        for (const auto& [id, value] : values)
        {
            const auto& reported = instance.getReportedValues();
            const auto now = reported.count (id) > 0 ? reported.at (id) : before.at (id);
            EXPECT_NEAR (now, value, 1.0e-5f) << id;
        }
    }
}
