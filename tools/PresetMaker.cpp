/*  quiltape-presets: makes the factory presets from their one table
    (presets/FactoryPresets.json) at build time. Each preset's settings go
    into a QuilTapeProcessor, which writes its own saved state, so a preset
    holds exactly what the plug-in itself would save; a value off its
    parameter's grid or out of its range fails the build.

        quiltape-presets TABLE --vst3 FOLDER

    writes FOLDER/<name>.vstpreset for every preset.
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
        juce::String name;
        juce::MemoryBlock state;    // the plug-in's own saved state
    };

    /** Sets every parameter from the table's entry; speed is given by its choice text. */
    Preset makePreset (const juce::var& entry)
    {
        Preset preset { entry["name"].toString(), {} };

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
}

int main (int argc, char* argv[])
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::StringArray args (argv + 1, argc - 1);

    if (args.size() != 3 || args[1] != "--vst3")
        fail ("usage: quiltape-presets TABLE --vst3 FOLDER");

    const auto table = juce::JSON::parse (juce::File (args[0]));

    if (! table.isArray() || table.size() == 0)
        fail (args[0] + " holds no list of presets");

    juce::StringArray names;

    for (const auto& entry : *table.getArray())
    {
        const auto preset = makePreset (entry);

        if (names.contains (preset.name, true))
            fail ("two presets are called " + preset.name);

        names.add (preset.name);
        write (juce::File (args[2]).getChildFile (preset.name + ".vstpreset"), vst3PresetFile (preset.state));
    }

    return 0;
}
