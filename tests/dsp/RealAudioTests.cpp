// What real sessions feed a running processor: samples that are no numbers or
// too large for the tape, and a bypass switched off while music plays.

#include "TapeTestSupport.h"
#include "../support/BadSamples.h"

#include <limits>

using namespace tapetest;
using testsupport::BadSampleCase;

namespace
{
    juce::AudioBuffer<float> toBuffer (const std::vector<std::vector<float>>& channels)
    {
        juce::AudioBuffer<float> buffer ((int) channels.size(), (int) channels[0].size());

        for (size_t channel = 0; channel < channels.size(); ++channel)
            buffer.copyFrom ((int) channel, 0, channels[channel].data(), (int) channels[channel].size());

        return buffer;
    }

    /** The first sample at or after `from` in either channel that differs from
        the expected one by more than `tolerance`, or -1. */
    int firstDifference (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected,
                         int from, float tolerance)
    {
        for (int i = from; i < actual.getNumSamples(); ++i)
            for (int channel = 0; channel < actual.getNumChannels(); ++channel)
                if (! (std::abs (actual.getSample (channel, i) - expected.getSample (channel, i)) <= tolerance))
                    return i;

        return -1;
    }

    class DspBadSamples : public TapeTest, public ::testing::WithParamInterface<BadSampleCase>
    {
    protected:
        /** The tone through a processor at the case's input gain, hiss off,
            with the bad sample in it or 0 in its place. */
        juce::AudioBuffer<float> renderTone (bool replaceBadSample)
        {
            QuilTapeProcessor processor;
            setParameter (processor, "hiss", 0.0f);
            setParameter (processor, "input", GetParam().inputDb);
            processor.prepareToPlay (testsupport::badSampleRate, testsupport::badSampleBlockSize);

            const auto output = render (processor, toBuffer (toneWithBadSample (GetParam(), replaceBadSample)),
                                        { testsupport::badSampleBlockSize });
            meterAfterwards = processor.outputLevel.load();
            return output;
        }

        float meterAfterwards = 0.0f;
    };
}

// A sample that is no number or infinite reaches the tape as silence, and the
// tape plays on exactly as if the input had held a 0 there. A huge finite one
// is held at the tape's input limit: the tape clips for a moment, nothing ever
// overflows, and the tape settles back onto what it would have played.
TEST_P (DspBadSamples, NeverSilenceTheTapeAndItPlaysOnAsWithASilentSample)
{
    const auto& c = GetParam();
    const auto output = renderTone (false);
    const float meter = meterAfterwards;
    const auto reference = renderTone (true);

    for (int i = 0; i < output.getNumSamples(); ++i)
        for (int channel = 0; channel < 2; ++channel)
            ASSERT_TRUE (std::isfinite (output.getSample (channel, i))) << "channel " << channel << " sample " << i;

    EXPECT_TRUE (std::isfinite (meter));

    if (! c.isFinite())
    {
        EXPECT_EQ (firstDifference (output, reference, 0, 0.0f), -1);
        EXPECT_EQ (meter, meterAfterwards);
        return;
    }

    // Two latencies on, the tape plays the tone again (its peaks are near 1.1)
    // while the clipped moment rings out. From 100 ms on the two differ by no
    // more than any two inputs that differ in one sample do: by 0.001 in one
    // sample, the tape's single-precision filters round differently from then
    // on, and the two outputs stay some 2e-4 apart.
    const int latency = 288;
    EXPECT_EQ (firstDifference (output, reference, c.at + 2 * latency, 0.05f), -1);
    EXPECT_EQ (firstDifference (output, reference, c.at + 4800, 1.0e-3f), -1);
}

INSTANTIATE_TEST_SUITE_P (Table, DspBadSamples, ::testing::ValuesIn (testsupport::badSampleCases()),
                          [] (const ::testing::TestParamInfo<BadSampleCase>& c) { return c.param.name; });

//==============================================================================
// Leaving bypass while music plays: the dry input, a latency late, plays until
// the read head is over tape recorded since the switch, then the tape does.
// Checked against the independent model of the chain with everything the
// bypass cleared turned into NaN, so that any sample read from cleared tape
// would show; and the dry plays no longer than it must.
namespace
{
    struct LeavingBypassCase
    {
        const char* name;
        float wow;
        bool tone;   // else a steady 0.5
    };

    void PrintTo (const LeavingBypassCase& c, std::ostream* out)  { *out << c.name; }

    class DspLeavingBypass : public TapeTest, public ::testing::WithParamInterface<LeavingBypassCase> {};

    float inputAt (const LeavingBypassCase& c, int i)
    {
        return c.tone ? 0.5f * std::sin (0.0576f * (float) i) : 0.5f;
    }
}

TEST_P (DspLeavingBypass, PlaysTheDryInputUntilTheReadHeadIsOverNewTape)
{
    const auto& c = GetParam();
    constexpr double sampleRate = 48000.0;
    constexpr int block = 64, latency = 288;
    constexpr int blocksBefore = 50, blocksBypassed = 10, blocksAfter = 20;

    QuilTapeProcessor processor;
    setParameter (processor, "hiss", 0.0f);
    setParameter (processor, "wow", c.wow);
    processor.prepareToPlay (sampleRate, block);
    juce::MidiBuffer midi;

    auto inputBlock = [&] (int start)
    {
        juce::AudioBuffer<float> buffer (2, block);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < block; ++i)
                buffer.setSample (channel, i, inputAt (c, start + i));

        return buffer;
    };

    // The model records silence for as long as the processor plays before the
    // bypass (its oscillators run only while the tape plays), then forgets it.
    TapeReference model (sampleRate);
    const auto settings = TapeSettings::readFrom (processor);
    int played = 0;

    for (int n = 0; n < blocksBefore; ++n, played += block)
    {
        auto buffer = inputBlock (played);
        processor.processBlock (buffer, midi);

        juce::AudioBuffer<float> silence (2, block);
        silence.clear();
        model.process (silence, settings);
    }

    model.fillTape (std::numeric_limits<float>::quiet_NaN());

    for (int n = 0; n < blocksBypassed; ++n, played += block)
    {
        auto buffer = inputBlock (played);
        processor.processBlockBypassed (buffer, midi);
    }

    const int switchedAt = played;
    int handoverEnd = -1;

    for (int n = 0; n < blocksAfter; ++n, played += block)
    {
        auto output = inputBlock (played);
        auto expected = inputBlock (played);
        processor.processBlock (output, midi);
        model.process (expected, settings);

        for (int i = 0; i < block; ++i)
        {
            const float dry = inputAt (c, played + i - latency);
            const float tape = expected.getSample (0, i);

            if (handoverEnd < 0 && ! std::isnan (tape))
                handoverEnd = played + i;

            const bool fromTape = handoverEnd >= 0;

            for (int channel = 0; channel < 2; ++channel)
                ASSERT_EQ (output.getSample (channel, i), fromTape ? expected.getSample (channel, i) : dry)
                    << "sample " << played + i - switchedAt << " after the switch, channel " << channel;
        }
    }

    // Without wow the dry plays for exactly the latency; wow can only lengthen it.
    ASSERT_GE (handoverEnd, switchedAt + latency);
    EXPECT_EQ (handoverEnd == switchedAt + latency, c.wow == 0.0f);
    EXPECT_LE (handoverEnd, switchedAt + latency + juce::roundToInt (0.00128 * c.wow * sampleRate) + 1);
}

INSTANTIATE_TEST_SUITE_P (Table, DspLeavingBypass,
                          ::testing::Values (LeavingBypassCase { "SteadyWow0", 0.0f, false },
                                             LeavingBypassCase { "SteadyWow025", 0.25f, false },
                                             LeavingBypassCase { "SteadyWow1", 1.0f, false },
                                             LeavingBypassCase { "ToneWow0", 0.0f, true },
                                             LeavingBypassCase { "ToneWow025", 0.25f, true },
                                             LeavingBypassCase { "ToneWow1", 1.0f, true }),
                          [] (const ::testing::TestParamInfo<LeavingBypassCase>& c) { return std::string (c.param.name); });
