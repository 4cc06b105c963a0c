// The output is defined to the last bit. The processor is held to an
// independent plain statement of the chain, and its output to a stored hash.

#include "TapeTestSupport.h"

using namespace tapetest;

namespace
{
    /** FNV-1a over the bit patterns of every sample, channel after channel. */
    uint64_t hashOf (const juce::AudioBuffer<float>& buffer)
    {
        uint64_t hash = 14695981039346656037ull;

        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        {
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                uint32_t bits;
                const float sample = buffer.getSample (channel, i);
                std::memcpy (&bits, &sample, sizeof (bits));

                for (int byte = 0; byte < 4; ++byte)
                    hash = (hash ^ ((bits >> (8 * byte)) & 0xffu)) * 1099511628211ull;
            }
        }

        return hash;
    }

    /** One second of programme in blocks of awkward sizes, with a speed change
        and a gain change on the way. Hiss follows the given value; wow and the
        rest stay at their defaults, so the modulation is exercised. */
    struct GoldenRender
    {
        GoldenRender (double sampleRate, float hiss)
            : input (makeSignal (2, juce::roundToInt (sampleRate), 0.7f, 3)),
              processorOutput (input), referenceOutput (input), reference (sampleRate)
        {
            setParameter (processor, "hiss", hiss);
            processor.prepareToPlay (sampleRate, 512);
            processor.hissRandom.setSeed (31337);
            reference.random.setSeed (31337);

            const int blockSizes[] = { 512, 1, 333, 4096, 64 };
            juce::MidiBuffer midi;
            int block = 0;

            for (int start = 0; start < input.getNumSamples(); ++block)
            {
                if (block == 6)
                    setParameter (processor, "speed", 0.0f);

                if (block == 9)
                {
                    setParameter (processor, "input", 6.0f);
                    setParameter (processor, "bias", -0.4f);
                }

                const int count = std::min (blockSizes[block % 5], input.getNumSamples() - start);
                juce::AudioBuffer<float> processorBlock (processorOutput.getArrayOfWritePointers(), 2, start, count);
                juce::AudioBuffer<float> referenceBlock (referenceOutput.getArrayOfWritePointers(), 2, start, count);
                const auto settings = TapeSettings::readFrom (processor);
                processor.processBlock (processorBlock, midi);
                reference.process (referenceBlock, settings);
                start += count;
            }
        }

        QuilTapeProcessor processor;
        juce::AudioBuffer<float> input, processorOutput, referenceOutput;
        TapeReference reference;
    };

    struct GoldenCase
    {
        double sampleRate;
        float hiss;
    };

    void PrintTo (const GoldenCase& g, std::ostream* out)  { *out << g.sampleRate << " Hz, hiss " << g.hiss; }

    class DspGoldenHash : public TapeTest {};

    class DspGolden : public TapeTest, public ::testing::WithParamInterface<GoldenCase> {};
}

TEST_P (DspGolden, OutputMatchesThePlainStatementOfTheChainBitForBit)
{
    const auto [sampleRate, hiss] = GetParam();
    GoldenRender golden (sampleRate, hiss);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < golden.input.getNumSamples(); ++i)
            ASSERT_EQ (golden.processorOutput.getSample (channel, i), golden.referenceOutput.getSample (channel, i))
                << "channel " << channel << " sample " << i;
}

INSTANTIATE_TEST_SUITE_P (RatesAndHiss, DspGolden,
                          ::testing::Values (GoldenCase { 44100.0, 0.0f }, GoldenCase { 48000.0, 0.0f },
                                             GoldenCase { 48000.0, 0.15f }, GoldenCase { 96000.0, 1.0f }));

// These hashes pin the output of the code as it stands (hiss off, so the random
// seed plays no part). They also depend on this platform's libm (sin, tanhf):
// if they change together with the test above still passing, the libm changed,
// not the chain.
TEST_F (DspGoldenHash, OutputIsPinned)
{
    EXPECT_EQ (hashOf (GoldenRender (44100.0, 0.0f).processorOutput), 0x1db49a8b3ccbee07ull);
    EXPECT_EQ (hashOf (GoldenRender (48000.0, 0.0f).processorOutput), 0x027457468059298eull);
}

// A sound dying away leaves the filters with ever smaller states. They must
// decay exactly as sample-by-sample filtering lets them, down to the denormal
// flush, and never be cut to zero early at a block boundary.
TEST_F (DspGoldenHash, DecayIntoSilenceMatchesThePlainStatement)
{
    constexpr double sampleRate = 48000.0;
    auto input = makeSignal (2, 96000, 0.7f, 5);
    input.clear (0, 4800, input.getNumSamples() - 4800);
    auto processorOutput = input, referenceOutput = input;

    QuilTapeProcessor processor;
    setParameter (processor, "hiss", 0.0f);
    processor.prepareToPlay (sampleRate, 512);
    TapeReference reference (sampleRate);
    juce::MidiBuffer midi;

    for (int start = 0; start < input.getNumSamples(); start += 512)
    {
        // 96,000 is no multiple of 512: the last block is shorter.
        const int count = std::min (512, input.getNumSamples() - start);
        juce::AudioBuffer<float> processorBlock (processorOutput.getArrayOfWritePointers(), 2, start, count);
        juce::AudioBuffer<float> referenceBlock (referenceOutput.getArrayOfWritePointers(), 2, start, count);
        const auto settings = TapeSettings::readFrom (processor);
        processor.processBlock (processorBlock, midi);

        juce::ScopedNoDenormals noDenormals;
        reference.process (referenceBlock, settings);
    }

    int tinyButNotZero = 0;

    for (int channel = 0; channel < 2; ++channel)
    {
        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            const auto expected = referenceOutput.getSample (channel, i);
            ASSERT_EQ (processorOutput.getSample (channel, i), expected) << "channel " << channel << " sample " << i;
            tinyButNotZero += (expected != 0.0f && std::abs (expected) < 1.0e-8f) ? 1 : 0;
        }
    }

    EXPECT_GT (tinyButNotZero, 0) << "the tail never got quiet enough to tell";
}
