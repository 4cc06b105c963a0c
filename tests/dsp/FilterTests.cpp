// The four tone filters: their tuning per tape speed and sample rate, how the
// two channels share them, and what a speed change does to them.

#include "TapeTestSupport.h"

using namespace tapetest;

namespace
{
    // Converts the magnitude response at one frequency to dB; the -300 dB floor keeps an exact
    // zero gain finite, so the comparisons below never meet minus infinity.
    double magnitudeDb (const Coefficients& coefficients, double frequency, double sampleRate)
    {
        return juce::Decibels::gainToDecibels (coefficients.getMagnitudeForFrequency (frequency, sampleRate), -300.0);
    }

    /** The frequency of the largest magnitude between low and high, found on a
        fine logarithmic grid. */
    double peakFrequency (const Coefficients& coefficients, double sampleRate, double low, double high)
    {
        double best = low, bestDb = -1000.0;

        // Each step raises the frequency by 0.05%. From 10 Hz to 1000 Hz that is about
        // ln(100)/0.0005 ≈ 9,200 points, fine enough for the 0.2% tolerance the tuning test
        // allows.
        for (double f = low; f <= high; f *= 1.0005)
        {
            // A strict greater-than keeps the lowest frequency of a flat top, and the -1000 dB
            // start lets the first grid point always win.
            if (const auto db = magnitudeDb (coefficients, f, sampleRate); db > bestDb)
            {
                best = f;
                bestDb = db;
            }
        }

        return best;
    }

    /** Where a falling magnitude response crosses the level, by bisection. */
    double frequencyAtLevel (const Coefficients& coefficients, double sampleRate, double levelDb, double low, double high)
    {
        // Needs a response that falls through the level once between low and high. If the midpoint
        // is still above the level, the crossing lies higher, so low moves up; otherwise high
        // moves down. Sixty halvings shrink even a 24 kHz interval far below float resolution.
        for (int step = 0; step < 60; ++step)
        {
            const auto middle = 0.5 * (low + high);
            (magnitudeDb (coefficients, middle, sampleRate) > levelDb ? low : high) = middle;
        }

        return 0.5 * (low + high);
    }

    bool sameCoefficients (const Coefficients& actual, const Coefficients& expected)
    {
        // Exact float equality of the coefficient arrays: a design counts only if it is bit for
        // bit the one the factory makes from the same arguments.
        return actual.coefficients == expected.coefficients;
    }

    struct SpeedTuning
    {
        // The "speed" choice index. The last test shows that the default designs the 50 Hz bump
        // and the 16 kHz loss, as index 1 does here.
        int speedIndex;
        double sampleRate;
        // bumpHz is the expected peak centre and lossHz the expected half-power cutoff of the
        // low-pass.
        double bumpHz, lossHz;
    };

    // Lets googletest name each case in its failure output by speed and rate, not by raw bytes.
    void PrintTo (const SpeedTuning& t, std::ostream* out)  { *out << "speed " << t.speedIndex << " at " << t.sampleRate; }

    class DspFilters : public TapeTest {};

    class DspFilterTuning : public TapeTest, public ::testing::WithParamInterface<SpeedTuning> {};
}

//==============================================================================
TEST_P (DspFilterTuning, BumpCentreLossCutoffAndShelvesAreThoseOfTheSpeed)
{
    const auto tuning = GetParam();
    QuilTapeProcessor processor;
    // Speed is set before prepareToPlay, so the first design already uses this speed.
    setParameter (processor, "speed", (float) tuning.speedIndex);
    processor.prepareToPlay (tuning.sampleRate, 512);

    // Only channel 0 is measured; the sharing test below shows that channel 1 holds the same
    // object.
    const auto& bump = *processor.headBump[0].coefficients;
    const auto& loss = *processor.lowPass[0].coefficients;
    const auto sr = tuning.sampleRate;

    EXPECT_NEAR (peakFrequency (bump, sr, 10.0, 1000.0), tuning.bumpHz, tuning.bumpHz * 0.002);
    // The bump's gain at its own centre is the +3 dB peak; at 5 Hz, well below the centre, the
    // response is back to unity.
    EXPECT_NEAR (magnitudeDb (bump, tuning.bumpHz, sr), 3.0, 0.01);
    EXPECT_NEAR (magnitudeDb (bump, 5.0, sr), 0.0, 0.1);

    // -10·log10(2) ≈ -3.01 dB is the half-power point of a first-order low-pass, reached exactly
    // at its design cutoff; the search runs from 100 Hz up to Nyquist.
    EXPECT_NEAR (frequencyAtLevel (loss, sr, -10.0 * std::log10 (2.0), 100.0, 0.5 * sr), tuning.lossHz, tuning.lossHz * 0.002);
    EXPECT_NEAR (magnitudeDb (loss, 20.0, sr), 0.0, 0.01);

    // The emphasis pair: +4 dB and -4 dB towards the top, flat at the bottom.
    const auto top = 0.499 * sr;
    EXPECT_NEAR (magnitudeDb (*processor.preEmphasis[0].coefficients, top, sr), 4.0, 0.02);
    EXPECT_NEAR (magnitudeDb (*processor.deEmphasis[0].coefficients, top, sr), -4.0, 0.02);
    EXPECT_NEAR (magnitudeDb (*processor.preEmphasis[0].coefficients, 30.0, sr), 0.0, 0.01);
    EXPECT_NEAR (magnitudeDb (*processor.deEmphasis[0].coefficients, 30.0, sr), 0.0, 0.01);
}

// The two 48 kHz cases give each speed its pair; the 96 kHz and 44.1 kHz cases show that the same
// design frequencies hold at other rates.
INSTANTIATE_TEST_SUITE_P (Speeds, DspFilterTuning,
                          ::testing::Values (SpeedTuning { 1, 48000.0, 50.0, 16000.0 },
                                             SpeedTuning { 0, 48000.0, 95.0, 10500.0 },
                                             SpeedTuning { 1, 96000.0, 50.0, 16000.0 },
                                             SpeedTuning { 0, 44100.0, 95.0, 10500.0 }));

//==============================================================================
TEST_F (DspFilters, BothChannelsShareOneCoefficientObjectPerStage)
{
    QuilTapeProcessor processor;
    processor.prepareToPlay (48000.0, 512);

    auto expectShared = [&]
    {
        // Pointers are compared, not values: a redesign that built a separate object for each
        // channel would fail here even with equal coefficients.
        for (auto* stage : { &processor.preEmphasis, &processor.deEmphasis, &processor.headBump, &processor.lowPass })
            EXPECT_EQ ((*stage)[0].coefficients.get(), (*stage)[1].coefficients.get());
    };

    expectShared();

    auto buffer = makeSignal (2, 64);
    juce::MidiBuffer midi;
    // A speed change followed by a block forces a redesign, and the second check shows that the
    // new objects are shared too.
    setParameter (processor, "speed", 0.0f);
    processor.processBlock (buffer, midi);
    expectShared();
}

// A speed change re-designs before the block's first sample and leaves every
// filter's memory as it was. A filter fed 0 returns its first memory cell, so
// probing with 0 compares memories without knowing the coefficients.
TEST_F (DspFilters, SpeedChangeRedesignsAtTheNextBlockAndKeepsFilterMemories)
{
    QuilTapeProcessor changed, unchanged;
    juce::MidiBuffer midi;

    // Both processors get the same signal, so before the change their filter memories are equal
    // state for state.
    for (auto* processor : { &changed, &unchanged })
    {
        processor->prepareToPlay (48000.0, 512);
        auto buffer = makeSignal (2, 512);
        processor->processBlock (buffer, midi);
    }

    const auto* previousLoss = changed.lowPass[0].coefficients.get();
    setParameter (changed, "speed", 0.0f);
    // Storing the parameter alone redesigns nothing; the old object stays in place until a block
    // runs.
    EXPECT_EQ (changed.lowPass[0].coefficients.get(), previousLoss) << "nothing changes within a block";

    // A zero-sample block triggers the redesign without feeding a sample, so the memories stay as
    // the first block left them.
    juce::AudioBuffer<float> empty (2, 0);
    changed.processBlock (empty, midi);

    EXPECT_FALSE (changed.lastSpeedFast);
    // Channel 1 is checked, to show the new design reached the second channel as well.
    EXPECT_TRUE (sameCoefficients (*changed.lowPass[1].coefficients, *Coefficients::makeFirstOrderLowPass (48000.0, 10500.0f)));
    EXPECT_TRUE (sameCoefficients (*changed.headBump[1].coefficients,
                                   *Coefficients::makePeakFilter (48000.0, 95.0f, 0.7f, juce::Decibels::decibelsToGain (3.0f))));

    using Stage = std::array<juce::dsp::IIR::Filter<float>, 2> QuilTapeProcessor::*;

    for (Stage stage : { &QuilTapeProcessor::preEmphasis, &QuilTapeProcessor::deEmphasis,
                         &QuilTapeProcessor::headBump, &QuilTapeProcessor::lowPass })
    {
        for (size_t channel = 0; channel < 2; ++channel)
        {
            // Each stage and channel is probed once. The EXPECT_NE guards against a memory of
            // zero, which would make the comparison prove nothing.
            const float memory = (unchanged.*stage)[channel].processSample (0.0f);
            EXPECT_NE (memory, 0.0f);
            EXPECT_EQ ((changed.*stage)[channel].processSample (0.0f), memory);
        }
    }
}

TEST_F (DspFilters, SpeedFlagIsTheTruncatedChoiceIndex)
{
    QuilTapeProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> empty (2, 0);

    for (auto [raw, fast] : { std::pair { 0.0f, false }, { 1.0f, true }, { 0.0f, false } })
    {
        // Storing straight into the raw value skips setParameter, so the processor reads exactly 0
        // or 1 at the next block. The sequence 0, 1, 0 checks both directions of the flag.
        processor.parameters.getRawParameterValue ("speed")->store (raw);
        processor.processBlock (empty, midi);
        EXPECT_EQ (processor.lastSpeedFast, fast) << raw;
    }
}

//==============================================================================
// A design frequency at or above Nyquist moves to 0.45 of the sample rate;
// every other frequency is designed exactly as given.
namespace
{
    struct DesignCase
    {
        double sampleRate;
        int speedIndex;
        // The design frequencies expected after clamping; bumpHz and shelfHz always lie below
        // Nyquist here and pass unchanged.
        float bumpHz, lossHz, shelfHz;
    };

    void PrintTo (const DesignCase& d, std::ostream* out)  { *out << "speed " << d.speedIndex << " at " << d.sampleRate; }

    class DspDesignFrequencies : public TapeTest, public ::testing::WithParamInterface<DesignCase> {};
}

TEST_P (DspDesignFrequencies, AreKeptBelowNyquistAndClampedAtOrAboveIt)
{
    const auto design = GetParam();
    QuilTapeProcessor processor;
    setParameter (processor, "speed", (float) design.speedIndex);
    processor.prepareToPlay (design.sampleRate, 512);

    const auto sr = design.sampleRate;
    EXPECT_TRUE (sameCoefficients (*processor.lowPass[0].coefficients, *Coefficients::makeFirstOrderLowPass (sr, design.lossHz)));
    EXPECT_TRUE (sameCoefficients (*processor.headBump[0].coefficients,
                                   *Coefficients::makePeakFilter (sr, design.bumpHz, 0.7f, juce::Decibels::decibelsToGain (3.0f))));
    EXPECT_TRUE (sameCoefficients (*processor.preEmphasis[0].coefficients,
                                   *Coefficients::makeHighShelf (sr, design.shelfHz, 0.6f, juce::Decibels::decibelsToGain (4.0f))));
    EXPECT_TRUE (sameCoefficients (*processor.deEmphasis[0].coefficients,
                                   *Coefficients::makeHighShelf (sr, design.shelfHz, 0.6f, juce::Decibels::decibelsToGain (-4.0f))));
}

// At 8000 Hz, Nyquist is 4000 Hz, so both 16000 and 10500 become 0.45·8000 = 3600 Hz. At 22050 Hz,
// 16000 ≥ 11025 becomes 9922.5, while 10500 < 11025 is kept. At 32000 Hz, 16000 equals Nyquist and
// is still clamped, to 14400.
INSTANTIATE_TEST_SUITE_P (SampleRates, DspDesignFrequencies,
                          ::testing::Values (DesignCase { 8000.0,  1, 50.0f, 3600.0f,    3000.0f },
                                             DesignCase { 8000.0,  0, 95.0f, 3600.0f,    3000.0f },
                                             DesignCase { 11025.0, 1, 50.0f, 4961.25f,   3000.0f },
                                             DesignCase { 22050.0, 1, 50.0f, 9922.5f,    3000.0f },
                                             DesignCase { 22050.0, 0, 95.0f, 10500.0f,   3000.0f },
                                             DesignCase { 32000.0, 1, 50.0f, 14400.0f,   3000.0f },
                                             DesignCase { 32000.0, 0, 95.0f, 10500.0f,   3000.0f },
                                             DesignCase { 44100.0, 1, 50.0f, 16000.0f,   3000.0f },
                                             DesignCase { 48000.0, 0, 95.0f, 10500.0f,   3000.0f },
                                             DesignCase { 96000.0, 1, 50.0f, 16000.0f,   3000.0f }));

TEST_F (DspFilters, PrepareAtANewRateRedesignsEveryStage)
{
    QuilTapeProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    // The second prepare must replace every design made at 48 kHz. The checks mix channels 0 and 1
    // to cover both.
    processor.prepareToPlay (96000.0, 512);

    EXPECT_TRUE (sameCoefficients (*processor.lowPass[0].coefficients, *Coefficients::makeFirstOrderLowPass (96000.0, 16000.0f)));
    EXPECT_TRUE (sameCoefficients (*processor.headBump[1].coefficients,
                                   *Coefficients::makePeakFilter (96000.0, 50.0f, 0.7f, juce::Decibels::decibelsToGain (3.0f))));
    EXPECT_TRUE (sameCoefficients (*processor.preEmphasis[1].coefficients,
                                   *Coefficients::makeHighShelf (96000.0, 3000.0f, 0.6f, juce::Decibels::decibelsToGain (4.0f))));
    EXPECT_TRUE (sameCoefficients (*processor.deEmphasis[0].coefficients,
                                   *Coefficients::makeHighShelf (96000.0, 3000.0f, 0.6f, juce::Decibels::decibelsToGain (-4.0f))));
}
