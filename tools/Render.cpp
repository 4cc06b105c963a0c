#include "Render.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <csignal>
#include <filesystem>
#include <iostream>
#include <unistd.h>

namespace
{
    volatile std::sig_atomic_t interruptRequested = 0;

    extern "C" void requestInterrupt (int)
    {
        interruptRequested = 1;
    }

    juce::String formatDecibels (double decibels)
    {
        return decibels <= -200.0 ? juce::String ("-inf") : juce::String (decibels, 1);
    }

    juce::String formatSeconds (double seconds)
    {
        return juce::String (seconds, seconds < 10.0 ? 3 : 1) + " s";
    }

    //==============================================================================
    /** A one-line progress bar on stderr, redrawn in place. */
    class ProgressBar
    {
    public:
        ProgressBar (bool shouldShow, double totalSecondsToUse)
            : enabled (shouldShow), totalSeconds (totalSecondsToUse)
        {
        }

        ~ProgressBar()
        {
            finish();
        }

        /** Clears the bar's line for what comes next. */
        void finish()
        {
            if (lastPercent >= 0)
                std::cerr << '\r' << std::string (78, ' ') << '\r' << std::flush;

            lastPercent = -1;
        }

        void update (double fraction)
        {
            const auto percent = juce::roundToInt (100.0 * fraction);

            if (! enabled || percent == lastPercent)
                return;

            lastPercent = percent;
            constexpr int width = 40;
            const auto filled = juce::jlimit (0, width, percent * width / 100);

            std::cerr << "\r  [" << std::string ((size_t) filled, '#') << std::string ((size_t) (width - filled), '.')
                      << "] " << juce::String (percent).paddedLeft (' ', 3) << " %  of "
                      << formatSeconds (totalSeconds) << std::flush;
        }

    private:
        const bool enabled;
        const double totalSeconds;
        int lastPercent = -1;
    };

    //==============================================================================
    std::unique_ptr<juce::AudioFormatWriter> createWavWriter (const juce::File& file, double sampleRate,
                                                              int numChannels, int bitsPerSample)
    {
        std::unique_ptr<juce::OutputStream> stream (file.createOutputStream());

        if (stream == nullptr)
            return {};

        // 32-bit WAV is IEEE float in JUCE's writer.
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (stream.get(), sampleRate,
                                                                                                 (unsigned int) numChannels,
                                                                                                 bitsPerSample, {}, 0));
        if (writer != nullptr)
            stream.release();   // the writer owns it now

        return writer;
    }

    juce::String describeInputFormat (const juce::AudioFormatReader& reader)
    {
        return reader.getFormatName().upToFirstOccurrenceOf (" ", false, false) + " "
             + juce::String (reader.bitsPerSample) + "-bit" + (reader.usesFloatingPointData ? " float" : "");
    }
}

//==============================================================================
void LevelMeter::add (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        const auto* samples = buffer.getReadPointer (channel, startSample);

        for (int i = 0; i < numSamples; ++i)
        {
            const auto magnitude = std::abs (samples[i]);
            peak = juce::jmax (peak, magnitude);
            sumOfSquares += (double) samples[i] * (double) samples[i];
            numOverFullScale += magnitude > 1.0f ? 1 : 0;
        }
    }

    numValues += (juce::int64) buffer.getNumChannels() * numSamples;
}

double LevelMeter::getPeakDecibels() const
{
    return juce::Decibels::gainToDecibels ((double) peak, -200.0);
}

double LevelMeter::getRmsDecibels() const
{
    const auto rms = numValues > 0 ? std::sqrt (sumOfSquares / (double) numValues) : 0.0;
    return juce::Decibels::gainToDecibels (rms, -200.0);
}

//==============================================================================
juce::int64 renderStream (HostedPlugin& plugin, juce::int64 numInputSamples, const RenderSettings& settings,
                          const std::function<void (juce::AudioBuffer<float>&, int, juce::int64)>& read,
                          const std::function<void (const juce::AudioBuffer<float>&, int, int)>& write,
                          const std::function<bool (double)>& keepGoing)
{
    const auto numChannels = plugin.getChannelCount();
    const auto blockSize = juce::jmax (1, settings.blockSize);
    const auto latency = (juce::int64) plugin.getLatencySamples();

    // Silence after the input pushes its last latency samples out of the delay line.
    const auto numToProcess = numInputSamples + latency;
    const auto firstKept = settings.compensateLatency ? latency : 0;

    juce::AudioBuffer<float> block (numChannels, blockSize);
    juce::int64 numWritten = 0;

    for (juce::int64 position = 0; position < numToProcess; position += blockSize)
    {
        const auto numSamples = (int) juce::jmin ((juce::int64) blockSize, numToProcess - position);
        const auto numFromInput = (int) juce::jlimit ((juce::int64) 0, (juce::int64) numSamples, numInputSamples - position);

        // Keeps the allocation: the last block is just shorter.
        block.setSize (numChannels, numSamples, false, false, true);
        block.clear();

        if (numFromInput > 0)
            read (block, numFromInput, position);

        plugin.process (block);

        const auto numSkipped = (int) juce::jlimit ((juce::int64) 0, (juce::int64) numSamples, firstKept - position);

        if (numSkipped < numSamples)
        {
            write (block, numSkipped, numSamples - numSkipped);
            numWritten += numSamples - numSkipped;
        }

        if (keepGoing != nullptr && ! keepGoing ((double) (position + numSamples) / (double) numToProcess))
            break;
    }

    return numWritten;
}

juce::AudioBuffer<float> renderBuffer (HostedPlugin& plugin, const juce::AudioBuffer<float>& input,
                                       double sampleRate, const RenderSettings& settings)
{
    plugin.prepare (sampleRate, settings.blockSize);

    const auto extra = settings.compensateLatency ? 0 : plugin.getLatencySamples();
    juce::AudioBuffer<float> output (input.getNumChannels(), input.getNumSamples() + extra);
    int numWritten = 0;

    renderStream (plugin, input.getNumSamples(), settings,
                  [&] (juce::AudioBuffer<float>& block, int numSamples, juce::int64 position)
                  {
                      for (int channel = 0; channel < block.getNumChannels(); ++channel)
                          block.copyFrom (channel, 0, input, channel, (int) position, numSamples);
                  },
                  [&] (const juce::AudioBuffer<float>& block, int startSample, int numSamples)
                  {
                      for (int channel = 0; channel < output.getNumChannels(); ++channel)
                          output.copyFrom (channel, numWritten, block, channel, startSample, numSamples);

                      numWritten += numSamples;
                  });

    return output;
}

//==============================================================================
juce::Array<juce::File> pluginSearchPath()
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    return { juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("QuilTape.vst3"),
             home.getChildFile (".vst3/QuilTape.vst3"),
             juce::File ("/usr/local/lib/vst3/QuilTape.vst3"),
             juce::File ("/usr/lib/vst3/QuilTape.vst3") };
}

juce::File findPlugin()
{
    juce::StringArray places;

    for (const auto& bundle : pluginSearchPath())
    {
        if (bundle.isDirectory())
            return bundle;

        places.add (bundle.getFullPathName());
    }

    throw ToolError { "QuilTape.vst3 is not installed; looked for " + places.joinIntoString (", ")
                      + "\n(choose the plug-in bundle with --plugin PATH)" };
}

juce::Array<juce::File> presetFolders()
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    return { juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("presets/vst3"),
             home.getChildFile (".vst3/presets/Quil/QuilTape"),
             juce::File ("/usr/local/share/vst3/presets/Quil/QuilTape"),
             juce::File ("/usr/share/vst3/presets/Quil/QuilTape") };
}

std::map<juce::String, juce::File> findPresets()
{
    std::map<juce::String, juce::File> presets;

    for (const auto& folder : presetFolders())
        for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*.vstpreset"))
            presets.emplace (file.getFileNameWithoutExtension(), file);

    return presets;
}

juce::File findPreset (const juce::String& nameOrPath)
{
    if (nameOrPath.endsWithIgnoreCase (".vstpreset") || nameOrPath.containsChar ('/'))
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (nameOrPath);

        if (! file.existsAsFile())
            throw ToolError { "no preset file " + file.getFullPathName(), ToolError::badRequest };

        return file;
    }

    const auto presets = findPresets();

    for (const auto& [name, file] : presets)
        if (name.equalsIgnoreCase (nameOrPath.trim()))
            return file;

    juce::StringArray names;

    for (const auto& entry : presets)
        names.add (entry.first.quoted());

    throw ToolError { "no preset called " + nameOrPath.quoted() + "; "
                      + (names.isEmpty() ? juce::String ("no presets are installed")
                                         : "the presets are " + names.joinIntoString (", ")),
                      ToolError::badRequest };
}

std::unique_ptr<HostedPlugin> loadPlugin (const juce::File& bundle, double sampleRate, int blockSize)
{
    juce::String error;
    auto plugin = HostedPlugin::load (bundle, sampleRate, blockSize, error);

    if (plugin == nullptr)
        throw ToolError { error + "\n(choose the plug-in bundle with --plugin PATH)" };

    return plugin;
}

void checkOutputPath (const juce::File& output, const juce::File& input, bool overwrite)
{
    std::error_code ignored;

    // Compares the files themselves, so other spellings and links of the input's path count too.
    if (input != juce::File() && std::filesystem::equivalent (input.getFullPathName().toStdString(),
                                                              output.getFullPathName().toStdString(), ignored))
        throw ToolError { "the output " + output.getFullPathName() + " is the input file; choose another output",
                          ToolError::badRequest };

    if (output.isDirectory())
        throw ToolError { "the output " + output.getFullPathName() + " is a folder", ToolError::badRequest };

    if (output.exists() && ! overwrite)
        throw ToolError { output.getFullPathName() + " already exists; add --force to overwrite it",
                          ToolError::badRequest };

    if (! output.getParentDirectory().isDirectory())
        throw ToolError { "cannot write " + output.getFullPathName() + ": its folder does not exist" };
}

void writeThroughTemporaryFile (const juce::File& file, const std::function<bool (const juce::File&)>& write)
{
    juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);

    if (! write (temporary.getFile()) || ! temporary.overwriteTargetFileWithTemporary())
        throw ToolError { "cannot write " + file.getFullPathName() };
}

void writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, int bitsPerSample)
{
    writeThroughTemporaryFile (file, [&] (const juce::File& temporary)
    {
        // The writer completes the file's header as it goes out of scope, before the rename.
        auto writer = createWavWriter (temporary, sampleRate, buffer.getNumChannels(), bitsPerSample);
        return writer != nullptr && writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    });
}

void stopRendersOnInterrupt()
{
    std::signal (SIGINT, requestInterrupt);
    std::signal (SIGTERM, requestInterrupt);
}

//==============================================================================
void renderFile (const FileRenderOptions& options)
{
    const auto& input = options.input;

    if (input.isDirectory())
        throw ToolError { "cannot read " + input.getFullPathName() + ": it is a folder" };

    if (! input.existsAsFile())
        throw ToolError { "cannot read " + input.getFullPathName() + ": no such file" };

    if (juce::FileInputStream stream (input); stream.failedToOpen())
        throw ToolError { "cannot read " + input.getFullPathName() + ": " + stream.getStatus().getErrorMessage() };

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (input));

    if (reader == nullptr || reader->numChannels < 1 || reader->sampleRate <= 0.0 || reader->lengthInSamples < 0)
    {
        juce::StringArray formatNames;

        for (const auto* format : formats)
            formatNames.add (format->getFormatName().upToFirstOccurrenceOf (" ", false, false));

        throw ToolError { input.getFullPathName() + " is not an audio file that this tool reads ("
                          + formatNames.joinIntoString (", ") + ")" };
    }

    checkOutputPath (options.output, input, options.overwrite);

    const auto sampleRate = reader->sampleRate;
    const auto numChannels = (int) reader->numChannels;
    const auto numInputSamples = reader->lengthInSamples;
    auto plugin = loadPlugin (options.plugin, sampleRate, options.render.blockSize);

    if (options.preset != juce::File())
        if (const auto result = plugin->loadPreset (options.preset); result.failed())
            throw ToolError { result.getErrorMessage(), ToolError::badRequest };

    for (const auto& id : options.settings.getAllKeys())
        if (const auto result = plugin->setParameter (id, options.settings[id]); result.failed())
            throw ToolError { result.getErrorMessage(), ToolError::badRequest };

    const auto layout = plugin->setChannelCount (numChannels);

    if (layout.isEmpty())
        throw ToolError { plugin->getName() + " takes no " + juce::String (numChannels)
                          + "-channel layout through VST3, so " + input.getFileName() + " cannot be rendered" };

    // Everything is checked: from here on the output is written, to a temporary file first.
    juce::TemporaryFile temporary (options.output, juce::TemporaryFile::useHiddenFile);
    const auto bitsPerSample = options.floatOutput ? 32 : 24;
    auto writer = createWavWriter (temporary.getFile(), sampleRate, numChannels, bitsPerSample);

    if (writer == nullptr)
        throw ToolError { "cannot write " + options.output.getFullPathName() };

    const auto seconds = (double) numInputSamples / sampleRate;
    ProgressBar progress (! options.quiet && isatty (STDERR_FILENO) && seconds > 5.0, seconds);
    LevelMeter inputLevel, outputLevel;
    bool writeFailed = false;

    plugin->prepare (sampleRate, options.render.blockSize);
    const auto settings = plugin->describeSettings();
    const auto startTime = juce::Time::getMillisecondCounterHiRes();

    const auto numOutputSamples = renderStream (*plugin, numInputSamples, options.render,
        [&] (juce::AudioBuffer<float>& block, int numSamples, juce::int64 position)
        {
            reader->read (&block, 0, numSamples, position, true, true);
            inputLevel.add (block, 0, numSamples);
        },
        [&] (const juce::AudioBuffer<float>& block, int startSample, int numSamples)
        {
            outputLevel.add (block, startSample, numSamples);
            writeFailed |= ! writer->writeFromAudioSampleBuffer (block, startSample, numSamples);
        },
        [&] (double fractionDone)
        {
            progress.update (fractionDone);
            return interruptRequested == 0 && ! writeFailed;
        });

    const auto renderSeconds = (juce::Time::getMillisecondCounterHiRes() - startTime) / 1000.0;
    progress.finish();
    writer.reset();     // completes the file's header

    if (interruptRequested != 0)
        throw ToolError { "interrupted; nothing written", ToolError::interrupted };

    if (writeFailed || ! temporary.overwriteTargetFileWithTemporary())
        throw ToolError { "cannot write " + options.output.getFullPathName() };

    if (options.quiet)
        return;

    const auto latency = plugin->getLatencySamples();
    std::cout << plugin->getName() << " " << plugin->getVersion() << ", " << plugin->getBundle().getFullPathName() << "\n"
              << "  settings  " << settings << "\n"
              << "  input     " << input.getFileName() << ": " << describeInputFormat (*reader) << ", "
              << numChannels << " ch (" << layout << "), " << sampleRate << " Hz, " << formatSeconds (seconds)
              << "; peak " << formatDecibels (inputLevel.getPeakDecibels()) << " dBFS, RMS "
              << formatDecibels (inputLevel.getRmsDecibels()) << " dBFS\n"
              << "  output    " << options.output.getFileName() << ": WAV " << (options.floatOutput ? "32-bit float" : "24-bit")
              << ", " << formatSeconds ((double) numOutputSamples / sampleRate) << "; peak "
              << formatDecibels (outputLevel.getPeakDecibels()) << " dBFS, RMS "
              << formatDecibels (outputLevel.getRmsDecibels()) << " dBFS\n"
              << "  latency   " << latency << " samples (" << juce::String (1000.0 * latency / sampleRate, 2) << " ms), "
              << (options.render.compensateLatency ? "compensated" : "kept in the output") << "\n"
              << "  render    " << formatSeconds (renderSeconds) << " in blocks of " << options.render.blockSize
              << ": " << juce::roundToInt (seconds / juce::jmax (1.0e-6, renderSeconds)) << "x real time\n";

    if (! options.floatOutput && outputLevel.numOverFullScale > 0)
        std::cout << "  warning   " << outputLevel.numOverFullScale
                  << " output samples beyond full scale were clipped in 24-bit; --format float32 keeps them\n";
}
