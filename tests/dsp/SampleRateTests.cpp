// Every sample rate a host may choose, every kind of block size: the chain
// stays finite and bounded for full-scale input with the controls at their ends.

#include "TapeTestSupport.h"

using namespace tapetest;

namespace
{
    struct Extremes
    {
        float input, output, drive, bias, wow, hiss, speed;
    };

    constexpr Extremes extremes[] = {
        { 12.0f, 12.0f, 10.0f, 1.0f, 1.0f, 1.0f, 1.0f },
        { 12.0f, 12.0f, 10.0f, -1.0f, 1.0f, 1.0f, 0.0f },
        { -24.0f, -24.0f, 0.0f, -1.0f, 0.0f, 0.0f, 1.0f },
        { -24.0f, -24.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f },
    };

    /** Half a second of random full-scale samples: energy right up to Nyquist. */
    juce::AudioBuffer<float> fullScaleNoise (int numSamples)
    {
        juce::AudioBuffer<float> buffer (2, numSamples);
        juce::Random random (77);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample (channel, i, random.nextBool() ? 1.0f : -1.0f);

        return buffer;
    }

    class DspSampleRates : public TapeTest, public ::testing::WithParamInterface<std::tuple<double, int>> {};
}

TEST_P (DspSampleRates, FullScaleInputAtExtremeSettingsStaysFiniteAndBounded)
{
    const auto [sampleRate, blockSize] = GetParam();
    const auto input = fullScaleNoise (juce::roundToInt (0.5 * sampleRate));

    for (const auto& setting : extremes)
    {
        QuilTapeProcessor processor;

        for (auto [id, value] : { std::pair { "input", setting.input }, { "output", setting.output },
                                  { "drive", setting.drive }, { "bias", setting.bias }, { "wow", setting.wow },
                                  { "hiss", setting.hiss }, { "speed", setting.speed } })
            setParameter (processor, id, value);

        processor.prepareToPlay (sampleRate, blockSize);
        const auto output = render (processor, input, { blockSize });

        for (int channel = 0; channel < 2; ++channel)
        {
            const auto* samples = output.getReadPointer (channel);
            const auto worst = std::find_if (samples, samples + output.getNumSamples(),
                                             [] (float x) { return ! (std::abs (x) < 20.0f); });
            ASSERT_EQ (worst, samples + output.getNumSamples())
                << "channel " << channel << " sample " << (worst - samples) << " is " << *worst
                << " with drive " << setting.drive << ", bias " << setting.bias << ", speed " << setting.speed;
        }

        EXPECT_TRUE (std::isfinite (processor.outputLevel.load()));
    }
}

INSTANTIATE_TEST_SUITE_P (Table, DspSampleRates,
                          ::testing::Combine (::testing::Values (8000.0, 11025.0, 22050.0, 32000.0, 44100.0,
                                                                 48000.0, 88200.0, 96000.0, 192000.0, 384000.0),
                                              ::testing::Values (1, 31, 512, 4096)));
