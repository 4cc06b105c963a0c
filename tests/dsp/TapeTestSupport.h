#pragma once

#include "QuilTape.h"
#include "../support/ParameterUnits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tapetest
{
    using Coefficients = juce::dsp::IIR::Coefficients<float>;

    using testsupport::setParameter;

    /** The value the audio path reads, after the parameter's own snapping. */
    inline float rawValue (const QuilTapeProcessor& processor, const char* id)
    {
        return processor.parameters.getRawParameterValue (id)->load();
    }

    /** Deterministic programme: a tone plus noise, different in every channel. */
    inline juce::AudioBuffer<float> makeSignal (int numChannels, int numSamples, float level = 0.5f, int seed = 1)
    {
        juce::AudioBuffer<float> buffer (numChannels, numSamples);
        juce::Random random (seed);

        for (int channel = 0; channel < numChannels; ++channel)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample (channel, i, level * (0.6f * std::sin (0.031f * (float) (i + 97 * channel))
                                                       + 0.4f * (2.0f * random.nextFloat() - 1.0f)));

        return buffer;
    }

    /** Copies samples [start, start + count) of every channel into a new buffer. */
    inline juce::AudioBuffer<float> slice (const juce::AudioBuffer<float>& source, int start, int count)
    {
        juce::AudioBuffer<float> part (source.getNumChannels(), count);

        for (int channel = 0; channel < source.getNumChannels(); ++channel)
            part.copyFrom (channel, 0, source, channel, start, count);

        return part;
    }

    /** Runs the processor over the whole input in blocks of the given sizes
        (repeated until the input is used up) and returns what it wrote. */
    inline juce::AudioBuffer<float> render (QuilTapeProcessor& processor, const juce::AudioBuffer<float>& input,
                                            const std::vector<int>& blockSizes)
    {
        juce::AudioBuffer<float> output (input);
        juce::MidiBuffer midi;
        size_t next = 0;

        for (int start = 0; start < input.getNumSamples();)
        {
            const int count = std::min (blockSizes[next++ % blockSizes.size()], input.getNumSamples() - start);
            juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), output.getNumChannels(), start, count);
            processor.processBlock (block, midi);
            start += count;
        }

        return output;
    }

    //==============================================================================
    /** The parameter values one block of the chain runs with, in their own units. */
    struct TapeSettings
    {
        float inputDb = 0.0f, outputDb = 0.0f, drive = 4.0f, bias = 0.0f, wow = 0.25f, hiss = 0.15f;
        bool fast = true;

        static TapeSettings readFrom (const QuilTapeProcessor& processor)
        {
            return { rawValue (processor, "input"), rawValue (processor, "output"), rawValue (processor, "drive"),
                     rawValue (processor, "bias"), rawValue (processor, "wow"), rawValue (processor, "hiss"),
                     static_cast<int> (rawValue (processor, "speed")) == 1 };
        }
    };

    /** An independent, plain statement of the tape chain for the first two
        channels, written straight from the product's description of it rather
        than from the processor's code: the tests hold the processor to it bit
        for bit. Only rates at which no design frequency reaches Nyquist. */
    class TapeReference
    {
    public:
        explicit TapeReference (double rate)  : sampleRate (rate)
        {
            const auto length = static_cast<size_t> (juce::roundToInt (0.05 * sampleRate) + 8);

            for (auto& line : lines)
                line.assign (length, 0.0f);
        }

        /** The recording half: gain, emphasis, saturation, de-emphasis, head bump
            and loss. Returns what goes into the delay line. */
        float record (int channel, float sample, const TapeSettings& settings)
        {
            designFor (settings.fast);
            auto& filters = channels[(size_t) channel];

            const float k = settings.drive * 0.55f + 0.4f;
            const float n = 1.0f / tanhf (0.75f * k);
            const float b = settings.bias * 0.22f;

            const float x = sample * juce::Decibels::decibelsToGain (settings.inputDb);
            const float y1 = filters.pre.processSample (x);
            const float q = (b * y1) * fabsf (y1);
            const float s = tanhf ((q + y1) * k);
            const float y2 = filters.de.processSample (s * n);
            const float y3 = filters.bump.processSample (y2);
            return filters.loss.processSample (y3);
        }

        /** The whole chain over the first two channels of one block, in place. */
        void process (juce::AudioBuffer<float>& buffer, const TapeSettings& settings)
        {
            const int numChannels = std::min (buffer.getNumChannels(), 2);
            const int numSamples = buffer.getNumSamples();
            const float h = settings.hiss * 0.00024f;
            const float go = juce::Decibels::decibelsToGain (settings.outputDb);
            const double wowStep = 5.654866776461628 / sampleRate;      // 2 pi x 0.9 Hz
            const double flutterStep = 46.49557127312894 / sampleRate;  // 2 pi x 7.4 Hz
            const float baseDelay = (float) (0.006 * sampleRate);

            for (int channel = 0; channel < numChannels; ++channel)
            {
                auto& line = lines[(size_t) channel];
                const int length = (int) line.size();
                int& p = writePositions[(size_t) channel];
                double pw = wowPhase, pf = flutterPhase;

                for (int i = 0; i < numSamples; ++i)
                {
                    line[(size_t) p] = record (channel, buffer.getSample (channel, i), settings);

                    const float m = ((float) std::sin (pw) * 0.0011f + (float) std::sin (pf) * 0.00018f) * settings.wow;
                    float r = (float) p - ((float) sampleRate * m + baseDelay);

                    while (r < 0.0f)
                        r += (float) length;

                    const float whole = std::trunc (r);
                    const int i0 = (int) whole % length;
                    const int i1 = (i0 + 1) % length;
                    const float f = r - whole;
                    const float a = line[(size_t) i0];
                    const float d = a + (line[(size_t) i1] - a) * f;

                    p = (p + 1) % length;

                    const float v = 2.0f * random.nextFloat() - 1.0f;
                    buffer.setSample (channel, i, (v * h + d) * go);

                    pw += wowStep;
                    pf += flutterStep;
                }

                if (channel == numChannels - 1)
                {
                    wowPhase = pw;
                    flutterPhase = pf;
                }
            }
        }

        /** Writes the value into every slot of both delay lines. */
        void fillTape (float value)
        {
            for (auto& line : lines)
                std::fill (line.begin(), line.end(), value);
        }

        juce::Random random;

    private:
        struct ChannelFilters
        {
            juce::dsp::IIR::Filter<float> pre, de, bump, loss;
        };

        void designFor (bool fast)
        {
            if (designedFast == static_cast<int> (fast))
                return;

            // Speed only changes the head bump and the loss; memories carry on.
            const auto bump = Coefficients::makePeakFilter (sampleRate, fast ? 50.0f : 95.0f, 0.7f,
                                                            juce::Decibels::decibelsToGain (3.0f));
            const auto loss = Coefficients::makeFirstOrderLowPass (sampleRate, fast ? 16000.0f : 10500.0f);
            const auto pre = Coefficients::makeHighShelf (sampleRate, 3000.0f, 0.6f, juce::Decibels::decibelsToGain (4.0f));
            const auto de = Coefficients::makeHighShelf (sampleRate, 3000.0f, 0.6f, juce::Decibels::decibelsToGain (-4.0f));

            for (auto& filters : channels)
            {
                const bool firstDesign = designedFast < 0;
                filters.pre.coefficients = pre;
                filters.de.coefficients = de;
                filters.bump.coefficients = bump;
                filters.loss.coefficients = loss;

                if (firstDesign)
                {
                    filters.pre.reset();
                    filters.de.reset();
                    filters.bump.reset();
                    filters.loss.reset();
                }
            }

            designedFast = static_cast<int> (fast);
        }

        double sampleRate;
        std::array<ChannelFilters, 2> channels;
        std::array<std::vector<float>, 2> lines;
        std::array<int, 2> writePositions {};
        double wowPhase = 0.0, flutterPhase = 0.0;
        int designedFast = -1;
    };

    //==============================================================================
    /** Every test builds processors; JUCE's message machinery must exist for them. */
    class TapeTest : public ::testing::Test
    {
    protected:
        juce::ScopedJuceInitialiser_GUI juceRuntime;
    };
}
