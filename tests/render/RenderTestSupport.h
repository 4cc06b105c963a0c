/*
 * Helpers for the renderer's tests. They launch the command-line tool as a child process and
 * collect its exit code and output. They write test signals as WAV, AIFF or FLAC files for it to
 * read, and read its results back as float buffers. They then inspect those buffers by peak
 * search, folder snapshot and CSV parsing. RenderTool is the gtest fixture the tests derive from:
 * SetUp makes a fresh temporary folder, tests name their files inside it through path(), and
 * TearDown deletes it with everything in it.
 */
#pragma once

// What the renderer's tests share: running the tool, writing and reading the
// audio files it takes and makes, and a folder of each test's own.

#include "Analysis.h"
#include "HostedPlugin.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include <functional>
#include <map>

namespace rendertest
{
    // A default ToolRun, exit code -1 with empty output, is what runProgram returns when the
    // process could not be started.
    struct ToolRun
    {
        int exitCode = -1;
        juce::String output;    // stdout and stderr
    };

    inline ToolRun runProgram (const juce::StringArray& commandLine)
    {
        juce::ChildProcess process;

        if (! process.start (commandLine))
            return {};

        ToolRun run;
        // The output is read to its end first; the wait then lasts at most two minutes, and the
        // exit code is read even if it ran out.
        run.output = process.readAllProcessOutput();
        process.waitForProcessToFinish (120000);
        run.exitCode = (int) process.getExitCode();
        return run;
    }

    inline ToolRun runTool (juce::StringArray arguments)
    {
        arguments.insert (0, QUILTAPE_RENDER_TOOL);
        return runProgram (arguments);
    }

    /** Writes WAV as 32-bit float, AIFF and FLAC as 24-bit, by the file's extension. */
    inline void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        // The format is picked from the extension; an unknown one fails the test, and gtest's
        // ASSERT returns from this void function at once.
        auto* format = formats.findFormatForFileExtension (file.getFileExtension());
        ASSERT_NE (format, nullptr);

        // JUCE's file output stream appends to an existing file, so any old file is removed first.
        file.deleteFile();
        std::unique_ptr<juce::OutputStream> stream (file.createOutputStream());
        std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), sampleRate,
                                                                                  (unsigned int) buffer.getNumChannels(),
                                                                                  file.hasFileExtension ("wav") ? 32 : 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        // Once created, the writer owns the stream, so the unique_ptr gives it up; if creation
        // failed, the ASSERT above returned first and the unique_ptr deleted the stream.
        stream.release();
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()));
    }

    // A file that could not be read leaves sampleRate at 0 and the buffer empty.
    struct Audio
    {
        juce::AudioBuffer<float> buffer;
        double sampleRate = 0.0;
        int bitsPerSample = 0;
        bool isFloat = false;
    };

    /** Reads a WAV, AIFF or FLAC file, by its contents. */
    inline Audio readAudio (const juce::File& file)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        Audio audio;

        // createReaderFor tries each registered format on the file's contents; null leaves audio
        // at its defaults.
        if (std::unique_ptr<juce::AudioFormatReader> reader { formats.createReaderFor (file) })
        {
            audio.buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
            reader->read (&audio.buffer, 0, audio.buffer.getNumSamples(), 0, true, true);
            audio.sampleRate = reader->sampleRate;
            audio.bitsPerSample = (int) reader->bitsPerSample;
            audio.isFloat = reader->usesFloatingPointData;
        }

        return audio;
    }

    inline Audio readWav (const juce::File& file)   { return readAudio (file); }

    inline juce::AudioBuffer<float> makeClick (int numChannels, int length, int position)
    {
        juce::AudioBuffer<float> buffer (numChannels, length);
        buffer.clear();

        for (int channel = 0; channel < numChannels; ++channel)
            buffer.setSample (channel, position, 0.5f);

        return buffer;
    }

    inline juce::AudioBuffer<float> makeSine (double frequency, float amplitude, double sampleRate, int length)
    {
        juce::AudioBuffer<float> buffer (2, length);

        for (int i = 0; i < length; ++i)
            for (int channel = 0; channel < 2; ++channel)
                buffer.setSample (channel, i, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate));

        return buffer;
    }

    // On a tie max_element keeps the earliest index, and an empty buffer gives 0.
    inline int indexOfPeak (const juce::AudioBuffer<float>& buffer, int channel)
    {
        const auto* samples = buffer.getReadPointer (channel);
        return (int) std::distance (samples, std::max_element (samples, samples + buffer.getNumSamples(),
                                                               [] (float a, float b) { return std::abs (a) < std::abs (b); }));
    }

    /** Every file in a folder, hidden ones included, with its contents. */
    inline std::map<juce::String, juce::MemoryBlock> snapshot (const juce::File& folder)
    {
        std::map<juce::String, juce::MemoryBlock> files;

        // Only the folder's own files, not subfolders; keyed by name, so two snapshots are equal
        // only when the same names hold the same bytes.
        for (const auto& file : folder.findChildFiles (juce::File::findFiles, false))
        {
            juce::MemoryBlock contents;
            file.loadFileAsData (contents);
            files[file.getFileName()] = contents;
        }

        return files;
    }

    // Splits the rows after the header into columns: "f,a\n20,1\n30,3" gives {20, 30} and {1, 3}.
    // A field that is not a number becomes 0, and the column count follows each row's field count.
    inline std::vector<std::vector<double>> readCsvColumns (const juce::File& file)
    {
        std::vector<std::vector<double>> columns;
        juce::StringArray lines;
        lines.addLines (file.loadFileAsString().trim());
        lines.remove (0);   // the header

        for (const auto& line : lines)
        {
            const auto fields = juce::StringArray::fromTokens (line, ",", "");
            columns.resize ((size_t) fields.size());

            for (int i = 0; i < fields.size(); ++i)
                columns[(size_t) i].push_back (fields[i].getDoubleValue());
        }

        return columns;
    }

    // Returns the x of the largest y among points with from <= x <= to; the first wins a tie, and
    // with no point in range the result is 0. y must be at least as long as x.
    inline double argMaxWithin (const std::vector<double>& x, const std::vector<double>& y, double from, double to)
    {
        auto best = -1.0e300, bestX = 0.0;

        for (size_t i = 0; i < x.size(); ++i)
            if (x[i] >= from && x[i] <= to && y[i] > best)
                std::tie (best, bestX) = std::tie (y[i], x[i]);

        return bestX;
    }
}

//==============================================================================
using namespace rendertest;

class RenderTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // ctest runs the tests in parallel processes: each needs a folder of its own.
        auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                           .getChildFile ("quiltape-render-test-XXXXXX").getFullPathName().toStdString();
        // mkdtemp replaces the trailing XXXXXX in place and creates the folder, so pattern then
        // holds the folder's real path.
        ASSERT_NE (mkdtemp (pattern.data()), nullptr);
        folder = juce::File (pattern);
    }

    void TearDown() override
    {
        folder.deleteRecursively();
    }

    juce::String path (const char* name) const
    {
        return folder.getChildFile (name).getFullPathName();
    }

    juce::File folder;
};

