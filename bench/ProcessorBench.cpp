// The tape chain on the audio thread: one processBlock call per iteration.
// "realtime" is the real-time factor: seconds of audio processed per second of
// CPU (Google Benchmark prints it as a rate, "/s"). The goal is at least 300
// at 48 kHz stereo with 512-sample blocks.

#include "QuilTape.h"

#include <benchmark/benchmark.h>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;

    /** A processor at default parameters, prepared at 48 kHz, and a block of
        programme-like input (a tone plus noise) that each iteration copies in. */
    struct PreparedProcessor
    {
        explicit PreparedProcessor (int numChannels)
            : input (numChannels, blockSize), buffer (numChannels, blockSize)
        {
            juce::Random random (42);

            for (int channel = 0; channel < numChannels; ++channel)
                for (int i = 0; i < blockSize; ++i)
                    input.setSample (channel, i, 0.5f * std::sin (0.0575f * (float) i)
                                                     + 0.1f * (random.nextFloat() - 0.5f));

            processor.prepareToPlay (sampleRate, blockSize);
        }

        void processOneBlock()
        {
            for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
                buffer.copyFrom (channel, 0, input, channel, 0, blockSize);

            processor.processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }

        juce::ScopedJuceInitialiser_GUI juce;
        QuilTapeProcessor processor;
        juce::AudioBuffer<float> input, buffer;
        juce::MidiBuffer midi;
    };

    void reportRealTimeFactor (benchmark::State& state)
    {
        state.counters["realtime"] = benchmark::Counter (blockSize / sampleRate,
                                                         benchmark::Counter::kIsIterationInvariantRate);
    }

    void processStereoBlock (benchmark::State& state)
    {
        PreparedProcessor prepared (2);

        for (auto _ : state)
            prepared.processOneBlock();

        reportRealTimeFactor (state);
    }

    // Every block flips the tape speed, so each one re-designs the filters first.
    void processSpeedChangeBlock (benchmark::State& state)
    {
        PreparedProcessor prepared (2);
        auto* speed = prepared.processor.parameters.getParameter ("speed");
        bool fast = true;

        for (auto _ : state)
        {
            fast = ! fast;
            speed->setValueNotifyingHost (fast ? 1.0f : 0.0f);
            prepared.processOneBlock();
        }

        reportRealTimeFactor (state);
    }

    // Channels 2 to 5 pass untouched; only the RMS reads the buffer's size.
    void processSixChannelBlock (benchmark::State& state)
    {
        PreparedProcessor prepared (6);

        for (auto _ : state)
            prepared.processOneBlock();

        reportRealTimeFactor (state);
    }
}

BENCHMARK (processStereoBlock);
BENCHMARK (processSpeedChangeBlock);
BENCHMARK (processSixChannelBlock);
