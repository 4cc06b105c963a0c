/*
 * Renders an audio file through the hosted QuilTape plug-in into a WAV, AIFF or FLAC file.
 * renderFile checks the input and output, loads the plug-in at the input's rate times the
 * oversampling factor, applies the preset and then the single settings, and writes into a hidden
 * temporary file. renderStreamOversampled resamples the input up to the plug-in's rate and back
 * through FIFOs around renderStream, which feeds fixed-size blocks, pads the end with silence to
 * flush the plug-in's latency and trims that latency when asked. OutputStage measures the output
 * and quantises it to 16 bits with per-channel seeded TPDF dither. A signal handler only sets a
 * flag, which the render loop polls; an interrupted or failed render leaves the target file as it
 * was.
 */
#include "Render.h"
#include "Resampler.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <unistd.h>

namespace
{
    // Zero until a handled signal arrives, then holds that signal's number; volatile sig_atomic_t
    // so that the handler's write is seen by the render loop that polls it.
    volatile std::sig_atomic_t interruptSignal = 0;

    // Does nothing but store the number, as a signal handler may only safely write such a flag;
    // stopRendersOnInterrupt installs it and interruptRequested reads it.
    extern "C" void requestInterrupt (int signal)
    {
        interruptSignal = signal;
    }

    juce::String formatDecibels (double decibels)
    {
        // -200 dB is the floor LevelMeter passes to gainToDecibels, so a silent signal prints as
        // "-inf" rather than "-200.0".
        return decibels <= -200.0 ? juce::String ("-inf") : juce::String (decibels, 1);
    }

    juce::String formatSeconds (double seconds)
    {
        // Short lengths keep millisecond detail: 2.5 prints as "2.500 s", 75 as "75.0 s".
        return juce::String (seconds, seconds < 10.0 ? 3 : 1) + " s";
    }

    //==============================================================================
    /** A one-line progress bar on stderr, redrawn in place. */
    class ProgressBar
    {
    public:
        // With shouldShow false, update draws nothing, so lastPercent stays -1 and finish prints
        // nothing either.
        ProgressBar (bool shouldShow, double totalSecondsToUse)
            : enabled (shouldShow), totalSeconds (totalSecondsToUse)
        {
        }

        ~ProgressBar()
        {
            // Clears the line even when a render leaves by an exception, so the error message
            // starts on a clean line.
            finish();
        }

        /** Clears the bar's line for what comes next. */
        void finish()
        {
            // Only a bar that was drawn is overwritten: spaces over its width, then back to the
            // start of the line.
            if (lastPercent >= 0)
                std::cerr << '\r' << std::string (78, ' ') << '\r' << std::flush;

            // Reset so that a second call, such as the destructor's after an explicit finish,
            // prints nothing.
            lastPercent = -1;
        }

        void update (double fraction)
        {
            const auto percent = juce::roundToInt (100.0 * fraction);

            // Redraws only when the rounded percentage changes, so a render redraws at most about
            // a hundred times whatever its number of blocks.
            if (! enabled || percent == lastPercent)
                return;

            lastPercent = percent;
            constexpr int width = 40;
            // Integer share of the 40 cells: 37 % fills 37 * 40 / 100 = 14; the limit keeps
            // fractions outside 0 to 1 from overrunning the bar.
            const auto filled = juce::jlimit (0, width, percent * width / 100);

            std::cerr << "\r  [" << std::string ((size_t) filled, '#') << std::string ((size_t) (width - filled), '.')
                      << "] " << juce::String (percent).paddedLeft (' ', 3) << " %  of "
                      << formatSeconds (totalSeconds) << std::flush;
        }

    private:
        const bool enabled;
        const double totalSeconds;
        // -1 means nothing is on screen yet, so the first update always draws.
        int lastPercent = -1;
    };

    //==============================================================================
    int bitsPerSample (SampleFormat format)
    {
        // float32 also maps to 32 bits; with a WAV writer that size is written as IEEE float.
        return format == SampleFormat::int16 ? 16 : format == SampleFormat::int24 ? 24 : 32;
    }

    juce::String describeSampleFormat (SampleFormat format)
    {
        return format == SampleFormat::float32 ? "32-bit float" : juce::String (bitsPerSample (format)) + "-bit";
    }

    /** Opens a file for writing, or throws ToolError with the system's reason. */
    std::unique_ptr<juce::FileOutputStream> openForWriting (const juce::File& file, const juce::File& nameToReport)
    {
        // The stream goes to the hidden temporary file, while nameToReport names the real output
        // so the error means something to the user.
        auto stream = std::make_unique<juce::FileOutputStream> (file);

        if (stream->failedToOpen())
            throw ToolError { "cannot write " + nameToReport.getFullPathName() + ": " + stream->getStatus().getErrorMessage() };

        return stream;
    }

    /** A writer for the output's type, into `file` (a temporary one beside it). */
    std::unique_ptr<juce::AudioFormatWriter> createWriter (const juce::File& file, const juce::File& output, double sampleRate,
                                                           int numChannels, SampleFormat sampleFormat)
    {
        // Throws for an unsupported extension or for float32 outside WAV, before anything is
        // opened.
        auto& format = outputFormatFor (output, sampleFormat);
        auto stream = openForWriting (file, output);

        // WAV writes 32 bits as IEEE float; FLAC at its default compression.
        const auto defaultQuality = juce::jmax (0, format.getQualityOptions().indexOf ("5"));
        // Until the writer exists, the unique_ptr still owns the stream, so a failed writer also
        // closes and frees it.
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels,
                                                                                 bitsPerSample (sampleFormat), {}, defaultQuality));
        if (writer == nullptr)
            throw ToolError { "cannot write " + output.getFullPathName() + " as " + format.getFormatName() + " "
                              + describeSampleFormat (sampleFormat) + ", " + juce::String (numChannels) + " channels, "
                              + juce::String (sampleRate) + " Hz" };

        // Released only on success; keeping it would delete the stream a second time when the
        // writer deletes it.
        stream.release();   // the writer owns it now
        return writer;
    }

    //==============================================================================
    /**
        The last stage of a render: measures what goes out, reduces it to 16 bits
        when asked, with TPDF dither unless that is off, and writes it.

        A 16-bit value k is written as the float (k + 0.5) / 32768, which the
        framework's writers turn into exactly k: they convert floats to 32-bit
        integers and drop the low bits. Each channel's dither comes from a random
        source seeded for that channel, so a render is the same whatever its
        block size, and every render of the same input is the same.
    */
    class OutputStage
    {
    public:
        // One random source per channel, seeded ditherSeed + channel, so channel 1's noise does
        // not depend on how many values channel 0 drew.
        OutputStage (juce::AudioFormatWriter& writerToUse, SampleFormat formatToUse, bool ditherToUse, int numChannels)
            : writer (writerToUse), format (formatToUse), dither (ditherToUse)
        {
            for (int channel = 0; channel < numChannels; ++channel)
                ditherNoise.emplace_back (ditherSeed + channel);
        }

        // Returns the writer's success; the caller accumulates failures and stops the render on
        // the first one.
        bool write (const juce::AudioBuffer<float>& block, int startSample, int numSamples)
        {
            // Measured before quantising, so numOverFullScale counts the samples that the integer
            // conversion will clip.
            level.add (block, startSample, numSamples);
            numWritten += numSamples;

            // 24-bit and float output go to the writer unchanged; only 16 bits is quantised here.
            if (format != SampleFormat::int16)
                return writer.writeFromAudioSampleBuffer (block, startSample, numSamples);

            // Reuses the scratch buffer's allocation; its contents are overwritten below, so they
            // need not be kept or cleared.
            quantised.setSize (block.getNumChannels(), numSamples, false, false, true);

            for (int channel = 0; channel < block.getNumChannels(); ++channel)
            {
                const auto* in = block.getReadPointer (channel, startSample);
                auto* out = quantised.getWritePointer (channel);
                // Indexed by channel, so the block's channel count must not exceed the count given
                // to the constructor.
                auto& noise = ditherNoise[(size_t) channel];

                for (int i = 0; i < numSamples; ++i)
                {
                    // Triangular noise of one step's width either side: the difference of two uniform draws.
                    const auto tpdf = dither ? noise.nextFloat() - noise.nextFloat() : 0.0f;
                    // Scales to 16-bit steps, adds noise within one step either way, rounds and
                    // clamps: 0.5 gives 16384 plus noise, so 16383 to 16385; 1.2 gives 39321.6,
                    // clamped to 32767.
                    const auto step = juce::jlimit (-32768.0, 32767.0, std::round ((double) in[i] * 32768.0 + tpdf));
                    // The half step keeps the value inside step k after the writer drops low bits:
                    // step 16384 becomes 16384.5 / 32768, which is written as 16384.
                    out[i] = (float) ((step + 0.5) / 32768.0);
                }
            }

            return writer.writeFromAudioSampleBuffer (quantised, 0, numSamples);
        }

        // Fixed, so that every render of the same input draws the same dither noise.
        static constexpr juce::int64 ditherSeed = 0x5154'0016;

        // Public so that renderFile can report the output's peak, RMS and clipped count after the
        // render.
        LevelMeter level;
        // Counts sample frames passed to write, which renderFile turns into the output's length in
        // seconds.
        juce::int64 numWritten = 0;

    private:
        juce::AudioFormatWriter& writer;
        const SampleFormat format;
        const bool dither;
        std::vector<juce::Random> ditherNoise;
        // Scratch buffer for the quantised 16-bit block, resized per call without reallocating.
        juce::AudioBuffer<float> quantised;
    };

    //==============================================================================
    /** How many sample frames a WAV or AIFF file really holds when its header
        claims more than the file has (a file cut short while it was written or
        copied); nothing when the header is right or the type has no such header. */
    std::optional<juce::int64> framesActuallyHeld (const juce::File& file, const juce::AudioFormatReader& reader)
    {
        juce::FileInputStream in (file);
        const auto fileSize = file.getSize();
        // Bytes per sample frame as the header describes it: 2 channels at 24 bits give 6; zero
        // leaves the check impossible, so nothing is reported.
        const auto bytesPerFrame = (juce::int64) reader.numChannels * reader.bitsPerSample / 8;

        if (in.failedToOpen() || bytesPerFrame <= 0)
            return {};

        char form[4], kind[4];
        in.read (form, 4);
        // FORM marks AIFF with big-endian sizes, RIFF marks WAV with little-endian; anything else,
        // FLAC for one, returns nothing.
        const bool bigEndian = std::memcmp (form, "FORM", 4) == 0;
        // Skips the form's overall size, which is not trusted here; the form type follows it.
        in.skipNextBytes (4);
        in.read (kind, 4);

        if (! bigEndian && std::memcmp (form, "RIFF", 4) != 0)
            return {};

        const char* dataChunk = bigEndian ? "SSND" : "data";

        while (! in.isExhausted())
        {
            char id[4];
            in.read (id, 4);
            // Read as unsigned 32 bits, so a chunk size above 2 GB does not turn negative.
            const auto size = (juce::int64) (juce::uint32) (bigEndian ? in.readIntBigEndian() : in.readInt());

            if (std::memcmp (id, dataChunk, 4) == 0)
            {
                // AIFF's sound data starts after an offset and a block size.
                const auto start = in.getPosition() + (bigEndian ? 8 : 0);
                // The SSND chunk's size includes those 8 bytes, so the sound data claims 8 fewer.
                const auto claimed = bigEndian ? size - 8 : size;

                // The data fits within the file, so the header is right and no warning is due.
                if (start + claimed <= fileSize)
                    return {};

                // Whole frames in the bytes actually present: a 1,000,044-byte file with data from
                // byte 44 at 6 bytes a frame holds 1,000,000 / 6 = 166,666 frames.
                return juce::jmax ((juce::int64) 0, (fileSize - start) / bytesPerFrame);
            }

            // Chunks are padded to an even length, so a 7-byte chunk takes up 8 bytes.
            in.skipNextBytes (size + (size & 1));
        }

        return {};
    }

    juce::String describeInputFormat (const juce::AudioFormatReader& reader)
    {
        // First word of the reader's format name with its sample size, such as "WAV 24-bit" or,
        // for float data, "WAV 32-bit float".
        return reader.getFormatName().upToFirstOccurrenceOf (" ", false, false) + " "
             + juce::String (reader.bitsPerSample) + "-bit" + (reader.usesFloatingPointData ? " float" : "");
    }
}

//==============================================================================
void LevelMeter::add (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    // Peak, sum of squares and clip count are pooled over all channels, so RMS is the level of
    // every sample together.
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        const auto* samples = buffer.getReadPointer (channel, startSample);

        for (int i = 0; i < numSamples; ++i)
        {
            const auto magnitude = std::abs (samples[i]);
            peak = juce::jmax (peak, magnitude);
            sumOfSquares += (double) samples[i] * (double) samples[i];
            // Counts only magnitudes strictly above 1; a sample of exactly full scale is not
            // clipped.
            numOverFullScale += magnitude > 1.0f ? 1 : 0;
        }
    }

    // Counts every channel's samples, matching what sumOfSquares accumulated, so the RMS divides
    // by the right total.
    numValues += (juce::int64) buffer.getNumChannels() * numSamples;
}

double LevelMeter::getPeakDecibels() const
{
    // The -200 dB floor turns a zero peak into -200, which formatDecibels prints as "-inf".
    return juce::Decibels::gainToDecibels ((double) peak, -200.0);
}

double LevelMeter::getRmsDecibels() const
{
    // A meter that saw nothing reports RMS 0 rather than dividing by zero.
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
    // At least 1, so the loop always advances.
    const auto blockSize = juce::jmax (1, settings.blockSize);
    const auto latency = (juce::int64) plugin.getLatencySamples();

    // Silence after the input pushes its last latency samples out of the delay line.
    const auto numToProcess = numInputSamples + latency;
    // With compensation, the first latency samples (the plug-in's delay) are dropped and the
    // output is exactly as long as the input; without it, input plus latency is kept.
    const auto firstKept = settings.compensateLatency ? latency : 0;

    juce::AudioBuffer<float> block (numChannels, blockSize);
    juce::int64 numWritten = 0;

    // With 1000 input samples, latency 64 and blocks of 256, blocks start at 0, 256, 512, 768 and
    // 1024; the last holds 1064 - 1024 = 40.
    for (juce::int64 position = 0; position < numToProcess; position += blockSize)
    {
        const auto numSamples = (int) juce::jmin ((juce::int64) blockSize, numToProcess - position);
        // In that example the block at 768 takes 232 input samples and its last 24 stay silent;
        // from 1024 on, none.
        const auto numFromInput = (int) juce::jlimit ((juce::int64) 0, (juce::int64) numSamples, numInputSamples - position);

        // Keeps the allocation: the last block is just shorter.
        block.setSize (numChannels, numSamples, false, false, true);
        // Cleared so that what read leaves unfilled is silence, which pushes the plug-in's tail
        // out.
        block.clear();

        if (numFromInput > 0)
            read (block, numFromInput, position);

        // Every block goes through the plug-in, including those whose output is skipped, so its
        // delay line fills.
        plugin.process (block);

        // In the example, the first block skips 64 and writes 192; the blocks together write 1064
        // - 64 = 1000.
        const auto numSkipped = (int) juce::jlimit ((juce::int64) 0, (juce::int64) numSamples, firstKept - position);

        if (numSkipped < numSamples)
        {
            write (block, numSkipped, numSamples - numSkipped);
            numWritten += numSamples - numSkipped;
        }

        // Stops early when the caller says so and returns only what was written so far.
        if (keepGoing != nullptr && ! keepGoing ((double) (position + numSamples) / (double) numToProcess))
            break;
    }

    return numWritten;
}

juce::int64 renderStreamOversampled (HostedPlugin& plugin, juce::int64 numInputSamples, int factor, double sampleRate,
                                     const RenderSettings& settings,
                                     const std::function<void (juce::AudioBuffer<float>&, int, juce::int64)>& read,
                                     const std::function<void (const juce::AudioBuffer<float>&, int, int)>& write,
                                     const std::function<bool (double)>& keepGoing)
{
    // No oversampling: the plug-in runs at the input's rate without any resampling.
    if (factor == 1)
        return renderStream (plugin, numInputSamples, settings, read, write, keepGoing);

    const auto numChannels = plugin.getChannelCount();
    const auto pluginRate = sampleRate * factor;
    // up carries the input to the plug-in's rate and down brings its output back to the input's
    // rate.
    Resampler up (sampleRate, pluginRate, numChannels), down (pluginRate, sampleRate, numChannels);
    // The FIFOs hold resampled frames between calls, since the resamplers yield counts that do not
    // line up with renderStream's blocks.
    AudioFifo upsampled (numChannels), downsampled (numChannels);
    // Shared by reading input chunks and draining output; the two uses never overlap, as each
    // callback finishes with it before returning.
    juce::AudioBuffer<float> chunk (numChannels, settings.blockSize);
    juce::int64 nextInput = 0, numWritten = 0;
    bool inputEnded = false;

    // Drains everything the down resampler has produced so far and passes it on at the input's
    // rate.
    const auto writeReady = [&]
    {
        const auto numReady = downsampled.getNumReady();
        chunk.setSize (numChannels, numReady, false, false, true);
        downsampled.take (chunk, 0, numReady);
        write (chunk, 0, numReady);
        numWritten += numReady;
    };

    // The inner render runs over the input's length times the factor, and also adds and trims the
    // plug-in's latency at the plug-in's rate; its position argument is ignored, as input is read
    // in order through nextInput.
    renderStream (plugin, numInputSamples * factor, settings,
        [&] (juce::AudioBuffer<float>& block, int numSamples, juce::int64)
        {
            // Reads input chunks until enough upsampled frames are ready; once the input is used
            // up, flushes the up resampler's tail once and stops reading.
            while (upsampled.getNumReady() < numSamples && ! inputEnded)
            {
                const auto numToRead = (int) juce::jmin ((juce::int64) settings.blockSize, numInputSamples - nextInput);

                if (numToRead > 0)
                {
                    chunk.setSize (numChannels, numToRead, false, false, true);
                    chunk.clear();
                    read (chunk, numToRead, nextInput);
                    up.process (chunk, 0, numToRead, upsampled);
                    nextInput += numToRead;
                }
                else
                {
                    up.flush (upsampled);
                    inputEnded = true;
                }
            }

            // If fewer frames are ready than asked, the rest of the block stays the silence
            // renderStream cleared it to.
            upsampled.take (block, 0, juce::jmin (numSamples, upsampled.getNumReady()));
        },
        [&] (const juce::AudioBuffer<float>& block, int startSample, int numSamples)
        {
            // Each processed block is brought down to the input's rate at once, and whatever is
            // ready is written.
            down.process (block, startSample, numSamples, downsampled);
            writeReady();
        },
        keepGoing);

    // Runs after the render loop ends, even after an early stop, so the down resampler's held
    // frames are written too.
    down.flush (downsampled);
    writeReady();
    return numWritten;
}

juce::AudioBuffer<float> renderBuffer (HostedPlugin& plugin, const juce::AudioBuffer<float>& input,
                                       double sampleRate, const RenderSettings& settings, int oversample)
{
    // The plug-in runs at the oversampled rate; prepare must come before latency is read below.
    plugin.prepare (sampleRate * oversample, settings.blockSize);

    // Latency is counted at the plug-in's rate, so it is divided back to input frames: 96 samples
    // at 4x adds 24 frames.
    const auto extra = settings.compensateLatency ? 0 : juce::roundToInt ((double) plugin.getLatencySamples() / oversample);
    juce::AudioBuffer<float> output (input.getNumChannels(), input.getNumSamples() + extra);
    output.clear();
    int numWritten = 0;

    renderStreamOversampled (plugin, input.getNumSamples(), oversample, sampleRate, settings,
                             [&] (juce::AudioBuffer<float>& block, int numSamples, juce::int64 position)
                             {
                                 for (int channel = 0; channel < block.getNumChannels(); ++channel)
                                     block.copyFrom (channel, 0, input, channel, (int) position, numSamples);
                             },
                             [&] (const juce::AudioBuffer<float>& block, int startSample, int numSamples)
                             {
                                 // Frames past the output's length are dropped, so the buffer
                                 // never overflows whatever the resamplers produce.
                                 const auto numToKeep = juce::jmin (numSamples, output.getNumSamples() - numWritten);

                                 for (int channel = 0; channel < output.getNumChannels(); ++channel)
                                     output.copyFrom (channel, numWritten, block, channel, startSample, numToKeep);

                                 numWritten += numToKeep;
                             });

    return output;
}

//==============================================================================
juce::Array<juce::File> pluginSearchPath()
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    // Searched in this order, beside the executable first and then the user's and the system's
    // VST3 folders; the first one found wins.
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
        // A VST3 bundle is a folder, so only a directory counts as found.
        if (bundle.isDirectory())
            return bundle;

        places.add (bundle.getFullPathName());
    }

    // Lists every place tried, so the user can see where to install it or what to pass.
    throw ToolError { "QuilTape.vst3 is not installed; looked for " + places.joinIntoString (", ")
                      + "\n(choose the plug-in bundle with --plugin PATH)" };
}

juce::Array<juce::File> presetFolders()
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    // Same order as the plug-in search: beside the executable first, then the user's folder, then
    // the system's.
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
    // A name with a slash or the extension is taken as a path, relative to the working folder
    // unless it is absolute.
    if (nameOrPath.endsWithIgnoreCase (".vstpreset") || nameOrPath.containsChar ('/'))
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (nameOrPath);

        if (! file.existsAsFile())
            throw ToolError { "no preset file " + file.getFullPathName(), ToolError::badRequest };

        return file;
    }

    const auto presets = findPresets();

    // Matched without regard to case or surrounding spaces; the first match in the map's sorted
    // order is used.
    for (const auto& [name, file] : presets)
        if (name.equalsIgnoreCase (nameOrPath.trim()))
            return file;

    juce::StringArray names;

    for (const auto& entry : presets)
        names.add (entry.first.quoted());

    // Lists the installed presets' names so that a mistyped name can be corrected.
    throw ToolError { "no preset called " + nameOrPath.quoted() + "; "
                      + (names.isEmpty() ? juce::String ("no presets are installed")
                                         : "the presets are " + names.joinIntoString (", ")),
                      ToolError::badRequest };
}

std::unique_ptr<HostedPlugin> loadPlugin (const juce::File& bundle, double sampleRate, int blockSize)
{
    juce::String error;
    auto plugin = HostedPlugin::load (bundle, sampleRate, blockSize, error);

    // The message from HostedPlugin::load is kept, with a hint to choose another bundle.
    if (plugin == nullptr)
        throw ToolError { error + "\n(choose the plug-in bundle with --plugin PATH)" };

    return plugin;
}

void applyPresetAndSettings (HostedPlugin& plugin, const FileRenderOptions& options)
{
    // An empty File means no preset was chosen; a preset comes first so that single settings given
    // alongside it override its values.
    if (options.preset != juce::File())
        if (const auto result = plugin.loadPreset (options.preset); result.failed())
            throw ToolError { result.getErrorMessage(), ToolError::badRequest };

    for (const auto& id : options.settings.getAllKeys())
        if (const auto result = plugin.setParameter (id, options.settings[id]); result.failed())
            throw ToolError { result.getErrorMessage(), ToolError::badRequest };
}

void checkOutputPath (const juce::File& output, const juce::File& input, bool overwrite)
{
    // If the output does not exist yet, equivalent reports an error into this and returns false,
    // so a new output passes the first check.
    std::error_code ignored;

    // Compares the files themselves, so other spellings and links of the input's path count too.
    if (input != juce::File() && std::filesystem::equivalent (input.getFullPathName().toStdString(),
                                                              output.getFullPathName().toStdString(), ignored))
        throw ToolError { "the output " + output.getFullPathName() + " is the input file; choose another output",
                          ToolError::badRequest };

    // Each check below fails with a specific reason before any plug-in is loaded or audio is read.
    if (output.isDirectory())
        throw ToolError { "the output " + output.getFullPathName() + " is a folder", ToolError::badRequest };

    if (output.exists() && ! overwrite)
        throw ToolError { output.getFullPathName() + " already exists; add --force to overwrite it",
                          ToolError::badRequest };

    if (! output.getParentDirectory().isDirectory())
        throw ToolError { "cannot write " + output.getFullPathName() + ": its folder does not exist" };

    // Checks the folder, where the temporary file and the final rename both need write access;
    // errno from access gives the system's reason.
    if (::access (output.getParentDirectory().getFullPathName().toRawUTF8(), W_OK) != 0)
        throw ToolError { "cannot write " + output.getFullPathName() + ": " + juce::String (std::strerror (errno)) };
}

//==============================================================================
std::optional<SampleFormat> sampleFormatFromName (const juce::String& name)
{
    // Only these exact lower-case names are accepted; anything else returns an empty optional.
    if (name == "int16")    return SampleFormat::int16;
    if (name == "int24")    return SampleFormat::int24;
    if (name == "float32")  return SampleFormat::float32;
    return {};
}

juce::AudioFormat& outputFormatFor (const juce::File& output, SampleFormat sampleFormat)
{
    // Created once and shared by every call, so the returned reference outlives the writer that
    // uses it.
    static juce::WavAudioFormat wav;
    static juce::AiffAudioFormat aiff;
    static juce::FlacAudioFormat flac;

    // Compared in lower case, so "Take.WAV" and "take.wav" both choose WAV.
    const auto extension = output.getFileExtension().toLowerCase();
    juce::AudioFormat* format = extension == ".wav" ? static_cast<juce::AudioFormat*> (&wav)
                              : extension == ".aif" || extension == ".aiff" ? static_cast<juce::AudioFormat*> (&aiff)
                              : extension == ".flac" ? static_cast<juce::AudioFormat*> (&flac)
                              : nullptr;

    if (format == nullptr)
        throw ToolError { "cannot write " + output.getFileName() + ": the output's extension names its type, "
                          "and this tool writes .wav, .aif or .aiff, and .flac files", ToolError::badRequest };

    // Only WAV holds float samples here; AIFF and FLAC require an integer format.
    if (sampleFormat == SampleFormat::float32 && format != &wav)
        throw ToolError { format->getFormatName().upToFirstOccurrenceOf (" ", false, false)
                          + " files hold integer samples here: choose --format int16 or int24 for " + output.getFileName()
                          + ", or a .wav output for float32", ToolError::badRequest };

    return *format;
}

void writeThroughTemporaryFile (const juce::File& file, const std::function<bool (const juce::File&)>& write)
{
    // Hidden and beside the target, so that the final rename stays within one folder.
    juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);

    // The target is replaced only if the write succeeds and the rename works; otherwise the
    // TemporaryFile's destructor removes the partial file and the target stays as it was.
    if (! write (temporary.getFile()) || ! temporary.overwriteTargetFileWithTemporary())
        throw ToolError { "cannot write " + file.getFullPathName() };
}

void writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, int bits)
{
    writeThroughTemporaryFile (file, [&] (const juce::File& temporary)
    {
        // The writer completes the file's header as it goes out of scope, before the rename.
        auto writer = createWriter (temporary, file, sampleRate, buffer.getNumChannels(),
                                    bits == 32 ? SampleFormat::float32 : bits == 16 ? SampleFormat::int16 : SampleFormat::int24);
        return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    });
}

void stopRendersOnInterrupt()
{
    // After this, interrupt, terminate and hangup no longer end the process; a render stops only
    // when its loop polls interruptRequested.
    for (const auto signal : { SIGINT, SIGTERM, SIGHUP })
        std::signal (signal, requestInterrupt);
}

bool interruptRequested()
{
    return interruptSignal != 0;
}

//==============================================================================
void renderFile (const FileRenderOptions& options, std::ostream& warnings)
{
    const auto& input = options.input;

    // Checked from the most specific reason to the least: a folder, a missing file, an unreadable
    // file, then a file that is not audio.
    if (input.isDirectory())
        throw ToolError { "cannot read " + input.getFullPathName() + ": it is a folder" };

    if (! input.existsAsFile())
        throw ToolError { "cannot read " + input.getFullPathName() + ": no such file" };

    if (juce::FileInputStream stream (input); stream.failedToOpen())
        throw ToolError { "cannot read " + input.getFullPathName() + ": " + stream.getStatus().getErrorMessage() };

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (input));

    // Rejects readers that open but describe no usable audio: no channels, no sample rate or a
    // negative length.
    if (reader == nullptr || reader->numChannels < 1 || reader->sampleRate <= 0.0 || reader->lengthInSamples < 0)
    {
        juce::StringArray formatNames;

        for (const auto* format : formats)
            formatNames.add (format->getFormatName().upToFirstOccurrenceOf (" ", false, false));

        throw ToolError { input.getFullPathName() + " is not an audio file that this tool reads ("
                          + formatNames.joinIntoString (", ") + ")" };
    }

    // Called only for its checks, so a bad extension or format fails before the plug-in is loaded.
    outputFormatFor (options.output, options.sampleFormat);
    checkOutputPath (options.output, input, options.overwrite);

    const auto sampleRate = reader->sampleRate;
    const auto pluginRate = sampleRate * options.oversample;
    const auto numChannels = (int) reader->numChannels;
    const auto numInputSamples = reader->lengthInSamples;

    // For example 48 kHz at --oversample 4 runs the plug-in at 192 kHz; anything above
    // highestPluginRate is refused.
    if (pluginRate > highestPluginRate)
        throw ToolError { "--oversample " + juce::String (options.oversample) + " would run the plug-in at "
                          + juce::String (juce::roundToInt (pluginRate)) + " Hz for " + input.getFileName()
                          + "; it runs at up to " + juce::String (juce::roundToInt (highestPluginRate))
                          + " Hz (its head bump, a filter in single precision, loses its shape above that)",
                          ToolError::badRequest };

    // The render goes on with the header's length; frames the file lacks are read as silence.
    if (const auto held = framesActuallyHeld (input, *reader))
        warnings << "quiltape-render: warning: " << input.getFileName() << " ends after "
                 << formatSeconds ((double) *held / sampleRate) << ", though its header says "
                 << formatSeconds ((double) numInputSamples / sampleRate) << "; the rest renders as silence\n";

    auto plugin = loadPlugin (options.plugin, pluginRate, options.render.blockSize);
    applyPresetAndSettings (*plugin, options);

    // Returns a description of the layout chosen for that many channels, empty when the plug-in
    // takes none.
    const auto layout = plugin->setChannelCount (numChannels);

    if (layout.isEmpty())
        throw ToolError { plugin->getName() + " takes no " + juce::String (numChannels)
                          + "-channel layout through VST3, so " + input.getFileName() + " cannot be rendered" };

    // Everything is checked: from here on the output is written, to a temporary file first.
    juce::TemporaryFile temporary (options.output, juce::TemporaryFile::useHiddenFile);
    // The writer and its stream write to the hidden temporary file; the target is touched only at
    // the end.
    auto writer = createWriter (temporary.getFile(), options.output, sampleRate, numChannels, options.sampleFormat);
    OutputStage output (*writer, options.sampleFormat, options.dither, numChannels);

    const auto seconds = (double) numInputSamples / sampleRate;
    // The bar shows only for renders longer than 5 seconds, when not quiet and when stderr is a
    // terminal.
    ProgressBar progress (! options.quiet && isatty (STDERR_FILENO) && seconds > 5.0, seconds);
    LevelMeter inputLevel;
    bool writeFailed = false;

    // Prepared after the preset, settings and channel count are in place, so processing starts
    // from them.
    plugin->prepare (pluginRate, options.render.blockSize);
    const auto settings = plugin->describeSettings();
    const auto startTime = juce::Time::getMillisecondCounterHiRes();

    const auto readInput = [&] (juce::AudioBuffer<float>& block, int numSamples, juce::int64 position)
    {
        reader->read (&block, 0, numSamples, position, true, true);
        // renderStreamOversampled calls this with chunks at the input's rate, so the input is
        // measured before any resampling.
        inputLevel.add (block, 0, numSamples);
    };

    const auto writeOutput = [&] (const juce::AudioBuffer<float>& block, int startSample, int numSamples)
    {
        // Once set, the flag stays set, and keepGoing then stops the render.
        writeFailed |= ! output.write (block, startSample, numSamples);
    };

    const auto keepGoing = [&] (double fractionDone)
    {
        progress.update (fractionDone);
        // Ends the render at the next block boundary after an interrupt or a failed write.
        return ! interruptRequested() && ! writeFailed;
    };

    renderStreamOversampled (*plugin, numInputSamples, options.oversample, sampleRate, options.render,
                             readInput, writeOutput, keepGoing);

    const auto renderSeconds = (juce::Time::getMillisecondCounterHiRes() - startTime) / 1000.0;
    // Clears the bar before anything else is printed to the terminal.
    progress.finish();
    writer.reset();     // completes the file's header

    // Thrown before the rename, so the target is left as it was and the temporary file is removed.
    if (interruptRequested())
        throw ToolError { "interrupted; nothing written", ToolError::interrupted };

    if (writeFailed || ! temporary.overwriteTargetFileWithTemporary())
        throw ToolError { "cannot write " + options.output.getFullPathName() };

    if (options.quiet)
        return;

    // Read after preparing, at the plug-in's rate, which is why the milliseconds below divide by
    // pluginRate.
    const auto latency = plugin->getLatencySamples();
    const auto outputType = outputFormatFor (options.output, options.sampleFormat).getFormatName().upToFirstOccurrenceOf (" ", false, false);
    // The dither note applies only to 16-bit output, the one format OutputStage quantises.
    const auto dithered = options.sampleFormat == SampleFormat::int16 ? (options.dither ? ", TPDF dither" : ", no dither") : "";

    std::cout << plugin->getName() << " " << plugin->getVersion() << ", " << plugin->getBundle().getFullPathName() << "\n"
              << "  settings  " << settings << "\n"
              << "  input     " << input.getFileName() << ": " << describeInputFormat (*reader) << ", "
              << numChannels << " ch (" << layout << "), " << sampleRate << " Hz, " << formatSeconds (seconds)
              << "; peak " << formatDecibels (inputLevel.getPeakDecibels()) << " dBFS, RMS "
              << formatDecibels (inputLevel.getRmsDecibels()) << " dBFS\n"
              << "  output    " << options.output.getFileName() << ": " << outputType << " "
              << describeSampleFormat (options.sampleFormat) << dithered << ", "
              << formatSeconds ((double) output.numWritten / sampleRate) << "; peak "
              << formatDecibels (output.level.getPeakDecibels()) << " dBFS, RMS "
              << formatDecibels (output.level.getRmsDecibels()) << " dBFS\n"
              << "  latency   " << latency << " samples (" << juce::String (1000.0 * latency / pluginRate, 2) << " ms), "
              << (options.render.compensateLatency ? "compensated" : "kept in the output") << "\n"
              << "  render    " << formatSeconds (renderSeconds) << " in blocks of " << options.render.blockSize;

    if (options.oversample > 1)
        std::cout << ", oversampled " << options.oversample << "x (the plug-in at " << juce::roundToInt (pluginRate) << " Hz)";

    // Input length over render time: 60 seconds rendered in 2 gives 30x; the lower limit on time
    // avoids dividing by zero.
    std::cout << ": " << juce::roundToInt (seconds / juce::jmax (1.0e-6, renderSeconds)) << "x real time\n";

    // Integer output cannot hold values beyond full scale, so samples counted over 1.0 were
    // clipped; float32 output keeps them as they are.
    if (options.sampleFormat != SampleFormat::float32 && output.level.numOverFullScale > 0)
        std::cout << "  warning   " << output.level.numOverFullScale << " output samples beyond full scale were clipped in "
                  << describeSampleFormat (options.sampleFormat) << "; --format float32 (WAV) keeps them\n";
}
