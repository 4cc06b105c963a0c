// What hosts do to a running processor besides feeding it audio: bypass it,
// automate values that are not numbers, prepare it again at another rate.

#include "TapeTestSupport.h"

#include <limits>

using namespace tapetest;

namespace
{
    class DspBypass : public TapeTest {};

    /** Every sample of every channel, bit for bit. */
    ::testing::AssertionResult sameSamples (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected)
    {
        if (actual.getNumChannels() != expected.getNumChannels() || actual.getNumSamples() != expected.getNumSamples())
            return ::testing::AssertionFailure() << "the buffers differ in size";

        for (int channel = 0; channel < actual.getNumChannels(); ++channel)
            for (int i = 0; i < actual.getNumSamples(); ++i)
                if (std::memcmp (actual.getReadPointer (channel, i), expected.getReadPointer (channel, i), sizeof (float)) != 0)
                    return ::testing::AssertionFailure() << "channel " << channel << " sample " << i << " is "
                                                         << actual.getSample (channel, i) << " instead of "
                                                         << expected.getSample (channel, i);

        return ::testing::AssertionSuccess();
    }
}

//==============================================================================
// Channels 0 and 1 come out a latency late, continuing from the input before
// the bypass; the others as processBlock leaves them, untouched; the meter
// keeps the last processed block's level.
TEST_F (DspBypass, DelaysTheFirstTwoChannelsAndLeavesTheOthersAlone)
{
    QuilTapeProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    juce::MidiBuffer midi;

    const auto before = makeSignal (6, 512, 0.5f, 2);
    auto unbypassed = before;
    processor.processBlock (unbypassed, midi);
    const auto level = processor.outputLevel.load();

    const auto input = makeSignal (6, 1500, 0.5f, 3);
    auto output = input;

    for (int start = 0; start < output.getNumSamples(); start += 500)
    {
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 6, start, 500);
        processor.processBlockBypassed (block, midi);
    }

    // The first latency of output is the end of the block before the bypass.
    auto expected = input;

    for (int channel = 0; channel < 2; ++channel)
    {
        expected.copyFrom (channel, 0, before, channel, 512 - 288, 288);
        expected.copyFrom (channel, 288, input, channel, 0, 1500 - 288);
    }

    EXPECT_TRUE (sameSamples (output, expected));
    EXPECT_EQ (processor.outputLevel.load(), level);
}

TEST_F (DspBypass, AMonoBufferDelaysItsOneChannel)
{
    QuilTapeProcessor processor;
    processor.prepareToPlay (44100.0, 512);
    juce::MidiBuffer midi;

    const auto input = makeSignal (1, 700);
    auto output = input;
    processor.processBlockBypassed (output, midi);

    auto expected = input;
    expected.clear();
    expected.copyFrom (0, 265, input, 0, 0, 700 - 265);
    EXPECT_TRUE (sameSamples (output, expected));
}

TEST_F (DspBypass, BeforeAnyPrepareTheBufferPassesUntouched)
{
    QuilTapeProcessor processor;
    juce::MidiBuffer midi;

    const auto input = makeSignal (2, 64);
    auto output = input;
    processor.processBlockBypassed (output, midi);
    EXPECT_TRUE (sameSamples (output, input));
}

//==============================================================================
// A raw value that is not finite never reaches the chain: the block runs with
// the parameter's last finite value, its default before any. Checked against a
// processor that is sent only the finite values, both drawing the same noise.
namespace
{
    struct NonFiniteCase
    {
        const char* id;
        float first, second;   // two finite values in the parameter's units, neither the default
        float bad;
    };

    void PrintTo (const NonFiniteCase& c, std::ostream* out)  { *out << c.id << " = " << c.bad; }

    class DspNonFiniteValues : public TapeTest, public ::testing::WithParamInterface<NonFiniteCase> {};

    std::vector<NonFiniteCase> nonFiniteCases()
    {
        constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
        constexpr auto inf = std::numeric_limits<float>::infinity();

        const NonFiniteCase values[] {
            { "input", -6.0f, 3.0f }, { "drive", 7.0f, 2.0f }, { "bias", 0.5f, -0.3f }, { "speed", 0.0f, 1.0f },
            { "wow", 0.8f, 0.1f }, { "hiss", 0.5f, 0.9f }, { "output", -3.0f, 4.0f },
        };

        std::vector<NonFiniteCase> cases;

        for (auto c : values)
            for (const auto bad : { nan, inf, -inf })
                cases.push_back ({ c.id, c.first, c.second, bad });

        return cases;
    }
}

TEST_P (DspNonFiniteValues, RunWithTheLastFiniteValue)
{
    const auto [id, first, second, bad] = GetParam();
    QuilTapeProcessor sent, reference;
    juce::MidiBuffer midi;

    for (auto* processor : { &sent, &reference })
    {
        processor->prepareToPlay (48000.0, 512);
        processor->hissRandom.setSeed (99);
    }

    auto storeBad = [&, id = id, bad = bad] { sent.parameters.getRawParameterValue (id)->store (bad); };
    auto setBoth = [&, id = id] (float value) { setParameter (sent, id, value); setParameter (reference, id, value); };

    const std::function<void()> beforeBlock[] {
        storeBad,                           // before any finite value: the default
        [&, first = first] { setBoth (first); },
        storeBad,                           // the last finite value
        storeBad,
        [&, second = second] { setBoth (second); },
        [] {},
    };

    for (size_t block = 0; block < std::size (beforeBlock); ++block)
    {
        beforeBlock[block]();

        auto output = makeSignal (2, 512, 0.5f, (int) block);
        auto expected = output;
        sent.processBlock (output, midi);
        reference.processBlock (expected, midi);

        ASSERT_TRUE (sameSamples (output, expected)) << "block " << block;
    }
}

INSTANTIATE_TEST_SUITE_P (SevenParameters, DspNonFiniteValues, ::testing::ValuesIn (nonFiniteCases()));

//==============================================================================
// Preparing again, at another rate or the same, starts from exactly the state
// of a fresh processor, whatever ran before: speed changes, a bypass, odd blocks.
TEST_F (DspBypass, PreparingAgainSoundsExactlyLikeAFreshProcessor)
{
    auto configure = [] (QuilTapeProcessor& processor)
    {
        setParameter (processor, "hiss", 0.0f);
        setParameter (processor, "drive", 6.5f);
        setParameter (processor, "wow", 0.7f);
    };

    QuilTapeProcessor used;
    configure (used);
    used.prepareToPlay (96000.0, 512);
    juce::MidiBuffer midi;

    for (int block = 0; block < 40; ++block)
    {
        setParameter (used, "speed", (float) ((block / 7) % 2));
        auto buffer = makeSignal (2, 333, 0.8f, block);

        if (block % 10 == 5)
            used.processBlockBypassed (buffer, midi);
        else
            used.processBlock (buffer, midi);
    }

    setParameter (used, "speed", 1.0f);
    const auto input = makeSignal (2, 6000, 0.6f, 8);

    for (int round = 0; round < 2; ++round)
    {
        used.prepareToPlay (44100.0, 512);

        QuilTapeProcessor fresh;
        configure (fresh);
        fresh.prepareToPlay (44100.0, 512);

        EXPECT_TRUE (sameSamples (render (used, input, { 512, 100 }), render (fresh, input, { 512, 100 }))) << "round " << round;
    }
}
