// The tape chain: delay, modulation, hiss, channels, level, gains, latency.

#include "TapeTestSupport.h"

using namespace tapetest;

namespace
{
    class DspChain : public TapeTest {};

    /** A processor prepared at the rate, with wow and hiss off unless asked. */
    struct Tape
    {
        explicit Tape (double sampleRate, float wow = 0.0f, float hiss = 0.0f)
        {
            setParameter (processor, "wow", wow);
            setParameter (processor, "hiss", hiss);
            processor.prepareToPlay (sampleRate, 512);
        }

        QuilTapeProcessor processor;
    };

    /** The recording half of the chain run by the reference over a whole input
        with fixed settings: the signal that enters each delay line. */
    std::array<std::vector<float>, 2> recorded (const juce::AudioBuffer<float>& input, double sampleRate,
                                                const TapeSettings& settings)
    {
        TapeReference reference (sampleRate);
        std::array<std::vector<float>, 2> lines;

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < input.getNumSamples(); ++i)
                lines[(size_t) channel].push_back (reference.record (channel, input.getSample (channel, i), settings));

        return lines;
    }

    juce::AudioBuffer<float> firstChannels (const juce::AudioBuffer<float>& source, int numChannels)
    {
        juce::AudioBuffer<float> part (numChannels, source.getNumSamples());

        for (int channel = 0; channel < numChannels; ++channel)
            part.copyFrom (channel, 0, source, channel, 0, source.getNumSamples());

        return part;
    }

    float sampleBefore (const std::vector<float>& line, int index, int delay)
    {
        return index >= delay ? line[(size_t) (index - delay)] : 0.0f;
    }
}

//==============================================================================
// Without wow the read head sits a whole 288 samples behind at 48 kHz.
TEST_F (DspChain, WithoutWowEachOutputIsTheRecordedSample288Earlier)
{
    Tape tape (48000.0);
    setParameter (tape.processor, "output", -6.0f);
    const auto input = makeSignal (2, 3000);
    const auto output = render (tape.processor, input, { 512, 1, 100, 37 });

    const auto settings = TapeSettings::readFrom (tape.processor);
    const auto lines = recorded (input, 48000.0, settings);
    const float outputGain = juce::Decibels::decibelsToGain (settings.outputDb);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < output.getNumSamples(); ++i)
            ASSERT_EQ (output.getSample (channel, i), sampleBefore (lines[(size_t) channel], i, 288) * outputGain)
                << "channel " << channel << " sample " << i;

    EXPECT_EQ (tape.processor.getLatencySamples(), 288);
}

// 0.006 x 44100 = 264.6: each output is 60 % of the sample 265 back and 40 %
// of the one 264 back, while the reported latency rounds to 265.
TEST_F (DspChain, At44100TheDelayLiesSixTenthsOfTheWayFrom264To265)
{
    Tape tape (44100.0);
    const auto input = makeSignal (2, 3000);
    const auto output = render (tape.processor, input, { 512 });
    const auto lines = recorded (input, 44100.0, TapeSettings::readFrom (tape.processor));

    for (int channel = 0; channel < 2; ++channel)
    {
        const auto& line = lines[(size_t) channel];

        for (int i = 0; i < output.getNumSamples(); ++i)
        {
            // Up to 0.0003 of the step: the position is a float up to 4096.
            const float older = sampleBefore (line, i, 265), newer = sampleBefore (line, i, 264);
            ASSERT_NEAR (output.getSample (channel, i), 0.6f * older + 0.4f * newer, 3.0e-4f * std::abs (newer - older) + 1.0e-7f)
                << "channel " << channel << " sample " << i;
        }
    }

    EXPECT_EQ (tape.processor.getLatencySamples(), 265);
}

// At 48000.0167 Hz the base delay is 288.00009 samples as a float. When the
// write position is 288 the read position is -0.00009, and adding the line's
// 2408 samples rounds up to exactly 2408: the read takes slot 0 whole.
TEST_F (DspChain, ReadPositionRoundingUpToTheLineLengthReadsSlotZero)
{
    constexpr double sampleRate = 48000.0167;
    Tape tape (sampleRate);
    ASSERT_EQ ((float) (0.006 * sampleRate), 288.00009155f);
    ASSERT_EQ (tape.processor.delayBuffers[0].size(), 2408u);

    const auto input = makeSignal (2, 400);
    const auto output = render (tape.processor, input, { 400 });
    const auto lines = recorded (input, sampleRate, TapeSettings::readFrom (tape.processor));

    for (int channel = 0; channel < 2; ++channel)
    {
        EXPECT_EQ (output.getSample (channel, 288), lines[(size_t) channel][0]);
        EXPECT_NE (output.getSample (channel, 289), lines[(size_t) channel][1]) << "elsewhere the read interpolates";
    }
}

TEST_F (DspChain, LatencyIsSixMillisecondsRoundedAndTailIsSixtyMilliseconds)
{
    for (auto [sampleRate, latency] : { std::pair { 44100.0, 265 }, { 48000.0, 288 }, { 96000.0, 576 } })
    {
        QuilTapeProcessor processor;
        processor.prepareToPlay (sampleRate, 512);
        EXPECT_EQ (processor.getLatencySamples(), latency) << sampleRate;
        EXPECT_EQ (processor.getTailLengthSeconds(), 0.06);
    }
}

// A block's gains apply to that whole block: the output gain at once, the input
// gain to what is recorded (and so heard one delay later).
TEST_F (DspChain, GainChangesApplyAsStepsAtBlockBoundaries)
{
    Tape tape (48000.0);
    const auto input = makeSignal (2, 1024);
    juce::MidiBuffer midi;
    TapeReference reference (48000.0);
    std::array<std::vector<float>, 2> lines;

    const std::array<std::pair<float, float>, 2> gains { { { 0.0f, 0.0f }, { -12.0f, 6.0f } } };

    for (size_t block = 0; block < gains.size(); ++block)
    {
        setParameter (tape.processor, "input", gains[block].first);
        setParameter (tape.processor, "output", gains[block].second);
        const auto settings = TapeSettings::readFrom (tape.processor);
        const int start = (int) block * 512;

        auto buffer = slice (input, start, 512);
        tape.processor.processBlock (buffer, midi);

        for (int channel = 0; channel < 2; ++channel)
        {
            auto& line = lines[(size_t) channel];

            for (int i = 0; i < 512; ++i)
                line.push_back (reference.record (channel, input.getSample (channel, start + i), settings));

            const float outputGain = juce::Decibels::decibelsToGain (settings.outputDb);

            for (int i = 0; i < 512; ++i)
                ASSERT_EQ (buffer.getSample (channel, i), sampleBefore (line, start + i, 288) * outputGain)
                    << "block " << block << " channel " << channel << " sample " << i;
        }
    }
}

//==============================================================================
TEST_F (DspChain, SilenceWithoutHissStaysExactlySilent)
{
    Tape tape (48000.0, 1.0f);
    juce::AudioBuffer<float> silence (2, 4096);
    silence.clear();
    const auto output = render (tape.processor, silence, { 512 });

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < output.getNumSamples(); ++i)
            ASSERT_EQ (output.getSample (channel, i), 0.0f);

    EXPECT_EQ (tape.processor.outputLevel.load(), 0.0f);
}

// Channel 0 takes the block's first N draws of the one random source and
// channel 1 the next N; each draw becomes noise between -0.00024 and 0.00024.
TEST_F (DspChain, FullHissOnSilenceIsUniformNoiseDrawnChannelAfterChannel)
{
    Tape tape (48000.0, 0.25f, 1.0f);
    tape.processor.hissRandom.setSeed (2024);
    juce::Random draws (2024);

    juce::AudioBuffer<float> buffer (2, 4096);
    buffer.clear();
    juce::MidiBuffer midi;
    tape.processor.processBlock (buffer, midi);

    for (int channel = 0; channel < 2; ++channel)
    {
        auto range = buffer.findMinMax (channel, 0, buffer.getNumSamples());
        EXPECT_GE (range.getStart(), -0.00024f);
        EXPECT_LE (range.getEnd(), 0.00024f);
        EXPECT_LT (range.getStart(), -0.00023f);
        EXPECT_GT (range.getEnd(), 0.00023f);

        for (int i = 0; i < buffer.getNumSamples(); ++i)
            ASSERT_EQ (buffer.getSample (channel, i), (2.0f * draws.nextFloat() - 1.0f) * 0.00024f);
    }

    EXPECT_NE (0, std::memcmp (buffer.getReadPointer (0), buffer.getReadPointer (1), sizeof (float) * 4096));
}

TEST_F (DspChain, BothChannelsGetTheSameWowAndFlutter)
{
    Tape tape (48000.0, 1.0f);
    auto input = makeSignal (2, 4096);
    input.copyFrom (1, 0, input, 0, 0, input.getNumSamples());

    const auto output = render (tape.processor, input, { 512, 300 });

    for (int i = 0; i < output.getNumSamples(); ++i)
        ASSERT_EQ (output.getSample (0, i), output.getSample (1, i)) << i;

    Tape steady (48000.0);
    const auto unmodulated = render (steady.processor, input, { 512 });
    EXPECT_NE (0, std::memcmp (output.getReadPointer (0), unmodulated.getReadPointer (0), sizeof (float) * 4096));
}

// The phases advance once per sample of the block, however many channels
// there are, and keep growing across blocks.
TEST_F (DspChain, PhasesAdvanceOncePerSampleInMonoStereoAndSixChannels)
{
    double wow = 0.0, flutter = 0.0;

    for (int i = 0; i < 3 * 4096; ++i)
    {
        wow += 5.654866776461628 / 48000.0;
        flutter += 46.49557127312894 / 48000.0;
    }

    for (int numChannels : { 1, 2, 6 })
    {
        Tape tape (48000.0, 0.25f);
        render (tape.processor, makeSignal (numChannels, 3 * 4096), { 4096 });
        EXPECT_EQ (tape.processor.wowPhase, wow) << numChannels;
        EXPECT_EQ (tape.processor.flutterPhase, flutter) << numChannels;
        EXPECT_GT (tape.processor.flutterPhase, juce::MathConstants<double>::twoPi);
    }
}

// Mono runs channel 0 exactly as stereo does; from the third channel on the
// buffer passes untouched, though it counts in the level.
TEST_F (DspChain, MonoAndSixChannelBuffersProcessOnlyTheFirstTwoChannels)
{
    const auto input = makeSignal (6, 2048);

    Tape stereo (48000.0, 0.25f);
    const auto stereoOut = render (stereo.processor, firstChannels (input, 2), { 512 });

    Tape mono (48000.0, 0.25f);
    const auto monoOut = render (mono.processor, firstChannels (input, 1), { 512 });

    Tape six (48000.0, 0.25f);
    const auto sixOut = render (six.processor, input, { 512 });

    for (int i = 0; i < 2048; ++i)
    {
        ASSERT_EQ (monoOut.getSample (0, i), stereoOut.getSample (0, i)) << i;
        ASSERT_EQ (sixOut.getSample (0, i), stereoOut.getSample (0, i)) << i;
        ASSERT_EQ (sixOut.getSample (1, i), stereoOut.getSample (1, i)) << i;
    }

    for (int channel = 2; channel < 6; ++channel)
        EXPECT_EQ (0, std::memcmp (sixOut.getReadPointer (channel), input.getReadPointer (channel), sizeof (float) * 2048));

    double sumOfSquares = 0.0;

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 2048 - 512; i < 2048; ++i)
            sumOfSquares += juce::square ((double) sixOut.getSample (channel, i));

    const double expected = std::sqrt (sumOfSquares / (6.0 * 512.0));
    EXPECT_GT (expected, 0.01);
    EXPECT_NEAR (six.processor.outputLevel.load(), expected, expected * 1.0e-5);
}

// Half-scale samples of either sign in both channels read 0.5: linear RMS.
TEST_F (DspChain, OutputLevelIsTheLinearRmsOfTheBlock)
{
    Tape tape (48000.0);

    for (auto& line : tape.processor.delayBuffers)
        for (size_t i = 0; i < line.size(); ++i)
            line[i] = (i % 3 == 0) ? -0.5f : 0.5f;

    juce::AudioBuffer<float> buffer (2, 256);   // shorter than the delay: every read hits the filled line
    buffer.clear();
    juce::MidiBuffer midi;
    tape.processor.processBlock (buffer, midi);

    EXPECT_EQ (std::abs (buffer.getSample (1, 100)), 0.5f);
    EXPECT_EQ (tape.processor.outputLevel.load(), 0.5f);
}

TEST_F (DspChain, EmptyBlocksChangeNothingAndReadZero)
{
    for (auto [numChannels, numSamples] : { std::pair { 2, 0 }, { 0, 512 } })
    {
        Tape touched (48000.0, 0.25f, 0.15f), untouched (48000.0, 0.25f, 0.15f);
        touched.processor.hissRandom.setSeed (5);
        untouched.processor.hissRandom.setSeed (5);
        const auto first = makeSignal (2, 512);
        render (touched.processor, first, { 512 });
        render (untouched.processor, first, { 512 });
        ASSERT_GT (touched.processor.outputLevel.load(), 0.0f);

        juce::AudioBuffer<float> empty (numChannels, numSamples);
        juce::MidiBuffer midi;
        touched.processor.processBlock (empty, midi);
        EXPECT_EQ (touched.processor.outputLevel.load(), 0.0f);

        // Delay lines, filters, phases and noise all carry on as if nothing came.
        const auto second = makeSignal (2, 1024, 0.5f, 9);
        const auto a = render (touched.processor, second, { 512 });
        const auto b = render (untouched.processor, second, { 512 });

        for (int channel = 0; channel < 2; ++channel)
            EXPECT_EQ (0, std::memcmp (a.getReadPointer (channel), b.getReadPointer (channel), sizeof (float) * 1024))
                << numChannels << " x " << numSamples;
    }
}

// The drive's normaliser brings a saturator argument of 0.75 out as 1 whatever
// the drive. A steady input that the pre-emphasis settles at 0.75 must come out
// where the other three filters settle for a steady 1. (Single-precision
// filters settle a little off their nominal unity gain, so both levels are
// found by running the processor's own designs; at 8 kHz the 95 Hz bump
// settles to a few parts in 10 million, where at 48 kHz the 50 Hz one
// wanders by 0.3 %.)
TEST_F (DspChain, DriveNormaliserMapsThreeQuartersToUnity)
{
    constexpr int settleSamples = 48000;

    auto settle = [] (float level, auto... stages)
    {
        std::array<juce::dsp::IIR::Filter<float>, sizeof... (stages)> filters { juce::dsp::IIR::Filter<float> (stages)... };
        float out = 0.0f;

        for (int i = 0; i < settleSamples; ++i)
        {
            out = level;

            for (auto& filter : filters)
                out = filter.processSample (out);
        }

        return out;
    };

    for (float drive : { 0.0f, 4.0f, 10.0f })
    {
        QuilTapeProcessor processor;
        setParameter (processor, "wow", 0.0f);
        setParameter (processor, "hiss", 0.0f);
        setParameter (processor, "speed", 0.0f);
        setParameter (processor, "drive", drive);
        processor.prepareToPlay (8000.0, 512);
        const auto& p = processor;

        const float steadyInput = 0.75f / settle (1.0f, p.preEmphasis[0].coefficients);
        const float expected = settle (1.0f, p.deEmphasis[0].coefficients, p.headBump[0].coefficients, p.lowPass[0].coefficients);

        juce::AudioBuffer<float> steady (2, settleSamples);
        std::fill_n (steady.getWritePointer (0), settleSamples, steadyInput);
        std::fill_n (steady.getWritePointer (1), settleSamples, steadyInput);

        const auto output = render (processor, steady, { 512 });
        EXPECT_NEAR (output.getSample (0, settleSamples - 1), expected, 2.0e-6f) << drive;
        EXPECT_NEAR (output.getSample (1, settleSamples - 1), expected, 2.0e-6f) << drive;
    }
}

// The framework always prepares first; should a host not, the audio passes
// as it came and the meter reads 0.
TEST_F (DspChain, ProcessingBeforeAnyPrepareLeavesTheBufferAlone)
{
    QuilTapeProcessor processor;
    processor.outputLevel = 0.3f;
    const auto input = makeSignal (2, 512);
    auto buffer = input;
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);

    for (int channel = 0; channel < 2; ++channel)
        EXPECT_EQ (0, std::memcmp (buffer.getReadPointer (channel), input.getReadPointer (channel), sizeof (float) * 512));

    EXPECT_EQ (processor.outputLevel.load(), 0.0f);
}
