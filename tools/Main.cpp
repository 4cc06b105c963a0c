/*
 * Entry point of the render tool. parse turns the arguments into a CommandLine, checking each
 * option's value and then how the mode, the files and the batch options combine; any mistake
 * throws a ToolError with the bad-request exit code. run then dispatches on the mode. For several
 * files, parse also writes every render option back out as explicit arguments with full paths for
 * each file's render, and run tries the preset and settings once on a plug-in before the batch
 * starts. main turns a ToolError into a message on stderr and the error's exit code.
 */
#include "Analysis.h"
#include "Batch.h"
#include "DemoSignal.h"
#include "Render.h"

#include <charconv>
#include <iostream>

namespace
{
    // Printed to stdout for --help, and to stderr when no argument is given at all.
    const char* const usage = R"(Usage:
  quiltape-render [options] INPUT OUTPUT   render an audio file through QuilTape
  quiltape-render [options] INPUT... -o FOLDER
                                           render several files into a folder
  quiltape-render --analyze FOLDER         measure QuilTape, write charts and their data
  quiltape-render --make-demo FILE         write the demo signal (drums and a chord)
  quiltape-render --parameters             list the parameters that --set takes
  quiltape-render --presets                list the presets that --preset takes

Rendering reads WAV, AIFF or FLAC and writes the type that the output's
extension names: .wav, .aif or .aiff, .flac (any other is refused), at the
input's sample rate and channel count. The plug-in's latency is compensated:
the output lines up with the input and has its length.

Options:
  --preset NAME|FILE   start from a preset: one of the installed presets by
                       name, e.g. --preset "Mix Bus Glue", or a .vstpreset file
  --set ID=VALUE       set a parameter in the plug-in's own units, e.g.
                       --set drive=6 --set speed="7.5 ips" --set input=-3;
                       --set wins over --preset
  --format int16|int24|float32
                       output samples: 16-bit integer (CD quality; reduced
                       from the plug-in's output with TPDF dither, see
                       --dither), 24-bit integer (the default; samples are
                       rounded, the error lies 144 dB down), or 32-bit float
                       (WAV only: keeps peaks above full scale, which integer
                       formats clip)
  --dither tpdf|none   how 16-bit output is reduced: tpdf (the default) adds
                       triangular noise of one step either side before
                       rounding, which turns the rounding error into a steady
                       hiss 96 dB down instead of distortion that follows the
                       music; its noise is seeded, so a render is the same
                       every time; none rounds plainly
  --oversample 1|2|4|8 run the plug-in at this many times the file's rate,
                       between two high-quality resamplers (libsoxr, very high
                       quality): the saturator's harmonics above half the
                       file's rate no longer fold back as aliases (at 4x the
                       strongest alias of a 9.2 kHz tone at 48 kHz falls from
                       -23 dB to -108 dB); the tape's filters are
                       designed at the higher rate and its hiss spreads over
                       the wider band, so less of it is left (6 dB less at
                       4x). 1 (the default) renders exactly as a DAW plays the
                       plug-in. The plug-in runs at up to 384000 Hz.
  --block N            samples per processing block (default 512)
  --keep-latency       keep the plug-in's delay: the output starts late and is
                       longer by the latency
  --plugin PATH        the QuilTape.vst3 bundle to load; by default the first
                       of: the one built next to this tool, ~/.vst3,
                       /usr/local/lib/vst3, /usr/lib/vst3
  --force              overwrite existing output files (and charts)
  --quiet              no progress bar and no summary
  --version            show the tool's version
  --help               show this text

Several files at once (INPUT... -o FOLDER):
  -o FOLDER            render each input into FOLDER under the same name
  --to wav|aiff|flac   the outputs' type (default: each input's own)
  -j N                 render N files at a time, each with its own plug-in
                       (default: the number of cores)

Exit codes: 0 done, 1 a file or the plug-in failed (in a batch: any file),
2 invalid request, 130 interrupted (Ctrl-C, the terminal closed, SIGTERM).
Nothing is written when a render fails or is interrupted.
)";

    // render is the default; at most one other mode may be chosen, though repeating the same one
    // is allowed.
    enum class Mode { render, analyze, makeDemo, listParameters, listPresets, version, help };

    struct CommandLine
    {
        Mode mode = Mode::render;
        FileRenderOptions render;
        juce::File target;          // the analysis folder or the demo file
        juce::StringArray files;
        // Present only after -o, --to or -j, each of which creates it through parse's batch
        // lambda.
        std::optional<BatchOptions> batch;
    };

    /** A whole number from min to max written in plain digits, or nothing. */
    std::optional<int> parseInteger (const juce::String& text, int minimum, int maximum)
    {
        const auto digits = text.toStdString();
        int value = 0;
        const auto [end, error] = std::from_chars (digits.data(), digits.data() + digits.size(), value);

        // from_chars alone would accept a leading minus and stop at the first non-digit. The
        // digit-only check and the end test therefore make "-1", "+2", "4x" and "" fail, and
        // values that overflow int fail as well; "08" gives 8.
        if (digits.empty() || ! juce::String (digits).containsOnly ("0123456789") || error != std::errc()
            || end != digits.data() + digits.size() || value < minimum || value > maximum)
            return {};

        return value;
    }

    juce::File fileFromArgument (const juce::String& path)
    {
        // Relative paths resolve against the directory current at parse time.
        return juce::File::getCurrentWorkingDirectory().getChildFile (path);
    }

    ToolError badRequest (const juce::String& message)
    {
        // Every parse error goes through here, so each one ends with the pointer to --help and
        // exits with badRequest.
        return { message + "\n(see quiltape-render --help)", ToolError::badRequest };
    }

    CommandLine parse (const juce::StringArray& args)
    {
        CommandLine commandLine;
        auto& render = commandLine.render;
        bool jobsGiven = false, folderGiven = false;

        const auto batch = [&]() -> BatchOptions&
        {
            // Created on first use, with the CPU count (at least one) as the default number of
            // jobs, so any of -o, --to or -j switches the request to batch mode.
            if (! commandLine.batch.has_value())
                commandLine.batch = BatchOptions { {}, {}, {}, {}, juce::jmax (1, juce::SystemStats::getNumCpus()) };

            return *commandLine.batch;
        };

        for (int i = 0; i < args.size(); ++i)
        {
            // An unknown option throws. A lone "-", like any argument not starting with '-', is
            // taken as a file.
            const auto& arg = args[i];

            const auto value = [&]
            {
                // Takes the next argument as this option's value and moves i past it. An option
                // given last throws, for example "--set needs a value".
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

                // The ID is the text before the first '=', trimmed, and the value is everything
                // after it, untrimmed. So "a = b=c" gives ID "a" and value " b=c".
                if (! setting.containsChar ('=') || setting.upToFirstOccurrenceOf ("=", false, false).trim().isEmpty())
                    throw badRequest ("--set takes ID=VALUE, not " + setting.quoted());

                render.settings.set (setting.upToFirstOccurrenceOf ("=", false, false).trim(),
                                     setting.fromFirstOccurrenceOf ("=", false, false));
            }
            else if (arg == "--format")
            {
                const auto format = value();
                const auto sampleFormat = sampleFormatFromName (format);

                if (! sampleFormat.has_value())
                    throw badRequest ("--format is int16, int24 or float32, not " + format.quoted());

                render.sampleFormat = *sampleFormat;
            }
            else if (arg == "--dither")
            {
                const auto dither = value();

                if (dither != "tpdf" && dither != "none")
                    throw badRequest ("--dither is tpdf or none, not " + dither.quoted());

                render.dither = dither == "tpdf";
            }
            else if (arg == "--oversample")
            {
                const auto text = value();
                const auto factor = parseInteger (text, 1, 8);

                // Requiring 1 to 8 and a power of two leaves 1, 2, 4 and 8; "3" passes the range
                // but fails here.
                if (! factor.has_value() || ! juce::isPowerOfTwo (*factor))
                    throw badRequest ("--oversample is 1, 2, 4 or 8, not " + text.quoted());

                render.oversample = *factor;
            }
            else if (arg == "--block")
            {
                const auto text = value();
                const auto blockSize = parseInteger (text, 1, 65536);

                if (! blockSize.has_value())
                    throw badRequest ("--block takes a number of samples from 1 to 65536, not " + text.quoted());

                render.render.blockSize = *blockSize;
            }
            else if (arg == "-o" || arg == "--output-folder")
            {
                batch().folder = fileFromArgument (value());
                folderGiven = true;
            }
            else if (arg == "--to")
            {
                const auto type = value();

                if (type != "wav" && type != "aiff" && type != "flac")
                    throw badRequest ("--to is wav, aiff or flac, not " + type.quoted());

                batch().outputType = type;
            }
            else if (arg == "-j" || arg == "--jobs")
            {
                const auto text = value();
                const auto jobs = parseInteger (text, 1, 256);

                if (! jobs.has_value())
                    throw badRequest ("-j takes a number of files at a time from 1 to 256, not " + text.quoted());

                batch().jobs = *jobs;
                jobsGiven = true;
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

        // Batch options need -o. Without a folder, the message names -j if it was given, and --to
        // otherwise.
        if (commandLine.batch.has_value() && ! folderGiven)
            throw badRequest (juce::String (jobsGiven ? "-j" : "--to") + " is for several files at once: give the folder with -o FOLDER");

        if (commandLine.batch.has_value() && commandLine.mode != Mode::render)
            throw badRequest ("-o FOLDER is for rendering several files at once");

        // Only render takes positional files. The other modes take none, and help and version
        // ignore any that are given.
        const auto expectedFiles = commandLine.mode == Mode::render ? 2 : 0;

        if (commandLine.batch.has_value())
        {
            if (commandLine.files.isEmpty())
                throw badRequest ("give the INPUT files to render into " + commandLine.batch->folder.getFullPathName());
        }
        else if (commandLine.mode != Mode::help && commandLine.mode != Mode::version && commandLine.files.size() != expectedFiles)
        {
            // For a non-render mode the first extra file is named, which is files[0] because the
            // expected count is 0.
            throw badRequest (commandLine.mode == Mode::render ? "give an INPUT and an OUTPUT file (or INPUT... -o FOLDER)"
                                                               : "unexpected argument " + commandLine.files[expectedFiles].quoted());
        }

        if (commandLine.mode == Mode::analyze && (render.settings.size() > 0 || render.preset != juce::File()))
            throw badRequest ("--analyze measures settings of its own and takes no --set or --preset");

        if (commandLine.mode == Mode::render && ! commandLine.batch.has_value())
        {
            render.input = fileFromArgument (commandLine.files[0]);
            render.output = fileFromArgument (commandLine.files[1]);
            // The returned format is discarded here; the call is made while parsing, before any
            // plug-in is loaded.
            outputFormatFor (render.output, render.sampleFormat);
        }

        const bool needsPlugin = commandLine.mode != Mode::help && commandLine.mode != Mode::version
                              && commandLine.mode != Mode::makeDemo;

        // An explicit --plugin is never replaced. findPlugin is asked only when the mode loads the
        // plug-in, so --help, --version and --make-demo work without one.
        if (render.plugin == juce::File() && needsPlugin)
            render.plugin = findPlugin();

        if (commandLine.batch.has_value())
        {
            auto& options = *commandLine.batch;
            options.quiet = render.quiet;

            for (const auto& file : commandLine.files)
                options.inputs.add (fileFromArgument (file));

            // Each file's render gets the same options, the files named in full.
            auto& arguments = options.renderArguments;
            // The options are written back out as arguments with their defaults included, such as
            // --oversample 1 and --block 512, and the plug-in and preset are given by full path.
            arguments.addArray ({ "--plugin", render.plugin.getFullPathName(),
                                  "--format", render.sampleFormat == SampleFormat::int16 ? "int16"
                                            : render.sampleFormat == SampleFormat::int24 ? "int24" : "float32",
                                  "--dither", render.dither ? "tpdf" : "none",
                                  "--oversample", juce::String (render.oversample),
                                  "--block", juce::String (render.render.blockSize) });

            if (render.preset != juce::File())
                arguments.addArray ({ "--preset", render.preset.getFullPathName() });

            for (const auto& id : render.settings.getAllKeys())
                arguments.addArray ({ "--set", id + "=" + render.settings[id] });

            // --quiet is not passed on as an argument; it reaches the batch through options.quiet.
            if (! render.render.compensateLatency)   arguments.add ("--keep-latency");
            if (render.overwrite)                    arguments.add ("--force");

            // Every batch output path goes through the same call as a single render's output,
            // before any file is rendered.
            for (const auto& input : options.inputs)
                outputFormatFor (batchOutputFor (input, options), render.sampleFormat);
        }

        return commandLine;
    }

    //==============================================================================
    void listParameters (const juce::File& bundle)
    {
        // Loaded at 48000 Hz with 512-sample blocks, only to read its parameter list.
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
                // Choices are listed quoted and joined with "or", followed by their index range,
                // as in "Off" or "On" (or 0 to 1). Continuous parameters show their end texts
                // instead.
                for (const auto& choice : parameter.choices)
                    values << (values.isEmpty() ? "" : " or ") << choice.quoted();

                values << " (or 0 to " << (parameter.choices.size() - 1) << ")";
            }

            // The ID is padded to 8 columns, and the parameter's name, at most 32 characters, to
            // 13.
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

        // With no presets found, the plug-in is never loaded; the folders searched are listed
        // instead.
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
            // The presets are loaded into one plug-in in turn, each replacing the last. A preset
            // that fails stops the listing with its message.
            if (const auto result = plugin->loadPreset (file); result.failed())
                throw ToolError { result.getErrorMessage() };

            std::cout << "  " << name.quoted().paddedRight (' ', 18) << plugin->describeSettings() << "\n"
                      << "  " << juce::String().paddedRight (' ', 18) << file.getFullPathName() << "\n";
        }
    }

    void makeDemo (const juce::File& file, bool overwrite)
    {
        checkOutputPath (file, {}, overwrite);
        // The demo is written as a 24-bit WAV at demoSampleRate.
        writeWavFile (file, makeDemoSignal (demoSampleRate), demoSampleRate, 24);
        std::cout << "Demo signal written: " << file.getFullPathName() << "\n";
    }

    /** The preset and settings that every file of a batch is rendered with, tried
        once on the plug-in before any file: a mistake in them is the request's. */
    void checkSettings (const FileRenderOptions& render)
    {
        // The plug-in is a temporary, destroyed once the settings have been applied. It runs at
        // 48000 Hz with the batch's block size.
        applyPresetAndSettings (*loadPlugin (render.plugin, 48000.0, render.render.blockSize), render);
    }

    int run (const juce::StringArray& args)
    {
        if (args.isEmpty())
        {
            // No arguments at all is a bad request: the usage goes to stderr and the exit code is
            // badRequest.
            std::cerr << usage;
            return ToolError::badRequest;
        }

        // A ToolError from parse propagates to main.
        const auto commandLine = parse (args);

        switch (commandLine.mode)
        {
            case Mode::help:            std::cout << usage; break;
            case Mode::version:         std::cout << "quiltape-render " << QUILTAPE_VERSION << "\n"; break;
            case Mode::listParameters:  listParameters (commandLine.render.plugin); break;
            case Mode::listPresets:     listPresets (commandLine.render.plugin); break;
            case Mode::makeDemo:        makeDemo (commandLine.target, commandLine.render.overwrite); break;
            case Mode::analyze:         analysePlugin (commandLine.render.plugin, commandLine.target, commandLine.render.overwrite, std::cout); break;
            case Mode::render:
                if (commandLine.batch.has_value())
                {
                    // The settings are tried before renderBatch, so a bad --set or --preset fails
                    // the request once rather than once per file. renderBatch's own result becomes
                    // the exit code.
                    checkSettings (commandLine.render);
                    return renderBatch (*commandLine.batch, std::cout);
                }

                // A single render reports to stderr, and the tool exits with 0 once renderFile
                // returns normally.
                renderFile (commandLine.render, std::cerr);
                break;
        }

        return 0;
    }
}

//==============================================================================
int main (int argc, char* argv[])
{
    // JUCE's VST3 hosting runs on JUCE's message thread, which is this one.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    // Set up before any argument is parsed or any plug-in is loaded.
    stopRendersOnInterrupt();

    try
    {
        // argv[0], the program's own path, is skipped.
        return run (juce::StringArray (argv + 1, argc - 1));
    }
    catch (const ToolError& error)
    {
        // Only ToolError is caught here: its message goes out after the tool's name, and its exit
        // code becomes the process's.
        std::cerr << "quiltape-render: " << error.message << std::endl;
        return error.exitCode;
    }
}
