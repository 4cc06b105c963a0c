/*
 * Builds the demo music by mixing sounds into a cleared stereo buffer. makeDemoSignal walks a
 * sixteenth-note grid over three bars and calls the kick, snare and hi-hat helpers at chosen
 * steps; each helper hands addSound a lambda that returns one sample per call. The lambdas keep
 * their phase or filter state in locals captured by reference, so they rely on addSound calling
 * them once per sample, in order. A chord is laid over the whole length last, and the mix is
 * scaled to a fixed peak.
 */
#include "DemoSignal.h"

namespace
{
    constexpr double beatsPerMinute = 120.0;
    constexpr int numBars = 3;
    constexpr double twoPi = juce::MathConstants<double>::twoPi;

    /** Adds one sound, given as a function of the time since its start, into both channels. */
    template <typename Sound>
    void addSound (juce::AudioBuffer<float>& buffer, double sampleRate, double startSeconds, double lengthSeconds,
                   float leftGain, float rightGain, Sound&& sound)
    {
        // Clamping end to the buffer's length cuts off a sound that would run past the last
        // sample.
        const auto start = (int) std::lround (startSeconds * sampleRate);
        const auto end = juce::jmin (buffer.getNumSamples(), start + (int) std::lround (lengthSeconds * sampleRate));

        for (int i = start; i < end; ++i)
        {
            const auto value = (float) sound ((double) (i - start) / sampleRate);
            buffer.addSample (0, i, leftGain * value);
            buffer.addSample (1, i, rightGain * value);
        }
    }

    void addKick (juce::AudioBuffer<float>& buffer, double sampleRate, double start)
    {
        // The phase is accumulated sample by sample because the frequency keeps changing: each
        // step adds 2π·f(t)/sampleRate, so the wave stays continuous while f falls. At t = 0, f is
        // 45 + 75 = 120 Hz.
        double phase = 0.0;

        addSound (buffer, sampleRate, start, 0.45, 1.0f, 1.0f, [&] (double t)
        {
            // The pitch falls from 120 Hz to 45 Hz in the first few tens of milliseconds.
            phase += twoPi * (45.0 + 75.0 * std::exp (-t / 0.04)) / sampleRate;
            return 0.9 * std::sin (phase) * std::exp (-t / 0.25);
        });
    }

    void addSnare (juce::AudioBuffer<float>& buffer, double sampleRate, double start, juce::Random& random)
    {
        float previousNoise = 0.0f;

        addSound (buffer, sampleRate, start, 0.3, 0.9f, 0.8f, [&] (double t)
        {
            const auto noise = random.nextFloat() * 2.0f - 1.0f;
            const auto brightNoise = noise - previousNoise;   // a first difference tilts the noise upwards
            previousNoise = noise;

            return 0.35 * std::sin (twoPi * 185.0 * t) * std::exp (-t / 0.06)
                 + 0.3 * brightNoise * std::exp (-t / 0.1);
        });
    }

    void addHiHat (juce::AudioBuffer<float>& buffer, double sampleRate, double start, float level, juce::Random& random)
    {
        // Two stages of first difference tilt the hi-hat's noise further towards high frequencies
        // than the snare's single stage does.
        float previous = 0.0f, previousDifference = 0.0f;

        addSound (buffer, sampleRate, start, 0.08, 0.6f * level, level, [&] (double t)
        {
            const auto noise = random.nextFloat() * 2.0f - 1.0f;
            const auto difference = noise - previous;
            const auto secondDifference = difference - previousDifference;
            previous = noise;
            previousDifference = difference;

            return 0.12 * secondDifference * std::exp (-t / 0.025);
        });
    }

    /** A minor seventh, spread across the stereo field, swelling in and fading out. */
    void addChord (juce::AudioBuffer<float>& buffer, double sampleRate)
    {
        const double frequencies[] { 110.0, 164.81, 220.0, 261.63, 329.63, 392.0 };
        const auto length = (double) buffer.getNumSamples() / sampleRate;

        for (size_t voice = 0; voice < std::size (frequencies); ++voice)
        {
            // Even voices get gain 0.7 left and 0.3 right, and odd voices the mirror of that, so
            // alternate notes lean to opposite sides.
            const auto pan = voice % 2 == 0 ? 0.3f : 0.7f;

            addSound (buffer, sampleRate, 0.0, length, 1.0f - pan, pan, [&] (double t)
            {
                // The envelope rises over the first 0.4 s and falls over the last 0.8 s. In the 6
                // s demo at t = 5.6 s it is (6 − 5.6) / 0.8 = 0.5.
                const auto envelope = juce::jmin (1.0, t / 0.4, (length - t) / 0.8);
                return 0.07 * envelope * std::sin (twoPi * frequencies[voice] * t);
            });
        }
    }
}

//==============================================================================
juce::AudioBuffer<float> makeDemoSignal (double sampleRate)
{
    // At 120 bpm a beat lasts 0.5 s and a sixteenth 0.125 s, so 48 steps give 6 s, which is 288000
    // samples at 48 kHz.
    const auto sixteenth = 60.0 / beatsPerMinute / 4.0;
    const auto numSixteenths = numBars * 16;

    juce::AudioBuffer<float> buffer (2, (int) std::lround (numSixteenths * sixteenth * sampleRate));
    buffer.clear();

    juce::Random random (20240601);     // a fixed seed keeps the demo the same on every machine

    for (int step = 0; step < numSixteenths; ++step)
    {
        const auto start = step * sixteenth;
        const auto stepInBar = step % 16;

        // Within each 16-step bar, kicks fall on steps 0, 8 and 10 and snares on 4 and 12. Hi-hats
        // play on every even step, at level 1 on 2, 6, 10 and 14 and at 0.6 on the rest.
        if (stepInBar == 0 || stepInBar == 8 || stepInBar == 10)
            addKick (buffer, sampleRate, start);

        if (stepInBar == 4 || stepInBar == 12)
            addSnare (buffer, sampleRate, start, random);

        if (stepInBar % 2 == 0)
            addHiHat (buffer, sampleRate, start, stepInBar % 4 == 2 ? 1.0f : 0.6f, random);
    }

    // The chord goes in before the final gain, so the scaling applies to the full mix.
    // getMagnitude is the largest absolute sample across both channels, and the 1e-6 floor keeps
    // silence from dividing by zero.
    addChord (buffer, sampleRate);

    // Peaks at -6 dBFS, leaving the tape room to push the level up.
    buffer.applyGain (0.5f / juce::jmax (1.0e-6f, buffer.getMagnitude (0, buffer.getNumSamples())));
    return buffer;
}
