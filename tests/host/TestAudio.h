#pragma once

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

/*  Test audio for the tests that reach the plug-in through a host: a
    deterministic signal, and a bit-for-bit comparison that names the first
    sample that differs.
*/

/** Audio of one bus: one vector of samples per channel. */
using AudioChannels = std::vector<std::vector<float>>;

/** A chord of sines with some noise, different in each channel. */
inline AudioChannels makeSignal (int numChannels, int numSamples, int seed)
{
    juce::Random random (seed);
    AudioChannels signal (static_cast<size_t> (numChannels));

    for (int channel = 0; channel < numChannels; ++channel)
        for (int i = 0; i < numSamples; ++i)
            signal[static_cast<size_t> (channel)].push_back (0.4f * std::sin (0.013f * static_cast<float> (i * (channel + 1)))
                                                             + 0.3f * std::sin (0.31f * static_cast<float> (i))
                                                             + 0.2f * (random.nextFloat() - 0.5f));

    return signal;
}

/** Bit-for-bit equality, naming the first sample that differs. */
inline ::testing::AssertionResult sameBits (const std::vector<float>& actual, const float* expected, size_t numSamples)
{
    if (actual.size() != numSamples)
        return ::testing::AssertionFailure() << actual.size() << " samples instead of " << numSamples;

    for (size_t i = 0; i < numSamples; ++i)
        if (std::memcmp (&actual[i], &expected[i], sizeof (float)) != 0)
            return ::testing::AssertionFailure() << "sample " << i << " is " << actual[i] << " instead of " << expected[i];

    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult sameBits (const std::vector<float>& actual, const std::vector<float>& expected)
{
    return sameBits (actual, expected.data(), expected.size());
}

/** Runs a whole signal through processBlock, at most blockSize samples at a
    time, and joins what comes out. */
template <typename ProcessBlock>
AudioChannels renderInBlocks (const AudioChannels& input, size_t blockSize, ProcessBlock&& processBlock)
{
    AudioChannels output (input.size());

    for (size_t start = 0; start < input[0].size(); start += blockSize)
    {
        AudioChannels block;

        for (const auto& channel : input)
            block.emplace_back (channel.begin() + static_cast<std::ptrdiff_t> (start),
                                channel.begin() + static_cast<std::ptrdiff_t> (std::min (start + blockSize, channel.size())));

        const auto processed = processBlock (block);

        for (size_t channel = 0; channel < output.size(); ++channel)
            output[channel].insert (output[channel].end(), processed[channel].begin(), processed[channel].end());
    }

    return output;
}
