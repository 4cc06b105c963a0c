/*
 * Measures a hosted VST3 plug-in by rendering synthetic sine signals through newly loaded
 * instances and fitting sine amplitudes to the output, which yields frequency response, harmonic
 * distortion, pitch deviation from wow, and aliasing at several oversampling factors. The shared
 * path is loadWithSettings, then makeToneSteps, then renderBuffer, then measureSineAmplitude or a
 * spectrum. analysePlugin runs every measurement in turn and collects CSV text and PNG charts in
 * an AnalysisFiles, which holds them in memory. It first refuses to overwrite existing results
 * unless told to, and it writes to the folder only after every measurement has finished and no
 * interrupt is pending. A short text summary goes to the report stream as each measurement
 * completes.
 */
#include "Analysis.h"

#include "Chart.h"
#include "Render.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <ostream>

namespace
{
    // Every test signal is generated and analysed at this rate; oversampling raises only the rate
    // the plug-in is loaded at.
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    constexpr double twoPi = juce::MathConstants<double>::twoPi;

    // Series colours: blue is used for 15 ips, drive 0, wow 0.25 and the 4x spectrum, brass for
    // 7.5 ips and drive 4, and red for drive 10, wow 1 and the 1x spectrum.
    const juce::Colour blue  { 0xff2b6cb0 };
    const juce::Colour brass { 0xffc47f17 };
    const juce::Colour red   { 0xffb83227 };

    using Settings = std::vector<std::pair<juce::String, juce::String>>;

    /** Each measurement starts from a newly loaded instance: the plug-in's defaults plus these settings. */
    std::unique_ptr<HostedPlugin> loadWithSettings (const juce::File& bundle, const Settings& settings, int oversample = 1)
    {
        // Checked before each load, so a long analysis stops between measurements; since files are
        // written only at the very end, an interrupt here leaves the folder untouched.
        if (interruptRequested())
            throw ToolError { "interrupted; nothing written", ToolError::interrupted };

        // The plug-in runs at the oversampled rate, e.g. 4 gives 192000 Hz, while the signals are
        // still built for 48 kHz.
        auto plugin = loadPlugin (bundle, sampleRate * oversample, blockSize);

        // Settings are applied in order on top of the defaults; any one that fails aborts the
        // whole analysis with the plug-in's error message.
        for (const auto& [id, value] : settings)
            if (const auto result = plugin->setParameter (id, value); result.failed())
                throw ToolError { "cannot measure: " + result.getErrorMessage() };

        return plugin;
    }

    //==============================================================================
    /** A stretch of steady sine: some time to settle, then the part that is measured. */
    struct ToneStep
    {
        // The defaults are a 1 kHz full-scale tone with an empty settling part and an empty
        // measured part.
        double frequency = 1000.0, amplitude = 1.0;
        int numSettling = 0, numMeasured = 0;
        // Whatever is set here is overwritten, because makeToneSteps lays the steps out in the
        // order given.
        int start = 0;      // filled in by makeToneSteps

        // Index of the first measured sample; the settling samples before it are rendered but
        // never analysed.
        int measuredStart() const   { return start + numSettling; }
    };

    /** Stereo steps of sine one after another, each starting where the last one's phase ended. */
    juce::AudioBuffer<float> makeToneSteps (std::vector<ToneStep>& steps)
    {
        // The first pass places the steps end to end: two steps of 2400 + 4800 samples start at 0
        // and 7200, for a total of 14400.
        int length = 0;

        for (auto& step : steps)
        {
            step.start = length;
            length += step.numSettling + step.numMeasured;
        }

        // Both channels get identical samples, and the measurements read only channel 0.
        juce::AudioBuffer<float> signal (2, length);
        // The phase is never reset between steps, so a change of frequency causes no jump in
        // phase.
        double phase = 0.0;

        for (const auto& step : steps)
        {
            // Radians per sample: 1 kHz at 48 kHz advances 2π/48, so one cycle is exactly 48
            // samples.
            const auto increment = twoPi * step.frequency / sampleRate;

            for (int i = 0; i < step.numSettling + step.numMeasured; ++i)
            {
                const auto value = (float) (step.amplitude * std::sin (phase));
                signal.setSample (0, step.start + i, value);
                signal.setSample (1, step.start + i, value);
                // Wrapping keeps the phase small, so sin stays precise over signals hundreds of
                // thousands of samples long.
                phase = std::fmod (phase + increment, twoPi);
            }
        }

        return signal;
    }

    //==============================================================================
    // At -40 dBFS tanh's argument stays below 0.05 (after the +4 dB pre-emphasis,
    // at drive 4), where tanh departs from a straight line by less than 0.01 dB.
    constexpr double responseLevelDecibels = -40.0;

    /** Sine steps 1/24 octave apart, anchored at 1 kHz, from just below 20 Hz to just above 20 kHz. */
    std::vector<double> responseFrequencies()
    {
        // Step 0 is exactly 1000 Hz and sits at index 136, the index analysePlugin reads as its 1
        // kHz reference; 241 frequencies run from about 19.7 Hz to about 20159 Hz.
        std::vector<double> frequencies;

        for (int step = -136; step <= 104; ++step)
            frequencies.push_back (1000.0 * std::pow (2.0, step / 24.0));

        return frequencies;
    }

    std::vector<double> measureResponse (const juce::File& bundle, const juce::String& speed,
                                         const std::vector<double>& frequencies)
    {
        // Each tape speed gets its own instance. Wow 0 keeps the pitch steady and hiss 0 keeps
        // noise out of the fit.
        const auto plugin = loadWithSettings (bundle, { { "speed", speed }, { "wow", "0" }, { "hiss", "0" } });
        // -40 dB gives an amplitude of 0.01.
        const auto amplitude = juce::Decibels::decibelsToGain (responseLevelDecibels);
        std::vector<ToneStep> steps;

        for (auto frequency : frequencies)
        {
            // 50 ms lets the head bump's ring die away; at least four cycles are measured.
            steps.push_back ({ frequency, amplitude, (int) (0.05 * sampleRate),
                               juce::jmax ((int) (0.1 * sampleRate), (int) std::ceil (4.0 * sampleRate / frequency)) });
        }

        // All the steps pass through one instance in a single render, so each step's 2400 settling
        // samples absorb the change from the step before.
        const auto output = renderBuffer (*plugin, makeToneSteps (steps), sampleRate);
        std::vector<double> gains;

        for (const auto& step : steps)
        {
            // The measured part of the left channel is fitted at the step's own frequency. Four
            // cycles exceed the 4800-sample floor only below 40 Hz; at 19.7 Hz they need about
            // 9750 samples.
            const auto measured = measureSineAmplitude (output.getReadPointer (0, step.measuredStart()),
                                                        step.numMeasured, step.frequency, sampleRate);
            // The gain is relative to the input amplitude; a fit of zero floors at -300 dB instead
            // of minus infinity.
            gains.push_back (juce::Decibels::gainToDecibels (measured / amplitude, -300.0));
        }

        return gains;
    }

    //==============================================================================
    constexpr double harmonicsFundamental = 1000.0;
    // The fundamental and harmonics 2 to 10 are fitted; at 1 kHz the highest, 10 kHz, stays below
    // Nyquist.
    constexpr int numHarmonics = 10;

    struct HarmonicsPoint
    {
        double inputDecibels = 0.0;
        std::array<double, numHarmonics> amplitudes {};   // index 0 is the fundamental

        // Root-sum-square of harmonics 2 to 10 over the fundamental: with H3 at 0.01, H5 at 0.005
        // and a fundamental of 1, the result is sqrt(0.000125) × 100 ≈ 1.118 %.
        double thdPercent() const
        {
            auto sumOfSquares = 0.0;

            for (int harmonic = 1; harmonic < numHarmonics; ++harmonic)
                sumOfSquares += amplitudes[(size_t) harmonic] * amplitudes[(size_t) harmonic];

            return 100.0 * std::sqrt (sumOfSquares) / amplitudes[0];
        }

        double harmonicDecibels (int number) const
        {
            // `number` is 1-based, so harmonicDecibels (1) is always 0 dBc; the -300 dB floor
            // stands in for a zero fit.
            return juce::Decibels::gainToDecibels (amplitudes[(size_t) number - 1] / amplitudes[0], -300.0);
        }
    };

    std::vector<double> harmonicsInputLevels()
    {
        // The input levels of the sweep, which also serve as chart ticks; the report treats the
        // last one as the 0 dBFS point.
        return ticksEvery (2.0, -40.0, 0.0);
    }

    std::vector<HarmonicsPoint> measureHarmonics (const juce::File& bundle, const juce::String& drive)
    {
        const auto plugin = loadWithSettings (bundle, { { "drive", drive }, { "wow", "0" }, { "hiss", "0" } });
        // Each level gets 960 settling samples (20 ms) and 3840 measured samples (80 cycles).
        std::vector<ToneStep> steps;

        // Whole cycles of 1 kHz (48 samples) keep every harmonic's fit independent of the others.
        for (auto level : harmonicsInputLevels())
            steps.push_back ({ harmonicsFundamental, juce::Decibels::decibelsToGain (level), 20 * 48, 80 * 48 });

        // One render covers the whole level sweep, in order of rising level.
        const auto output = renderBuffer (*plugin, makeToneSteps (steps), sampleRate);
        std::vector<HarmonicsPoint> points;

        for (const auto& step : steps)
        {
            HarmonicsPoint point;
            // Converted back from the gain, so this equals the generated level up to rounding.
            point.inputDecibels = juce::Decibels::gainToDecibels (step.amplitude);

            // Each harmonic is a separate least-squares fit on the same measured samples; whole
            // cycles make their cross terms vanish.
            for (int harmonic = 1; harmonic <= numHarmonics; ++harmonic)
                point.amplitudes[(size_t) harmonic - 1] = measureSineAmplitude (output.getReadPointer (0, step.measuredStart()),
                                                                                step.numMeasured,
                                                                                harmonic * harmonicsFundamental, sampleRate);
            points.push_back (point);
        }

        return points;
    }

    //==============================================================================
    constexpr double flutterCarrier = 3000.0;
    constexpr double flutterSeconds = 3.0;
    constexpr double flutterStartSeconds = 0.05;    // after the delay line has filled

    /** Pitch deviation of the output tone in percent, once a millisecond, from the
        phase of the tone against a steady 3 kHz reference.
    */
    std::vector<juce::Point<double>> measurePitchDeviation (const juce::File& bundle, const juce::String& wow)
    {
        // Only wow and hiss are set; drive and speed stay at the plug-in's defaults.
        const auto plugin = loadWithSettings (bundle, { { "wow", wow }, { "hiss", "0" } });
        // (0.05 + 3 + 0.01) × 48000 = 146880 samples. The last window pair reaches sample 146448,
        // which leaves some room before the end.
        const auto length = (int) ((flutterStartSeconds + flutterSeconds + 0.01) * sampleRate);
        // A single step at -20 dBFS (amplitude 0.1) with no settling part; the first 50 ms are
        // skipped by the time axis instead.
        std::vector<ToneStep> steps { { flutterCarrier, juce::Decibels::decibelsToGain (-20.0), 0, length } };
        const auto output = renderBuffer (*plugin, makeToneSteps (steps), sampleRate);
        const auto* samples = output.getReadPointer (0);

        // Mixed down against the reference and averaged over 1 ms, which holds whole
        // cycles of every product of the tone and its harmonics, only the phase remains.
        std::vector<double> inPhaseSums (1, 0.0), quadratureSums (1, 0.0);

        for (int i = 0; i < length; ++i)
        {
            // 3000 Hz divides 48000 Hz, so after fmod the reference angle repeats exactly every 16
            // samples without rounding drift.
            const auto angle = twoPi * std::fmod (flutterCarrier * i, sampleRate) / sampleRate;
            // Prefix sums start at zero, so sums[k] holds the first k products, and sums[to] −
            // sums[from] sums samples from to to−1.
            inPhaseSums.push_back (inPhaseSums.back() + samples[i] * std::cos (angle));
            quadratureSums.push_back (quadratureSums.back() - samples[i] * std::sin (angle));
        }

        // A window of 48 samples is 1 ms, exactly three cycles of 3 kHz. phaseAt averages samples
        // centre−24 to centre+23.
        constexpr int halfWindow = 24;
        // atan2 of the quadrature and in-phase sums gives the tone's phase against the cosine
        // reference; the minus sign on the sine sum makes that phase rise as the tone's frequency
        // rises.
        const auto phaseAt = [&] (int centre)
        {
            const auto from = (size_t) (centre - halfWindow), to = (size_t) (centre + halfWindow);
            return std::atan2 (quadratureSums[to] - quadratureSums[from], inPhaseSums[to] - inPhaseSums[from]);
        };

        std::vector<juce::Point<double>> deviation;

        // 3001 points, one per millisecond. The 1e-9 slack keeps accumulated rounding in `time`
        // from dropping the last point at 3.05 s.
        for (auto time = flutterStartSeconds; time <= flutterStartSeconds + flutterSeconds + 1.0e-9; time += 0.001)
        {
            // The earliest centre is sample 2400; its first window starts at 2352, so no index
            // falls below zero.
            const auto centre = (int) std::lround (time * sampleRate);
            // Two phases 48 samples apart. remainder wraps their difference into [−π, π] so a wrap
            // of atan2 is not read as a large step.
            auto phaseStep = phaseAt (centre + halfWindow) - phaseAt (centre - halfWindow);
            phaseStep = std::remainder (phaseStep, twoPi);

            // A phase step over 48 samples becomes a frequency offset: 0.01 rad gives 0.01 × 48000
            // / (2π × 48) ≈ 1.59 Hz, which is 0.053 % of 3 kHz.
            const auto frequency = phaseStep * sampleRate / (twoPi * 2 * halfWindow);
            deviation.push_back ({ time - flutterStartSeconds, 100.0 * frequency / flutterCarrier });
        }

        return deviation;
    }

    // Largest absolute deviation, and 0 for an empty curve.
    double peakMagnitude (const std::vector<juce::Point<double>>& points)
    {
        auto peak = 0.0;

        for (const auto& point : points)
            peak = juce::jmax (peak, std::abs (point.y));

        return peak;
    }

    //==============================================================================
    // A saturated tone at the level where the tape's harmonics are strong, and the
    // factors the renderer oversamples by. (3.2 kHz divides 48 kHz, so its
    // aliases would land exactly on its harmonics: 3.3 kHz stands in for it.)
    constexpr double aliasLevelDecibels = -6.0;
    // Four test tones; the table in analysePlugin renders each one at each of the four
    // oversampling factors.
    constexpr std::array<double, 4> aliasTones { 3300.0, 5100.0, 9200.0, 15100.0 };
    constexpr std::array<int, 4> oversamplingFactors { 1, 2, 4, 8 };
    // Settling lasts 9600 samples (0.2 s) and the measured part 48000 samples (1 s), both counted
    // at 48 kHz.
    constexpr int aliasSettling = 9600, aliasMeasured = 48000;

    /** The left channel of a tone's measured part, rendered with the plug-in at `oversample` times 48 kHz. */
    juce::AudioBuffer<float> renderSaturatedTone (const juce::File& bundle, double frequency, const juce::String& drive, int oversample)
    {
        // A fresh instance per tone and factor, loaded at oversample × 48 kHz; renderBuffer is
        // given the same factor.
        const auto plugin = loadWithSettings (bundle, { { "drive", drive }, { "wow", "0" }, { "hiss", "0" } }, oversample);
        std::vector<ToneStep> steps { { frequency, juce::Decibels::decibelsToGain (aliasLevelDecibels), aliasSettling, aliasMeasured } };
        const auto output = renderBuffer (*plugin, makeToneSteps (steps), sampleRate, {}, oversample);

        juce::AudioBuffer<float> measured (1, aliasMeasured);
        // Only the measured second of the left channel is kept, so the settling part never reaches
        // the alias fit or the spectrum.
        measured.copyFrom (0, 0, output, 0, steps[0].measuredStart(), aliasMeasured);
        return measured;
    }

    /** Level of each frequency from 0 to 24 kHz relative to the strongest, the
        highest value of every 12 Hz: a Blackman-Harris window, so that the
        window's own leakage stays below the aliases. */
    std::vector<juce::Point<double>> spectrumOf (const juce::AudioBuffer<float>& signal)
    {
        // 32768 points, taken from the first 32768 of the 48000 measured samples. The buffer is
        // twice that size because JUCE's frequency-only transform works in place on 2 × size
        // floats.
        constexpr int order = 15, size = 1 << order;
        std::vector<float> data (2 * size, 0.0f);
        std::copy_n (signal.getReadPointer (0), size, data.begin());
        juce::dsp::WindowingFunction<float> (size, juce::dsp::WindowingFunction<float>::blackmanHarris, false).multiplyWithWindowingTable (data.data(), size);
        juce::dsp::FFT (order).performFrequencyOnlyForwardTransform (data.data());

        // The strongest bin in the lower half, up to Nyquist, becomes 0 dB; normally that is the
        // tone itself.
        const auto strongest = *std::max_element (data.begin(), data.begin() + size / 2);
        // About 1.465 Hz per bin, so each group of 8 bins spans about 11.7 Hz.
        const auto binWidth = sampleRate / size;
        std::vector<juce::Point<double>> points;

        // 2048 points, each holding the maximum of its 8 bins and placed at the group's centre
        // bin. The maximum keeps narrow alias lines from being averaged away.
        for (int bin = 0; bin < size / 2; bin += 8)
        {
            const auto peak = *std::max_element (data.begin() + bin, data.begin() + bin + 8);
            // Levels are relative to the strongest bin and floored at -200 dB.
            points.push_back ({ (bin + 4) * binWidth, juce::Decibels::gainToDecibels ((double) peak / strongest, -200.0) });
        }

        return points;
    }

    //==============================================================================
    /** The files of an analysis, made in memory and written once all are made. */
    struct AnalysisFiles
    {
        // The text is stored as its UTF-8 bytes, with no terminating null.
        void addText (const juce::String& name, const juce::String& text)
        {
            juce::MemoryBlock data;
            data.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
            files.push_back ({ name, data });
        }

        // The image is encoded to PNG here, so the file later written holds only bytes.
        void addPng (const juce::String& name, const juce::Image& image)
        {
            juce::MemoryOutputStream stream;
            juce::PNGImageFormat().writeImageToStream (image, stream);
            files.push_back ({ name, stream.getMemoryBlock() });
        }

        // Each file goes through writeThroughTemporaryFile, whose callback fills the temporary
        // file it is given and returns whether that worked.
        void writeInto (const juce::File& folder) const
        {
            for (const auto& [name, data] : files)
                writeThroughTemporaryFile (folder.getChildFile (name), [&] (const juce::File& temporary)
                {
                    return temporary.replaceWithData (data.getData(), data.getSize());
                });
        }

        // Name and contents of each file, in the order they were added.
        std::vector<std::pair<juce::String, juce::MemoryBlock>> files;
    };

    juce::String formatFrequency (double frequency)
    {
        // Values from 1000 up are shown in thousands with a "k" suffix; smaller values are shown
        // as they are.
        return frequency >= 1000.0 ? juce::String (frequency / 1000.0) + "k" : juce::String (frequency);
    }

    juce::String formatPercent (double percent)
    {
        // Decimals shrink as the value grows: 0.05 gives "0.050 %", 3.2 gives "3.20 %" and 25
        // gives "25.0 %".
        return juce::String (percent, percent < 0.1 ? 3 : (percent < 10.0 ? 2 : 1)) + " %";
    }
}

//==============================================================================
double measureSineAmplitude (const float* samples, int numSamples, double frequency, double rate)
{
    // Normal equations of x ≈ a cos + b sin.
    double cc = 0.0, ss = 0.0, cs = 0.0, xc = 0.0, xs = 0.0;

    // fmod keeps the angle exact over long signals instead of letting frequency × i grow without
    // bound.
    for (int i = 0; i < numSamples; ++i)
    {
        const auto angle = twoPi * std::fmod (frequency * i, rate) / rate;
        const auto c = std::cos (angle), s = std::sin (angle);
        cc += c * c;
        ss += s * s;
        cs += c * s;
        xc += samples[i] * c;
        xs += samples[i] * s;
    }

    // Cramer's rule on the 2×2 system [cc cs; cs ss]·(a, b) = (xc, xs). The determinant is zero
    // when cos and sin cannot be told apart, e.g. at 0 Hz or at Nyquist, where sin is zero at
    // every sample.
    const auto determinant = cc * ss - cs * cs;

    if (determinant <= 0.0)
        return 0.0;

    const auto a = (xc * ss - xs * cs) / determinant;
    const auto b = (xs * cc - xc * cs) / determinant;
    // a and b are the cosine and sine parts of the fit, so the amplitude is independent of the
    // tone's phase.
    return std::sqrt (a * a + b * b);
}

CurvePeak findPeakOnLogAxis (const std::vector<double>& x, const std::vector<double>& y, double fromX, double toX)
{
    // Largest y among the points whose x lies in [fromX, toX]; on equal values the first one wins,
    // because the comparison is strict.
    std::optional<size_t> best;

    for (size_t i = 0; i < x.size(); ++i)
        if (x[i] >= fromX && x[i] <= toX && (! best.has_value() || y[i] > y[*best]))
            best = i;

    // No x inside the range gives a default CurvePeak.
    if (! best.has_value())
        return {};

    const auto i = *best;

    // A peak at either end of the whole vector has no neighbour on one side, so it is returned
    // unrefined. Neighbours outside [fromX, toX] can still be used.
    if (i == 0 || i + 1 >= x.size())
        return { x[i], y[i] };

    // Parabola through three points equally spaced in log x (or nearly: the steps are even).
    const auto below = y[i - 1], at = y[i], above = y[i + 1];
    const auto curvature = below - 2.0 * at + above;

    // Curvature of zero or above means the three points do not bend down around a maximum, so the
    // sample itself is returned.
    if (curvature >= 0.0)
        return { x[i], y[i] };

    // Vertex offset in steps from i: below 1, at 2 and above 1.5 give a curvature of −1.5, an
    // offset of +0.167 toward i+1, and a peak of 2 + 0.25 × 0.5 × 0.167 ≈ 2.021.
    const auto offset = 0.5 * (below - above) / curvature;
    // The log step is taken on the side the offset points to, so x moves by that fraction of the
    // real spacing between neighbours.
    const auto logStep = offset >= 0.0 ? std::log (x[i + 1] / x[i]) : std::log (x[i] / x[i - 1]);
    return { x[i] * std::exp (offset * logStep), at - 0.25 * (below - above) * offset };
}

//==============================================================================
Alias findStrongestAlias (const float* samples, int numSamples, double toneFrequency, double rate)
{
    const auto nyquist = rate / 2.0;
    // Every alias is measured relative to the fitted level of the tone itself.
    const auto fundamental = measureSineAmplitude (samples, numSamples, toneFrequency, rate);
    // The search starts from Alias's default, so only an alias louder than its default decibels is
    // ever reported.
    Alias strongest;

    for (int harmonic = 2; harmonic <= 40; ++harmonic)
    {
        if (harmonic * toneFrequency < nyquist)
            continue;   // a true harmonic, within the band

        // Folds the harmonic into 0 to Nyquist. At 48 kHz, 9.2 kHz × 3 = 27.6 kHz lands at 48000 −
        // 27600 = 20400 Hz.
        auto folded = std::fmod (harmonic * toneFrequency, rate);
        folded = folded > nyquist ? rate - folded : folded;

        // A fold onto a true harmonic, DC or Nyquist cannot be told apart from it.
        auto apart = folded > 20.0 && folded < nyquist - 20.0;

        // Compared with every in-band multiple of the tone, including the tone itself (other = 1).
        for (int other = 1; other * toneFrequency < nyquist && apart; ++other)
            apart = std::abs (folded - other * toneFrequency) > 20.0;

        if (! apart)
            continue;

        // Fitted at the folded frequency on the same samples and expressed in dB relative to the
        // fundamental.
        const auto level = juce::Decibels::gainToDecibels (measureSineAmplitude (samples, numSamples, folded, rate) / fundamental, -300.0);

        if (level > strongest.decibels)
            strongest = { folded, level };
    }

    return strongest;
}

juce::StringArray analysisFileNames()
{
    juce::StringArray names;

    // Four charts, each with a PNG and a CSV, plus the alias table: nine names in all.
    for (const auto* chart : { "frequency-response", "harmonics", "wow-flutter", "aliasing" })
        names.addArray ({ juce::String (chart) + ".png", juce::String (chart) + ".csv" });

    names.add ("alias-table.csv");
    return names;
}

void analysePlugin (const juce::File& bundle, const juce::File& folder, bool overwrite, std::ostream& report)
{
    // Unless overwriting is allowed, the run stops before any measurement if any result file
    // exists, and the error names every such file.
    if (! overwrite)
    {
        juce::StringArray existing;

        for (const auto& name : analysisFileNames())
            if (folder.getChildFile (name).exists())
                existing.add (name);

        if (! existing.isEmpty())
            throw ToolError { folder.getFullPathName() + " already holds " + existing.joinIntoString (", ")
                              + "; add --force to overwrite them", ToolError::badRequest };
    }

    // JUCE treats a folder that already exists as success here.
    if (! folder.createDirectory())
        throw ToolError { "cannot create the folder " + folder.getFullPathName() };

    // Checked once, with the first result name, before the long measurements begin.
    checkOutputPath (folder.getChildFile (analysisFileNames()[0]), {}, true);
    AnalysisFiles files;

    {
        // Loaded only for the header line; the scope releases the instance before any measurement
        // loads its own.
        const auto plugin = loadPlugin (bundle, sampleRate, blockSize);
        report << "Measuring " << plugin->getName() << " " << plugin->getVersion() << " (" << bundle.getFullPathName()
               << ") through JUCE's VST3 host at " << sampleRate << " Hz\n";
    }

    //==============================================================================
    const auto frequencies = responseFrequencies();
    // Both speeds use the same frequency list, so index i refers to the same frequency in both
    // vectors.
    const auto slowGains = measureResponse (bundle, "7.5 ips", frequencies);
    const auto fastGains = measureResponse (bundle, "15 ips", frequencies);

    {
        juce::String csv ("frequency_hz,gain_db_7.5_ips,gain_db_15_ips\n");
        ChartSeries fast { "15 ips", blue, {}, false }, slow { "7.5 ips", brass, {}, true };
        // Both extremes start at 0 dB, so the y range always includes 0 dB.
        auto lowest = 0.0, highest = 0.0;

        for (size_t i = 0; i < frequencies.size(); ++i)
        {
            csv << juce::String (frequencies[i], 3) << "," << juce::String (slowGains[i], 4) << ","
                << juce::String (fastGains[i], 4) << "\n";
            fast.points.push_back ({ frequencies[i], fastGains[i] });
            slow.points.push_back ({ frequencies[i], slowGains[i] });

            // Only 20 Hz to 20 kHz set the axis range, leaving out the points at 19.7 Hz and 20.16
            // kHz.
            if (frequencies[i] >= 20.0 && frequencies[i] <= 20000.0)
            {
                lowest = juce::jmin (lowest, fastGains[i], slowGains[i]);
                highest = juce::jmax (highest, fastGains[i], slowGains[i]);
            }
        }

        // Index 136 is step 0 of responseFrequencies, exactly 1000 Hz.
        const auto reference = fastGains[136];   // 1 kHz
        // Rounded out to even decibels, with at least 1 dB of room on top: lowest −7.3 gives −8,
        // highest 3.1 gives 6, and highest 0 gives 2.
        const auto bottom = 2.0 * std::floor (lowest / 2.0), top = 2.0 * std::ceil (highest / 2.0 + 0.5);

        Chart chart;
        chart.title = "Frequency response";
        chart.subtitle = "Sine steps at -40 dBFS, where the saturator is linear: at drive 4 (the default) it adds "
                         + juce::String (reference, 1) + " dB of gain. Wow and hiss 0, left channel.";
        chart.x = { "Frequency (Hz)", 20.0, 20000.0, true, { 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000 }, formatFrequency };
        chart.y = { "Gain (dB)", bottom, top, false, ticksEvery (2.0, bottom, top), [] (double v) { return juce::String (v, 0); } };
        chart.legendPlace = juce::Justification::bottomLeft;
        chart.series = { fast, slow };

        files.addText ("frequency-response.csv", csv);
        files.addPng ("frequency-response.png", drawCharts ({ chart }, 1100, 600));

        // The head bump is searched between 20 and 400 Hz, and each speed's bump is reported
        // relative to its own 1 kHz gain.
        const auto fastBump = findPeakOnLogAxis (frequencies, fastGains, 20.0, 400.0);
        const auto slowBump = findPeakOnLogAxis (frequencies, slowGains, 20.0, 400.0);
        report << "  frequency response: gain " << juce::String (reference, 2) << " dB at 1 kHz (the saturator's small-signal gain); head bump "
               << juce::String (fastBump.x, 1) << " Hz (+" << juce::String (fastBump.y - reference, 2) << " dB) at \"15 ips\", "
               << juce::String (slowBump.x, 1) << " Hz (+" << juce::String (slowBump.y - slowGains[136], 2) << " dB) at \"7.5 ips\"\n";
    }

    //==============================================================================
    {
        const std::pair<const char*, juce::Colour> drives[] { { "0", blue }, { "4", brass }, { "10", red } };
        // The header gets one column for each of harmonics 2 to 10.
        juce::String csv ("drive,input_dbfs,thd_percent");

        for (int harmonic = 2; harmonic <= numHarmonics; ++harmonic)
            csv << ",h" << harmonic << "_dbc";

        csv << "\n";

        Chart thd, harmonics;
        thd.title = "Total harmonic distortion";
        thd.subtitle = "1 kHz sine, harmonics 2 to 10; wow and hiss 0, left channel";
        thd.x = { "Input level (dBFS)", -40.0, 0.0, false, ticksEvery (5.0, -40.0, 0.0), [] (double v) { return juce::String (v, 0); } };
        // Decade ticks; labels below 1 get as many decimals as the decade needs, e.g. 0.001 is
        // shown with 3.
        thd.y = { "THD (%)", 1.0e-4, 100.0, true, { 1.0e-4, 1.0e-3, 0.01, 0.1, 1.0, 10.0, 100.0 },
                  [] (double v) { return juce::String (v, v < 1.0 ? juce::roundToInt (-std::log10 (v)) : 0); } };
        thd.legendPlace = juce::Justification::bottomRight;

        harmonics.title = "Third and fifth harmonics";
        harmonics.subtitle = "Same tones. The saturator is symmetric: even harmonics stay at the arithmetic floor";
        harmonics.x = thd.x;
        harmonics.y = { "Level relative to the fundamental (dB)", -160.0, 0.0, false, ticksEvery (20.0, -160.0, 0.0),
                        [] (double v) { return juce::String (v, 0); } };
        harmonics.legendPlace = juce::Justification::bottomRight;

        juce::StringArray thdAtFullScale;

        for (const auto& [drive, colour] : drives)
        {
            // Each drive loads its own instance and sweeps the full range of levels.
            const auto points = measureHarmonics (bundle, drive);
            ChartSeries thdLine { "drive " + juce::String (drive), colour, {}, false };
            ChartSeries third { "H3, drive " + juce::String (drive), colour, {}, false };
            ChartSeries fifth { "H5, drive " + juce::String (drive), colour, {}, true };

            for (const auto& point : points)
            {
                csv << drive << "," << juce::String (point.inputDecibels, 1) << "," << juce::String (point.thdPercent(), 8);

                for (int harmonic = 2; harmonic <= numHarmonics; ++harmonic)
                    csv << "," << juce::String (point.harmonicDecibels (harmonic), 2);

                csv << "\n";
                thdLine.points.push_back ({ point.inputDecibels, point.thdPercent() });
                third.points.push_back ({ point.inputDecibels, point.harmonicDecibels (3) });
                fifth.points.push_back ({ point.inputDecibels, point.harmonicDecibels (5) });
            }

            thd.series.push_back (thdLine);
            harmonics.series.push_back (third);
            harmonics.series.push_back (fifth);
            // points.back() is the last and highest input level of the sweep.
            thdAtFullScale.add (formatPercent (points.back().thdPercent()) + " at drive " + drive);
        }

        files.addText ("harmonics.csv", csv);
        files.addPng ("harmonics.png", drawCharts ({ thd, harmonics }, 760, 600));
        report << "  harmonics of a 1 kHz sine at 0 dBFS: THD " << thdAtFullScale.joinIntoString (", ") << "\n";
    }

    //==============================================================================
    {
        const auto gentle = measurePitchDeviation (bundle, "0.25");
        const auto deep = measurePitchDeviation (bundle, "1");
        // Ticks every 0.5 % when either curve peaks above 1 %, else every 0.1 %.
        const auto step = juce::jmax (peakMagnitude (gentle), peakMagnitude (deep)) > 1.0 ? 0.5 : 0.1;
        // 15 % headroom rounded up to a whole number of ticks: a peak of 0.34 % gives 0.1 ×
        // ceil(3.91) = ±0.4 %.
        const auto range = step * std::ceil (1.15 * juce::jmax (peakMagnitude (gentle), peakMagnitude (deep)) / step);

        juce::String csv ("time_s,deviation_percent_wow_0.25,deviation_percent_wow_1\n");

        // Both curves come from the same time loop, so their points pair up by index.
        for (size_t i = 0; i < gentle.size(); ++i)
            csv << juce::String (gentle[i].x, 3) << "," << juce::String (gentle[i].y, 5) << "," << juce::String (deep[i].y, 5) << "\n";

        Chart chart;
        chart.title = "Wow and flutter";
        chart.subtitle = "Pitch of a 3 kHz tone against time: 0.9 Hz wow and 7.4 Hz flutter; hiss 0, left channel";
        chart.x = { "Time (s)", 0.0, flutterSeconds, false, ticksEvery (0.5, 0.0, flutterSeconds), [] (double v) { return juce::String (v, 1); } };
        chart.y = { "Pitch deviation (%)", -range, range, false, ticksEvery (step, -range, range),
                    [] (double v) { return juce::String (v, 1); } };
        chart.series = { { "wow 1 (peak " + formatPercent (peakMagnitude (deep)) + ")", red, deep, false },
                         { "wow 0.25 (peak " + formatPercent (peakMagnitude (gentle)) + ")", blue, gentle, false } };
        chart.legendPlace = juce::Justification::bottomRight;

        files.addText ("wow-flutter.csv", csv);
        files.addPng ("wow-flutter.png", drawCharts ({ chart }, 1100, 600));
        report << "  wow and flutter: peak pitch deviation " << formatPercent (peakMagnitude (gentle)) << " at wow 0.25, "
               << formatPercent (peakMagnitude (deep)) << " at wow 1\n";
    }

    //==============================================================================
    {
        // The strongest alias of each tone at each factor, then the spectra of one.
        juce::String table ("tone_hz,oversample,strongest_alias_hz,strongest_alias_db\n");
        report << "  aliasing: strongest alias relative to the fundamental, -6 dBFS sine, drive 4, wow and hiss 0:\n"
               << "    tone            1x       2x       4x       8x\n";

        // 16 renders in all, each with a fresh instance; the report shows each alias rounded to
        // whole dB.
        for (auto tone : aliasTones)
        {
            report << "    " << (juce::String (tone / 1000.0, 1) + " kHz").paddedRight (' ', 9);

            for (auto factor : oversamplingFactors)
            {
                const auto output = renderSaturatedTone (bundle, tone, "4", factor);
                const auto alias = findStrongestAlias (output.getReadPointer (0), output.getNumSamples(), tone, sampleRate);
                table << juce::String (tone, 0) << "," << factor << "," << juce::String (alias.frequency, 1) << ","
                      << juce::String (alias.decibels, 2) << "\n";
                report << (juce::String (juce::roundToInt (alias.decibels)) + " dB").paddedLeft (' ', 9);
            }

            report << "\n";
        }

        // The same 9.2 kHz tone without oversampling and at 4x, so the two spectra show what
        // oversampling removes.
        ChartSeries plain { "as a DAW plays it (1x)", red, spectrumOf (renderSaturatedTone (bundle, 9200.0, "4", 1)), false };
        ChartSeries oversampled { "oversampled 4x", blue, spectrumOf (renderSaturatedTone (bundle, 9200.0, "4", 4)), false };

        Chart chart;
        chart.title = "Aliasing";
        chart.subtitle = "A 9.2 kHz sine at -6 dBFS, drive 4, wow and hiss 0, at 48 kHz: its harmonics lie above 24 kHz, "
                         "so every other line is a harmonic folded back";
        chart.x = { "Frequency (Hz)", 0.0, 24000.0, false, ticksEvery (2000.0, 0.0, 24000.0),
                    [] (double v) { return juce::String (v / 1000.0, 0) + "k"; } };
        chart.y = { "Level relative to the tone (dB)", -160.0, 0.0, false, ticksEvery (20.0, -160.0, 0.0),
                    [] (double v) { return juce::String (v, 0); } };
        chart.legendPlace = juce::Justification::topRight;
        chart.series = { plain, oversampled };

        juce::String csv ("frequency_hz,level_db_1x,level_db_4x\n");

        // spectrumOf always returns 2048 points, so the two spectra pair up by index.
        for (size_t i = 0; i < plain.points.size(); ++i)
            csv << juce::String (plain.points[i].x, 1) << "," << juce::String (plain.points[i].y, 2) << ","
                << juce::String (oversampled.points[i].y, 2) << "\n";

        files.addText ("aliasing.csv", csv);
        files.addText ("alias-table.csv", table);
        files.addPng ("aliasing.png", drawCharts ({ chart }, 1100, 600));
    }

    // Checked again so that an interrupt during the last measurement also writes nothing.
    if (interruptRequested())
        throw ToolError { "interrupted; nothing written", ToolError::interrupted };

    // Files are written only here, after every measurement has succeeded.
    files.writeInto (folder);
    report << "Charts and their data are in " << folder.getFullPathName() << "\n";
}
