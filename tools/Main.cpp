#include "Analysis.h"
#include "DemoSignal.h"
#include "Render.h"

#include <iostream>

namespace
{
    const char* const usage = R"(Usage:
  quiltape-render [options] INPUT OUTPUT   render an audio file through QuilTape
  quiltape-render --analyze FOLDER         measure QuilTape, write charts and their data
  quiltape-render --make-demo FILE         write the demo signal (drums and a chord)
  quiltape-render --parameters             list the parameters that --set takes
  quiltape-render --presets                list the presets that --preset takes

Rendering reads WAV, AIFF or FLAC and writes WAV at the input's sample rate and
channel count. The plug-in's latency is compensated: the output lines up with
the input and has its length.

Options:
  --preset NAME|FILE   start from a preset: one of the installed presets by
                       name, e.g. --preset "Mix Bus Glue", or a .vstpreset file
  --set ID=VALUE       set a parameter in the plug-in's own units, e.g.
                       --set drive=6 --set speed="7.5 ips" --set input=-3;
                       --set wins over --preset
  --format int24|float32
                       output samples (default int24)
  --block N            samples per processing block (default 512)
  --keep-latency       keep the plug-in's delay: the output starts late and is
                       longer by the latency
  --plugin PATH        the QuilTape.vst3 bundle to load; by default the first
                       of: the one built next to this tool, ~/.vst3,
                       /usr/local/lib/vst3, /usr/lib/vst3
  --force              overwrite an existing output file
  --quiet              no progress bar and no summary
  --version            show the tool's version
  --help               show this text

Exit codes: 0 done, 1 a file or the plug-in failed, 2 invalid request,
130 interrupted. Nothing is written when a render fails.
)";

    enum class Mode { render, analyze, makeDemo, listParameters, listPresets, version, help };

    struct CommandLine
    {
        Mode mode = Mode::render;
        FileRenderOptions render;
        juce::File target;          // the analysis folder or the demo file
        juce::StringArray files;
    };

    juce::File fileFromArgument (const juce::String& path)
    {
        return juce::File::getCurrentWorkingDirectory().getChildFile (path);
    }

    ToolError badRequest (const juce::String& message)
    {
        return { message + "\n(see quiltape-render --help)", ToolError::badRequest };
    }

    CommandLine parse (const juce::StringArray& args)
    {
        CommandLine commandLine;
        auto& render = commandLine.render;

        for (int i = 0; i < args.size(); ++i)
        {
            const auto& arg = args[i];

            const auto value = [&]
            {
                if (i + 1 >= args.size())
                    throw badRequest (arg + " needs a value");

                return args[++i];
            };

            const auto setMode = [&] (Mode mode)
            {
                if (commandLine.mode != Mode::render && commandLine.mode != mode)
                    throw badRequest ("choose one of --analyze, --make-demo, --parameters and --presets");

                commandLine.mode = mode;
            };

            if (arg == "--help" || arg == "-h")
            {
                setMode (Mode::help);
            }
            else if (arg == "--version")
            {
                setMode (Mode::version);
            }
            else if (arg == "--set")
            {
                const auto setting = value();

                if (! setting.containsChar ('=') || setting.upToFirstOccurrenceOf ("=", false, false).trim().isEmpty())
                    throw badRequest ("--set takes ID=VALUE, not " + setting.quoted());

                render.settings.set (setting.upToFirstOccurrenceOf ("=", false, false).trim(),
                                     setting.fromFirstOccurrenceOf ("=", false, false));
            }
            else if (arg == "--format")
            {
                const auto format = value();

                if (format != "int24" && format != "float32")
                    throw badRequest ("--format is int24 or float32, not " + format.quoted());

                render.floatOutput = format == "float32";
            }
            else if (arg == "--block")
            {
                const auto text = value();
                const auto blockSize = text.getIntValue();

                if (! text.containsOnly ("0123456789") || blockSize < 1 || blockSize > 65536)
                    throw badRequest ("--block takes a number of samples from 1 to 65536, not " + text.quoted());

                render.render.blockSize = blockSize;
            }
            else if (arg == "--preset")          { render.preset = findPreset (value()); }
            else if (arg == "--plugin")          { render.plugin = fileFromArgument (value()); }
            else if (arg == "--keep-latency")    { render.render.compensateLatency = false; }
            else if (arg == "--force")           { render.overwrite = true; }
            else if (arg == "--quiet")           { render.quiet = true; }
            else if (arg == "--analyze")         { setMode (Mode::analyze);  commandLine.target = fileFromArgument (value()); }
            else if (arg == "--make-demo")       { setMode (Mode::makeDemo); commandLine.target = fileFromArgument (value()); }
            else if (arg == "--parameters")      { setMode (Mode::listParameters); }
            else if (arg == "--presets")         { setMode (Mode::listPresets); }
            else if (arg.startsWith ("-") && arg.length() > 1)
                throw badRequest ("unknown option " + arg);
            else
                commandLine.files.add (arg);
        }

        const auto expectedFiles = commandLine.mode == Mode::render ? 2 : 0;

        if (commandLine.mode != Mode::help && commandLine.mode != Mode::version && commandLine.files.size() != expectedFiles)
            throw badRequest (commandLine.mode == Mode::render ? "give an INPUT and an OUTPUT file"
                                                               : "unexpected argument " + commandLine.files[expectedFiles].quoted());

        if (commandLine.mode == Mode::analyze && (render.settings.size() > 0 || render.preset != juce::File()))
            throw badRequest ("--analyze measures settings of its own and takes no --set or --preset");

        if (commandLine.mode == Mode::render)
        {
            render.input = fileFromArgument (commandLine.files[0]);
            render.output = fileFromArgument (commandLine.files[1]);
        }

        const bool needsPlugin = commandLine.mode != Mode::help && commandLine.mode != Mode::version
                              && commandLine.mode != Mode::makeDemo;

        if (render.plugin == juce::File() && needsPlugin)
            render.plugin = findPlugin();

        return commandLine;
    }

    //==============================================================================
    void listParameters (const juce::File& bundle)
    {
        const auto plugin = loadPlugin (bundle, 48000.0, 512);
        std::cout << plugin->getName() << " " << plugin->getVersion() << ", parameters for --set ID=VALUE:\n";

        for (const auto& parameter : plugin->getParameters())
        {
            juce::String values;

            if (parameter.choices.isEmpty())
            {
                values = parameter.minimumText + " to " + parameter.maximumText;
            }
            else
            {
                for (const auto& choice : parameter.choices)
                    values << (values.isEmpty() ? "" : " or ") << choice.quoted();

                values << " (or 0 to " << (parameter.choices.size() - 1) << ")";
            }

            std::cout << "  " << parameter.id.paddedRight (' ', 8) << parameter.hosted->getName (32).paddedRight (' ', 13)
                      << values << ", default " << (parameter.choices.isEmpty() ? parameter.defaultText
                                                                                : parameter.defaultText.quoted())
                      << "\n";
        }
    }

    /** Each preset with the settings it gives, as the plug-in reads it. */
    void listPresets (const juce::File& bundle)
    {
        const auto presets = findPresets();

        if (presets.empty())
        {
            std::cout << "No presets found in:\n";

            for (const auto& folder : presetFolders())
                std::cout << "  " << folder.getFullPathName() << "\n";

            return;
        }

        const auto plugin = loadPlugin (bundle, 48000.0, 512);
        std::cout << plugin->getName() << " " << plugin->getVersion() << ", presets for --preset NAME:\n";

        for (const auto& [name, file] : presets)
        {
            if (const auto result = plugin->loadPreset (file); result.failed())
                throw ToolError { result.getErrorMessage() };

            std::cout << "  " << name.quoted().paddedRight (' ', 18) << plugin->describeSettings() << "\n"
                      << "  " << juce::String().paddedRight (' ', 18) << file.getFullPathName() << "\n";
        }
    }

    void makeDemo (const juce::File& file, bool overwrite)
    {
        checkOutputPath (file, {}, overwrite);
        writeWavFile (file, makeDemoSignal (demoSampleRate), demoSampleRate, 24);
        std::cout << "Demo signal written: " << file.getFullPathName() << "\n";
    }

    int run (const juce::StringArray& args)
    {
        if (args.isEmpty())
        {
            std::cerr << usage;
            return ToolError::badRequest;
        }

        const auto commandLine = parse (args);

        switch (commandLine.mode)
        {
            case Mode::help:            std::cout << usage; break;
            case Mode::version:         std::cout << "quiltape-render " << QUILTAPE_VERSION << "\n"; break;
            case Mode::listParameters:  listParameters (commandLine.render.plugin); break;
            case Mode::listPresets:     listPresets (commandLine.render.plugin); break;
            case Mode::makeDemo:        makeDemo (commandLine.target, commandLine.render.overwrite); break;
            case Mode::analyze:         analysePlugin (commandLine.render.plugin, commandLine.target, std::cout); break;
            case Mode::render:          renderFile (commandLine.render); break;
        }

        return 0;
    }
}

//==============================================================================
int main (int argc, char* argv[])
{
    // JUCE's VST3 hosting runs on JUCE's message thread, which is this one.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    stopRendersOnInterrupt();

    try
    {
        return run (juce::StringArray (argv + 1, argc - 1));
    }
    catch (const ToolError& error)
    {
        std::cerr << "quiltape-render: " << error.message << std::endl;
        return error.exitCode;
    }
}
