// The renderer's float output is the plug-in's output: a file rendered by
// quiltape-render equals, bit for bit, what the plug-in gives when a host
// drives it directly through the VST3 interface, beyond full scale too.

#include "Vst3TestHost.h"
#include "../support/RunCommand.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstring>

namespace
{
    // Used both for writing the input file and for the host's processing.
    constexpr double sampleRate = 48000.0;
    // The host's block size, which also sets how renderThroughVst3 splits the input.
    constexpr int blockSize = 512;

    // An unreadable file gives an empty buffer, so the size assertions that follow fail instead of
    // crashing.
    juce::AudioBuffer<float> readWav (const juce::File& file)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (file.createInputStream().release(), true));

        if (reader == nullptr)
            return {};

        juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
        // The two trailing flags read both the left and the right channel.
        reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
        return buffer;
    }

    bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, int bitsPerSample)
    {
        // Deleted first so the new stream starts on an empty file rather than after old contents.
        file.deleteFile();
        auto stream = file.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (stream.get(), sampleRate,
                                                                                                 (unsigned int) buffer.getNumChannels(),
                                                                                                 bitsPerSample, {}, 0));
        if (writer == nullptr)
            return false;

        // The writer owns the stream only once it has been made; on failure the unique_ptr still
        // deletes it.
        stream.release();
        return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }

    /** The plug-in driven directly, as the renderer drives it: hiss off, the
        input then a latency of silence, the first latency of output dropped
        when compensating. */
    juce::AudioBuffer<float> renderThroughVst3 (const juce::AudioBuffer<float>& input, bool compensateLatency)
    {
        Vst3TestHost host { bundleUnderTest() };
        Vst3Plugin plugin { host };
        Vst3Processing processing { plugin, sampleRate, blockSize };
        const auto latency = (int) plugin.getAudioProcessor().getLatencySamples();
        // Looked up by its name, then set to 0 to match the renderer's --set hiss=0.
        const auto hiss = plugin.findParameter ("Hiss");

        // Extra silence flushes the delayed tail. For 30000 input samples and a latency of L,
        // 30000 + L samples are processed, and compensating drops the first L, leaving 30000.
        const int numToProcess = input.getNumSamples() + latency;
        const int skipped = compensateLatency ? latency : 0;
        juce::AudioBuffer<float> output (2, numToProcess - skipped);

        for (int start = 0; start < numToProcess; start += blockSize)
        {
            const int numSamples = std::min (blockSize, numToProcess - start);
            // Zero-filled, so once the input ends the block carries silence.
            AudioChannels block (2, std::vector<float> ((size_t) numSamples));

            for (size_t channel = 0; channel < 2; ++channel)
                for (int i = 0; i < numSamples && start + i < input.getNumSamples(); ++i)
                    block[channel][(size_t) i] = input.getSample ((int) channel, start + i);

            // The hiss change goes with the first block only; the parameter keeps that value for
            // the blocks after it.
            const auto processed = processing.process (block, start == 0 ? std::vector<ParameterChange> { { hiss, 0.0 } }
                                                                          : std::vector<ParameterChange> {});

            for (size_t channel = 0; channel < 2; ++channel)
                for (int i = 0; i < numSamples; ++i)
                    if (start + i >= skipped)
                        output.setSample ((int) channel, start + i - skipped, processed[channel][(size_t) i]);
        }

        return output;
    }

    // The parameter tells whether the renderer keeps the latency; the folder is made in SetUp and
    // removed in TearDown.
    class RenderExactness : public ::testing::TestWithParam<bool>
    {
    protected:
        juce::ScopedJuceInitialiser_GUI juceRuntime;
        juce::TemporaryFile folder;

        void SetUp() override   { ASSERT_TRUE (folder.getFile().createDirectory()); }
        void TearDown() override  { folder.getFile().deleteRecursively(); }
    };
}

TEST_P (RenderExactness, Float32OutputIsThePluginsOutputBitForBit)
{
    const bool keepLatency = GetParam();

    // A loud chord with a little noise, in 24 bits: the tape's gain takes it
    // well past full scale.
    juce::AudioBuffer<float> loud (2, 30000);
    // Seeded, so each run uses the same input.
    juce::Random random (3);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < loud.getNumSamples(); ++i)
            loud.setSample (channel, i, 0.45f * std::sin (0.021f * (float) i * (float) (channel + 1))
                                        + 0.35f * std::sin (0.0037f * (float) i) + 0.05f * (random.nextFloat() - 0.5f));

    const auto inputFile = folder.getFile().getChildFile ("input.wav");
    const auto outputFile = folder.getFile().getChildFile ("output.wav");
    ASSERT_TRUE (writeWav (inputFile, loud, 24));

    // Exactly the samples the renderer reads from the file.
    const auto input = readWav (inputFile);
    // The fixture is compared with the samples read back, because the 24-bit file is quantised.
    ASSERT_EQ (input.getNumSamples(), loud.getNumSamples());

    using testsupport::quoted;
    const auto run = testsupport::runCommand (quoted (juce::File (QUILTAPE_RENDER_TOOL)) + " " + quoted (inputFile) + " "
                                              + quoted (outputFile) + " --set hiss=0 --format float32 --quiet --plugin "
                                              + quoted (juce::File (bundleUnderTest())) + (keepLatency ? " --keep-latency" : ""));
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto rendered = readWav (outputFile);
    // Compensated exactly when the tool was not given --keep-latency.
    const auto expected = renderThroughVst3 (input, ! keepLatency);

    ASSERT_EQ (rendered.getNumChannels(), 2);
    ASSERT_EQ (rendered.getNumSamples(), expected.getNumSamples());
    // Past full scale, so a clip or clamp anywhere in the render would show as a difference.
    EXPECT_GT (expected.getMagnitude (0, expected.getNumSamples()), 1.2f) << "the fixture must go past full scale";

    int numDiffering = 0;

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < expected.getNumSamples(); ++i)
            numDiffering += std::memcmp (rendered.getReadPointer (channel, i), expected.getReadPointer (channel, i), sizeof (float)) != 0;

    EXPECT_EQ (numDiffering, 0) << "of " << 2 * expected.getNumSamples() << " samples";
}

// false runs the compensated render, true the one keeping the latency; the lambda names each
// instance after it.
INSTANTIATE_TEST_SUITE_P (Latency, RenderExactness, ::testing::Values (false, true),
                          [] (const ::testing::TestParamInfo<bool>& keep) { return keep.param ? "KeepingLatency" : "Compensated"; });
