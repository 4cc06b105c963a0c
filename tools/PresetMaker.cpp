/*  quiltape-presets: makes the factory presets from their one table
    (presets/FactoryPresets.json) at build time. Each preset's settings go
    into a QuilTapeProcessor, which writes its own saved state, so a preset
    holds exactly what the plug-in itself would save; a value off its
    parameter's grid or out of its range fails the build.

        quiltape-presets TABLE --vst3 FOLDER --lv2 FOLDER --uri PLUGIN-URI

    writes a VST3 preset file <name>.vstpreset for every preset into the first
    folder, and into the second the LV2 presets: presets.ttl, which describes
    them, and manifest.ttl, the entries that go into the LV2 bundle's manifest
    so that hosts find them.
*/

#include "QuilTape.h"

#include <iostream>

namespace
{
    [[noreturn]] void fail (const juce::String& message)
    {
        std::cerr << "quiltape-presets: " << message << std::endl;
        std::exit (1);
    }

    struct Preset
    {
        juce::String name, use;
        juce::MemoryBlock state;    // the plug-in's own saved state
    };

    /** Sets every parameter from the table's entry; speed is given by its choice text. */
    Preset makePreset (const juce::var& entry)
    {
        Preset preset { entry["name"].toString(), entry["use"].toString(), {} };

        if (preset.name.isEmpty() || preset.name.containsAnyOf ("/\\:*?\"<>|") || preset.name != preset.name.trim())
            fail ("a preset needs a name that can be a file name, not " + preset.name.quoted());

        QuilTapeProcessor processor;

        for (const auto* id : QuilTapeProcessor::parameterIds)
        {
            const auto& given = entry[id];
            auto* parameter = processor.parameters.getParameter (id);
            const auto& range = parameter->getNormalisableRange();
            float value = 0.0f;

            if (given.isString())
                value = (float) QuilTapeProcessor::speedChoices.indexOf (given.toString());
            else if (given.isDouble() || given.isInt())
                value = (float) (double) given;
            else
                fail (preset.name + ": no value for " + id);

            if (! (range.start <= value && value <= range.end))
                fail (preset.name + ": " + id + " " + given.toString() + " is not one of its values");

            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));

            // Snapping to the grid moves a value off it by up to half a step.
            if (std::abs (processor.parameters.getRawParameterValue (id)->load() - value) > 1.0e-5f)
                fail (preset.name + ": " + id + " " + given.toString() + " lies between two steps of "
                      + juce::String (range.interval));
        }

        processor.getStateInformation (preset.state);
        return preset;
    }

    /** A VST3 preset file: a header (magic, format version 1, the audio
        component's class ID as 32 hex digits, the offset of the chunk list),
        the component state, and the chunk list that says where it is. All
        numbers little-endian. */
    juce::MemoryBlock vst3PresetFile (const juce::MemoryBlock& componentState)
    {
        // The audio component's class ID, as hosts store it in their projects.
        constexpr const char* componentClassId = "ABCDEF019182FAEB516C766E516C7470";
        constexpr juce::int64 headerSize = 4 + 4 + 32 + 8;
        const auto stateSize = (juce::int64) componentState.getSize();

        juce::MemoryOutputStream file;
        file.write ("VST3", 4);
        file.writeInt (1);
        file.write (componentClassId, 32);
        file.writeInt64 (headerSize + stateSize);
        file << componentState;
        file.write ("List", 4);
        file.writeInt (1);
        file.write ("Comp", 4);
        file.writeInt64 (headerSize);
        file.writeInt64 (stateSize);
        return file.getMemoryBlock();
    }

    void write (const juce::File& file, const juce::MemoryBlock& data)
    {
        if (! file.getParentDirectory().createDirectory() || ! file.replaceWithData (data.getData(), data.getSize()))
            fail ("cannot write " + file.getFullPathName());
    }

    //==============================================================================
    juce::String turtleString (const juce::String& text)
    {
        return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"") + "\"";
    }

    /** A preset's URI: the plug-in's, then its name in lower case with dashes. */
    juce::String lv2PresetUri (const juce::String& pluginUri, const juce::String& name)
    {
        auto slug = name.toLowerCase().retainCharacters ("abcdefghijklmnopqrstuvwxyz0123456789 -").trim();

        while (slug.contains ("  "))
            slug = slug.replace ("  ", " ");

        return pluginUri + ":preset:" + slug.replace (" ", "-");
    }

    /** The LV2 presets: each holds the state as the plug-in's LV2 client stores
        it, the saved state in the framework's base-64 text under the client's
        state key, so restoring a preset is restoring that state. */
    void writeLv2Presets (const std::vector<Preset>& presets, const juce::File& folder, const juce::String& pluginUri)
    {
        const juce::String prefixes = "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                                      "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
                                      "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n";
        juce::String manifest = prefixes + "\n";

        // The state key under which the client stores the plug-in's state: declared, so that
        // the presets use no property that nothing defines.
        juce::String descriptions = prefixes
                                  + "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                                    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n"
                                    "<" + pluginUri + ":StateString>\n"
                                    "\ta rdf:Property ;\n"
                                    "\trdfs:label \"QuilTape state\" ;\n"
                                    "\trdfs:comment \"The plug-in's saved state, as its LV2 client stores it.\" .\n\n";

        for (const auto& preset : presets)
        {
            const auto subject = "<" + lv2PresetUri (pluginUri, preset.name) + ">\n"
                                 "\ta pset:Preset ;\n"
                                 "\tlv2:appliesTo <" + pluginUri + "> ;\n"
                                 "\trdfs:label " + turtleString (preset.name) + " ;\n";

            manifest << subject << "\trdfs:seeAlso <presets.ttl> .\n\n";
            descriptions << subject
                         << "\trdfs:comment " << turtleString (preset.use) << " ;\n"
                         << "\tstate:state [\n"
                         << "\t\t<" << pluginUri << ":StateString> " << turtleString (preset.state.toBase64Encoding()) << "\n"
                         << "\t] .\n\n";
        }

        const auto asBlock = [] (const juce::String& text) { return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()); };
        write (folder.getChildFile ("manifest.ttl"), asBlock (manifest));
        write (folder.getChildFile ("presets.ttl"), asBlock (descriptions));
    }
}

int main (int argc, char* argv[])
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::StringArray args (argv + 1, argc - 1);

    if (args.size() != 7 || args[1] != "--vst3" || args[3] != "--lv2" || args[5] != "--uri")
        fail ("usage: quiltape-presets TABLE --vst3 FOLDER --lv2 FOLDER --uri PLUGIN-URI");

    const auto table = juce::JSON::parse (juce::File (args[0]));

    if (! table.isArray() || table.size() == 0)
        fail (args[0] + " holds no list of presets");

    std::vector<Preset> presets;

    for (const auto& entry : *table.getArray())
    {
        auto preset = makePreset (entry);

        for (const auto& other : presets)
            if (other.name.equalsIgnoreCase (preset.name) || lv2PresetUri (args[6], other.name) == lv2PresetUri (args[6], preset.name))
                fail ("two presets are called " + preset.name);

        write (juce::File (args[2]).getChildFile (preset.name + ".vstpreset"), vst3PresetFile (preset.state));
        presets.push_back (std::move (preset));
    }

    writeLv2Presets (presets, juce::File (args[4]), args[6]);
    return 0;
}
