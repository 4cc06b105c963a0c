// Every sample rate a host may choose, every kind of block size: the chain
// stays finite and within what its gains allow for full-scale input with the
// controls at their ends.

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

    /** The sum of magnitudes of a filter's impulse response: no output of the
        filter is larger than this times its largest input. */
    double peakGain (const Coefficients::Ptr& design, double sampleRate)
    {
        juce::dsp::IIR::Filter<float> filter (design);
        double sum = std::abs ((double) filter.processSample (1.0f));

        for (int i = 0; i < juce::roundToInt (sampleRate); ++i)
            sum += std::abs ((double) filter.processSample (0.0f));

        return sum;
    }

    /** The largest output that a full-scale input can give with the processor's
        settings and filters: the saturator's output is bounded by the tanh and
        by its slope, each filter by its peak gain, the read head interpolates
        between two recorded samples, and the hiss adds its peak. */
    float largestPossibleOutput (const QuilTapeProcessor& processor, double sampleRate)
    {
        const auto settings = TapeSettings::readFrom (processor);
        const double k = settings.drive * 0.55 + 0.4;
        const double normaliser = 1.0 / std::tanh (0.75 * k);
        const double y1 = juce::Decibels::decibelsToGain (settings.inputDb) * peakGain (processor.preEmphasis[0].coefficients, sampleRate);
        const double saturated = std::min (1.0, k * (y1 + 0.22 * std::abs (settings.bias) * y1 * y1)) * normaliser;
        const double recorded = saturated * peakGain (processor.deEmphasis[0].coefficients, sampleRate)
                                          * peakGain (processor.headBump[0].coefficients, sampleRate)
                                          * peakGain (processor.lowPass[0].coefficients, sampleRate);
        const double hiss = settings.hiss * 0.00024;

        // A little room for single-precision rounding along the way.
        return (float) ((recorded + hiss) * juce::Decibels::decibelsToGain (settings.outputDb) * 1.001);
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
        const auto bound = largestPossibleOutput (processor, sampleRate);
        const auto output = render (processor, input, { blockSize });

        for (int channel = 0; channel < 2; ++channel)
        {
            const auto* samples = output.getReadPointer (channel);
            const auto worst = std::find_if (samples, samples + output.getNumSamples(),
                                             [bound] (float x) { return ! (std::abs (x) <= bound); });
            ASSERT_EQ (worst, samples + output.getNumSamples())
                << "channel " << channel << " sample " << (worst - samples) << " is " << *worst << ", beyond " << bound
                << " with input " << setting.input << " dB, drive " << setting.drive << ", bias " << setting.bias
                << ", speed " << setting.speed;
        }

        EXPECT_TRUE (std::isfinite (processor.outputLevel.load()));
    }
}

INSTANTIATE_TEST_SUITE_P (Table, DspSampleRates,
                          ::testing::Combine (::testing::Values (8000.0, 11025.0, 22050.0, 32000.0, 44100.0,
                                                                 48000.0, 88200.0, 96000.0, 192000.0, 384000.0),
                                              ::testing::Values (1, 31, 512, 4096)));
