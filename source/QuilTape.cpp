#include "QuilTape.h"

#include <algorithm>
#include <cmath>
#include <string_view>

//==============================================================================
namespace
{
    // Indices into QuilTapeProcessor::parameterIds.
    enum ParameterIndex : size_t { inputIndex, driveIndex, biasIndex, speedIndex, wowIndex, hissIndex, outputIndex };

    static_assert (std::string_view (QuilTapeProcessor::parameterIds[speedIndex]) == "speed"
                   && std::string_view (QuilTapeProcessor::parameterIds[hissIndex]) == "hiss"
                   && std::string_view (QuilTapeProcessor::parameterIds[outputIndex]) == "output");

    /** True at "15 ips": the raw "speed" value is the choice index as a float,
        truncated toward zero. Compared as a float so that no value is out of
        an int's range. */
    bool isSpeedFast (float rawSpeed)
    {
        return rawSpeed >= 1.0f && rawSpeed < 2.0f;
    }

    /** Runs one filter over a block, in place. With snapping to zero turned
        off in the build, this is processSample's arithmetic sample by sample. */
    void filterInPlace (juce::dsp::IIR::Filter<float>& filter, float* samples, int numSamples)
    {
        juce::dsp::AudioBlock<float> block (&samples, 1, static_cast<size_t> (numSamples));
        filter.process (juce::dsp::ProcessContextReplacing<float> (block));
    }

    /** Far beyond any real signal (some 600 dB over full scale), yet so far
        below the float's maximum that no filter memory can overflow: the
        tape's input is held within it, so that a sample near the maximum,
        raised by the input gain, cannot fill the chain with infinities. */
    constexpr float largestTapeInput = 1.0e30f;

    /** Replaces every sample that is not a finite number with 0. */
    void zeroNonFinite (float* samples, int numSamples)
    {
        for (int i = 0; i < numSamples; ++i)
            samples[i] = std::isfinite (samples[i]) ? samples[i] : 0.0f;
    }

    /** How far the read head sits behind the write head, in samples: wow and
        flutter swing it around the fixed 6 ms. */
    struct ReadHead
    {
        float sampleRate, baseDelay, wow;

        float delayAt (double wowAt, double flutterAt) const
        {
            const float modulation = (static_cast<float> (std::sin (wowAt)) * 0.0011f
                                      + static_cast<float> (std::sin (flutterAt)) * 0.00018f) * wow;
            return sampleRate * modulation + baseDelay;
        }
    };

    /** The two slots of a circular line of `length` between which a read head
        `delay` samples behind write slot `p` falls, and how far it is from the
        older one to the newer. */
    struct ReadTaps
    {
        int older, newer;
        float fraction;
    };

    ReadTaps readTaps (int p, float delay, int length)
    {
        float readPosition = static_cast<float> (p) - delay;

        while (readPosition < 0.0f)
            readPosition += static_cast<float> (length);

        // The position lies in [0, L], reaching L only when adding L rounds
        // up to it, so one compare does the modulo's work.
        const int whole = static_cast<int> (readPosition);
        const int older = whole < length ? whole : whole - length;
        return { older, older + 1 < length ? older + 1 : 0, readPosition - static_cast<float> (whole) };
    }

    /** After leaving bypass, how many of a block's first samples the read head
        would still take from tape that was cleared: until its older tap holds
        a sample recorded since the switch. `recordedBefore` samples were
        recorded in earlier blocks; `nextDelay` gives each sample's delay in
        turn. The delay changes by far less than a sample per sample, so once
        the head reads recorded tape it never leaves it. */
    template <typename NextDelay>
    int countSamplesBeforeRecordedTape (int p, int length, int recordedBefore, int numSamples, NextDelay&& nextDelay)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const int older = readTaps (p, nextDelay(), length).older;
            const int age = p >= older ? p - older : p - older + length;

            if (age <= recordedBefore + i)
                return i;

            p = p + 1 < length ? p + 1 : 0;
        }

        return numSamples;
    }

    /** A design frequency at or above Nyquist gives an unstable or meaningless
        filter (the 16 kHz loss at 32 kHz and below, the 10.5 kHz one at 21 kHz
        and below). Such a frequency moves down to 0.45 of the sample rate;
        every frequency below Nyquist is designed exactly as given. */
    float designFrequencyClamp (float frequency, double sampleRate)
    {
        return frequency < sampleRate * 0.5 ? frequency
                                            : static_cast<float> (sampleRate * 0.45);
    }

    /** True for well-formed UTF-8. */
    bool isWellFormedUtf8 (std::string_view text)
    {
        size_t i = 0;

        while (i < text.size())
        {
            const auto lead = static_cast<juce::uint8> (text[i++]);

            if (lead < 0x80)
                continue;

            // The first continuation byte's range excludes overlong forms,
            // surrogates and code points above U+10FFFF.
            int continuationBytes = 0;
            juce::uint8 low = 0x80, high = 0xbf;

            if (lead >= 0xc2 && lead <= 0xdf)
            {
                continuationBytes = 1;
            }
            else if (lead >= 0xe0 && lead <= 0xef)
            {
                continuationBytes = 2;
                low  = lead == 0xe0 ? 0xa0 : 0x80;
                high = lead == 0xed ? 0x9f : 0xbf;
            }
            else if (lead >= 0xf0 && lead <= 0xf4)
            {
                continuationBytes = 3;
                low  = lead == 0xf0 ? 0x90 : 0x80;
                high = lead == 0xf4 ? 0x8f : 0xbf;
            }
            else
            {
                return false;
            }

            for (int n = 0; n < continuationBytes; ++n)
            {
                const auto byte = i < text.size() ? static_cast<juce::uint8> (text[i++]) : juce::uint8 (0);

                if (byte < low || byte > high)
                    return false;

                low = 0x80;
                high = 0xbf;
            }
        }

        return true;
    }

    /** True for text that stops within a hexadecimal character reference,
        such as "&#x" or "&#x4A": the XML reader steps past the end of it. */
    bool endsWithinHexReference (std::string_view text)
    {
        const auto beforeDigits = text.find_last_not_of ("0123456789abcdefABCDEF");

        return beforeDigits != std::string_view::npos && beforeDigits >= 2
            && (text.substr (beforeDigits - 2, 3) == "&#x" || text.substr (beforeDigits - 2, 3) == "&#X");
    }

    /** Whether the framework's XML reader can be trusted with the text that
        getXmlFromBinary would take from a state blob (blobs it refuses anyway
        pass). The reader steps past the end of text that is not UTF-8 or that
        stops within a hexadecimal character reference, and loops forever on a
        processing instruction followed by text inside an element. It also
        reads as XML the name of an unknown entity that starts with '<' ("&<")
        and the entities a document type declares, and steps past the end of
        those too when they stop within a reference. A saved state has none
        of these but its leading declaration (the writer escapes every '&' and
        '<', and writes character references in decimal). The reader also
        recurses once per level of nesting, so a blob nested a few thousand
        deep overflows the stack: a saved state holds a few dozen tags, and
        text with more than maximumStateTags tags cannot nest deeper than that. */
    bool isSafeStateText (const void* data, int sizeInBytes)
    {
        if (sizeInBytes <= 8)
            return true;

        const auto length = static_cast<int> (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4)));
        const auto* start = static_cast<const char*> (data) + 8;
        const auto* end = start + juce::jlimit (0, sizeInBytes - 8, length);
        const std::string_view text (start, static_cast<size_t> (std::find (start, end, '\0') - start));

        constexpr std::ptrdiff_t maximumStateTags = 256;

        return isWellFormedUtf8 (text)
            && ! endsWithinHexReference (text)
            && text.find ("<?", 1) == std::string_view::npos
            && text.find ("&<") == std::string_view::npos
            && text.find ("<!DOCTYPE") == std::string_view::npos
            && std::count (text.begin(), text.end(), '<') <= maximumStateTags;
    }

    /** Whether a saved value holds an 'e' or 'E', an optional sign and then
        more than three digits, leading zeros aside. No saved value does (a
        save writes floats, whose exponents have at most two digits), and the
        framework's number reader gathers an exponent in an int, which can
        overflow from ten digits on. */
    bool hasOverlongExponent (const juce::String& value)
    {
        const std::string_view text (value.toRawUTF8());
        const auto isDigit = [] (char c) { return c >= '0' && c <= '9'; };

        for (auto i = text.find_first_of ("eE"); i != std::string_view::npos; i = text.find_first_of ("eE", i))
        {
            if (++i < text.size() && (text[i] == '+' || text[i] == '-'))
                ++i;

            while (i < text.size() && text[i] == '0')
                ++i;

            size_t digits = 0;

            while (i + digits < text.size() && isDigit (text[i + digits]))
                ++digits;

            if (digits > 3)
                return true;
        }

        return false;
    }
}

//==============================================================================
QuilTapeProcessor::QuilTapeProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "P", layout())
{
    for (size_t i = 0; i < parameterIds.size(); ++i)
    {
        rawValues[i] = parameters.getRawParameterValue (parameterIds[i]);
        lastFiniteValues[i] = rawValues[i]->load();
    }
}

QuilTapeProcessor::~QuilTapeProcessor() = default;

const juce::String QuilTapeProcessor::getName() const   { return "QuilTape"; }

double QuilTapeProcessor::getTailLengthSeconds() const  { return 0.06; }
bool QuilTapeProcessor::acceptsMidi() const             { return false; }
bool QuilTapeProcessor::producesMidi() const            { return false; }

juce::AudioProcessorEditor* QuilTapeProcessor::createEditor()
{
    return new QuilTapeEditor (*this);
}

bool QuilTapeProcessor::hasEditor() const               { return true; }

// One unnamed program: the host's program calls are accepted and ignored.
int QuilTapeProcessor::getNumPrograms()                                     { return 1; }
int QuilTapeProcessor::getCurrentProgram()                                  { return 0; }
void QuilTapeProcessor::setCurrentProgram (int)                             {}
const juce::String QuilTapeProcessor::getProgramName (int)                  { return {}; }
void QuilTapeProcessor::changeProgramName (int, const juce::String&)        {}

//==============================================================================
juce::AudioProcessorValueTreeState::ParameterLayout QuilTapeProcessor::layout()
{
    auto decibels = [] (const char* id, const char* name)
    {
        return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 0 }, name,
                                                            juce::NormalisableRange<float> (-24.0f, 12.0f, 0.1f, 1.0f),
                                                            0.0f);
    };

    auto amount = [] (const char* id, const char* name, float minimum, float maximum, float step, float defaultValue)
    {
        return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 0 }, name,
                                                            juce::NormalisableRange<float> (minimum, maximum, step, 1.0f),
                                                            defaultValue);
    };

    juce::AudioProcessorValueTreeState::ParameterLayout parameterLayout;
    parameterLayout.add (decibels ("input", "Input"),
                         amount ("drive", "Drive", 0.0f, 10.0f, 0.01f, 4.0f),
                         amount ("bias", "Bias", -1.0f, 1.0f, 0.01f, 0.0f),
                         std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "speed", 0 }, "Tape Speed",
                                                                       speedChoices, 1),
                         amount ("wow", "Wow/Flutter", 0.0f, 1.0f, 0.01f, 0.25f),
                         amount ("hiss", "Hiss", 0.0f, 1.0f, 0.01f, 0.15f),
                         decibels ("output", "Output"));
    return parameterLayout;
}

void QuilTapeProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = parameters.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void QuilTapeProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (! isSafeStateText (data, sizeInBytes))
        return;

    auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr)
        return;

    auto restored = juce::ValueTree::fromXml (*xml);

    // A node with the same attribute twice is bound by the first and saved by
    // the last: settle it as a save would, so that what plays is what gets saved.
    if (auto settled = restored.createXml())
        restored = juce::ValueTree::fromXml (*settled);

    // "nan" reads as a number but is none, and would reach the audio thread
    // unclamped; an overlong exponent is undefined behaviour in the number
    // reader. Either counts as a missing "value", which gives the default.
    for (auto child : restored)
    {
        if (parameters.getParameter (child["id"].toString()) != nullptr
            && (hasOverlongExponent (child["value"].toString())
                || std::isnan (static_cast<float> (child["value"]))))
            child.removeProperty ("value", nullptr);
    }

    // A parameter the saved state says nothing about keeps its current value.
    // The tree state alone would bind it to a new child without a "value",
    // and so reset it to the default.
    for (auto* parameter : getParameters())
    {
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            const auto& id = ranged->getParameterID();

            if (! restored.getChildWithProperty ("id", id).isValid())
                restored.appendChild (juce::ValueTree ("PARAM", { { "id", id },
                                                                  { "value", parameters.getRawParameterValue (id)->load() } }),
                                      nullptr);
        }
    }

    parameters.replaceState (restored);
}

//==============================================================================
float QuilTapeProcessor::finiteValue (size_t parameterIndex)
{
    const auto value = rawValues[parameterIndex]->load();

    if (std::isfinite (value))
        lastFiniteValues[parameterIndex] = value;

    return lastFiniteValues[parameterIndex];
}

void QuilTapeProcessor::designFilters()
{
    const auto sr = currentSampleRate;

    // The head bump sits lower and the loss starts higher at 15 ips.
    for (const bool fast : { false, true })
    {
        headBumpDesigns[fast] = Coefficients::makePeakFilter (sr, designFrequencyClamp (fast ? 50.0f : 95.0f, sr), 0.7f,
                                                              juce::Decibels::decibelsToGain (3.0f));
        lowPassDesigns[fast] = Coefficients::makeFirstOrderLowPass (sr, designFrequencyClamp (fast ? 16000.0f : 10500.0f, sr));
    }

    preEmphasisDesign = Coefficients::makeHighShelf (sr, designFrequencyClamp (3000.0f, sr), 0.6f,
                                                     juce::Decibels::decibelsToGain (4.0f));
    deEmphasisDesign  = Coefficients::makeHighShelf (sr, designFrequencyClamp (3000.0f, sr), 0.6f,
                                                     juce::Decibels::decibelsToGain (-4.0f));
}

void QuilTapeProcessor::updateFilters()
{
    useFilterDesigns (isSpeedFast (finiteValue (speedIndex)));
}

void QuilTapeProcessor::useFilterDesigns (bool fast)
{
    // Before the first prepareToPlay there is nothing to use: the filters pass through.
    if (preEmphasisDesign == nullptr)
        return;

    // Both channels share one design per stage; their memories carry on. The
    // designs themselves hold a reference, so nothing is freed here.
    for (size_t channel = 0; channel < 2; ++channel)
    {
        headBump[channel].coefficients = headBumpDesigns[fast];
        lowPass[channel].coefficients = lowPassDesigns[fast];
        preEmphasis[channel].coefficients = preEmphasisDesign;
        deEmphasis[channel].coefficients = deEmphasisDesign;
    }

    lastSpeedFast = fast;
}

void QuilTapeProcessor::clearTape()
{
    for (size_t channel = 0; channel < 2; ++channel)
    {
        preEmphasis[channel].reset();
        deEmphasis[channel].reset();
        headBump[channel].reset();
        lowPass[channel].reset();
        std::fill (delayBuffers[channel].begin(), delayBuffers[channel].end(), 0.0f);
    }
}

void QuilTapeProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    currentSampleRate = sampleRate;
    const auto lineLength = static_cast<size_t> (juce::roundToInt (0.05 * sampleRate) + 8);
    const auto latency = juce::roundToInt (0.006 * sampleRate);

    // Designing before clearing lets each filter size its memory for its own
    // order here, rather than on the audio thread at the first sample.
    designFilters();
    updateFilters();

    for (size_t channel = 0; channel < 2; ++channel)
    {
        delayBuffers[channel].resize (lineLength);
        writeIndex[channel] = 0;

        bypassLines[channel].assign (static_cast<size_t> (latency), 0.0f);

        // The read head never falls a whole line behind, so neither can a handover last longer.
        handoverSamples[channel].assign (lineLength, 0.0f);
    }

    clearTape();

    readDelays.assign (static_cast<size_t> (std::max (0, maximumExpectedSamplesPerBlock)), 0.0f);
    bypassIndex = 0;
    bypassed = false;
    handingOver = false;
    recordedSinceBypass = 0;

    wowPhase = 0.0;
    flutterPhase = 0.0;
    hissRandom.setSeedRandomly();

    // The delay line's fixed 6 ms; the wow and flutter swing around it.
    setLatencySamples (latency);
}

void QuilTapeProcessor::releaseResources()
{
}

void QuilTapeProcessor::prepareTapeInputs (juce::AudioBuffer<float>& buffer) const
{
    const int numSamples = buffer.getNumSamples();
    const int numInputs = getTotalNumInputChannels();
    const int numOutputs = std::min (getTotalNumOutputChannels(), buffer.getNumChannels());

    // Channels that are outputs only hold whatever the host's buffer held. A
    // mono input feeds both sides of the tape; any other such channel is silent.
    for (int c = numInputs; c < numOutputs; ++c)
    {
        if (c == 1 && numInputs == 1)
            buffer.copyFrom (1, 0, buffer, 0, 0, numSamples);
        else
            buffer.clear (c, 0, numSamples);
    }

    // A sample that is no number, or an infinite one, would stay in the
    // filters and the delay line for good: the tape hears silence instead.
    for (int c = 0; c < std::min (buffer.getNumChannels(), 2); ++c)
        zeroNonFinite (buffer.getWritePointer (c), numSamples);
}

void QuilTapeProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // The tape lets go of what it holds on the way in: leaving bypass must not
    // replay it, and its filters would ring on with it.
    if (! bypassed)
    {
        clearTape();
        bypassed = true;
        handingOver = false;
    }

    const int lineLength = static_cast<int> (bypassLines[0].size());
    const int numSamples = buffer.getNumSamples();

    if (lineLength == 0 || numSamples < 1)
        return;

    prepareTapeInputs (buffer);

    // Each sample goes into the line and the one from a latency ago comes out.
    for (int c = 0; c < std::min (buffer.getNumChannels(), 2); ++c)
    {
        float* samples = buffer.getWritePointer (c);
        auto& line = bypassLines[static_cast<size_t> (c)];

        for (int i = 0, k = bypassIndex; i < numSamples; ++i)
        {
            std::swap (samples[i], line[static_cast<size_t> (k)]);
            k = k + 1 < lineLength ? k + 1 : 0;
        }
    }

    bypassIndex = (bypassIndex + numSamples) % lineLength;
}

void QuilTapeProcessor::feedBypassLine (size_t channel, const float* dry, int numSamples, int numInFlightToKeep)
{
    auto& line = bypassLines[channel];
    const int lineLength = static_cast<int> (line.size());

    if (lineLength == 0)
        return;

    // What the block's first samples push out of the line: first what it
    // holds, then, past a latency, the block's own first samples...
    for (int i = 0, k = bypassIndex; i < numInFlightToKeep; ++i)
    {
        handoverSamples[channel][static_cast<size_t> (i)] = i < lineLength ? line[static_cast<size_t> (k)]
                                                                           : dry[i - lineLength];
        k = k + 1 < lineLength ? k + 1 : 0;
    }

    // ...then the block goes in, in at most two runs; only its last line's worth stays.
    const int first = std::max (0, numSamples - lineLength);

    for (int i = first, k = (bypassIndex + first) % lineLength; i < numSamples; k = 0)
    {
        const int run = std::min (numSamples - i, lineLength - k);
        std::copy_n (dry + i, run, line.data() + k);
        i += run;
    }
}

void QuilTapeProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    if (const bool fast = isSpeedFast (finiteValue (speedIndex)); fast != lastSpeedFast)
        useFilterDesigns (fast);

    const float inputGain  = juce::Decibels::decibelsToGain (finiteValue (inputIndex));
    const float outputGain = juce::Decibels::decibelsToGain (finiteValue (outputIndex));
    const float drive      = finiteValue (driveIndex) * 0.55f + 0.4f;
    const float bias       = finiteValue (biasIndex);
    const float wow        = finiteValue (wowIndex);
    const float hiss       = finiteValue (hissIndex);
    const float normaliser = 1.0f / std::tanh (0.75f * drive);

    // Back from bypass: the tape starts empty.
    if (bypassed)
    {
        bypassed = false;
        handingOver = true;
        recordedSinceBypass = 0;
    }

    const int numChannels = buffer.getNumChannels();
    const int numSamples  = buffer.getNumSamples();
    float sumOfSquares = 0.0f;

    // Empty delay lines mean no prepareToPlay yet: leave the audio alone.
    const bool canProcess = numChannels >= 1 && numSamples >= 1 && ! delayBuffers[0].empty();

    if (canProcess)
    {
        prepareTapeInputs (buffer);

        const float biasAmount = bias * 0.22f;
        const float hissAmount = hiss * 0.00024f;   // peak amplitude of the noise
        const double sr = currentSampleRate;
        const double wowIncrement     = juce::MathConstants<double>::twoPi * 0.9 / sr;
        const double flutterIncrement = juce::MathConstants<double>::twoPi * 7.4 / sr;
        const ReadHead readHead { static_cast<float> (sr), static_cast<float> (0.006 * sr), wow };
        const int channelsToProcess = std::min (numChannels, 2);

        // A generator whose calls give the read head's delay for each sample
        // of the block in turn.
        auto delaysFromBlockStart = [&]
        {
            return [&, wowAt = wowPhase, flutterAt = flutterPhase]() mutable
            {
                const float delay = readHead.delayAt (wowAt, flutterAt);
                wowAt += wowIncrement;
                flutterAt += flutterIncrement;
                return delay;
            };
        };

        // Back from bypass, the dry input in flight plays while the read head
        // is still over tape that was cleared.
        int handover = 0;

        if (handingOver)
        {
            handover = countSamplesBeforeRecordedTape (writeIndex[0], static_cast<int> (delayBuffers[0].size()),
                                                       recordedSinceBypass, numSamples, delaysFromBlockStart());
            handingOver = handover == numSamples;
            recordedSinceBypass += numSamples;
        }

        // Both channels read with the same delays, so work them out once;
        // a block longer than prepareToPlay allowed for works them out per channel.
        const bool delaysPrecomputed = numSamples <= static_cast<int> (readDelays.size());

        if (delaysPrecomputed)
            std::generate_n (readDelays.begin(), numSamples, delaysFromBlockStart());

        for (int c = 0; c < channelsToProcess; ++c)
        {
            const auto ch = static_cast<size_t> (c);
            float* samples = buffer.getWritePointer (c);
            auto& line = delayBuffers[ch];
            const int lineLength = static_cast<int> (line.size());
            int p = writeIndex[ch];
            double wowAt = wowPhase;
            double flutterAt = flutterPhase;

            feedBypassLine (ch, samples, numSamples, handover);

            // Record: emphasis, saturation, de-emphasis, head bump, loss. The
            // stages feed forward, so running each over the whole block in turn
            // gives the same samples as running the chain sample by sample.
            juce::FloatVectorOperations::multiply (samples, inputGain, numSamples);
            juce::FloatVectorOperations::clip (samples, samples, -largestTapeInput, largestTapeInput, numSamples);
            filterInPlace (preEmphasis[ch], samples, numSamples);

            for (int i = 0; i < numSamples; ++i)
            {
                const float y1 = samples[i];
                const float shaping = (biasAmount * y1) * std::abs (y1);
                samples[i] = std::tanh ((shaping + y1) * drive) * normaliser;
            }

            filterInPlace (deEmphasis[ch], samples, numSamples);
            filterInPlace (headBump[ch], samples, numSamples);
            filterInPlace (lowPass[ch], samples, numSamples);

            // Playback: the read head wanders with wow and flutter.
            for (int i = 0; i < numSamples; ++i)
            {
                line[static_cast<size_t> (p)] = samples[i];

                const float delay = delaysPrecomputed ? readDelays[static_cast<size_t> (i)]
                                                      : readHead.delayAt (wowAt, flutterAt);
                const auto taps = readTaps (p, delay, lineLength);
                const float a = line[static_cast<size_t> (taps.older)];
                const float e = line[static_cast<size_t> (taps.newer)];
                const float delayed = a + (e - a) * taps.fraction;

                p = p + 1 < lineLength ? p + 1 : 0;

                const float noise = 2.0f * hissRandom.nextFloat() - 1.0f;
                const float out = (noise * hissAmount + delayed) * outputGain;
                samples[i] = out;
                sumOfSquares += out * out;

                wowAt += wowIncrement;
                flutterAt += flutterIncrement;
            }

            writeIndex[ch] = p;
            std::copy_n (handoverSamples[ch].data(), handover, samples);

            // Both channels start from the same phases; store them once.
            if (c == channelsToProcess - 1)
            {
                wowPhase = wowAt;
                flutterPhase = flutterAt;
            }
        }

        if (! bypassLines[0].empty())
            bypassIndex = (bypassIndex + numSamples) % static_cast<int> (bypassLines[0].size());

        // The level is of what was written, dry samples included.
        if (handover > 0)
        {
            sumOfSquares = 0.0f;

            for (int c = 0; c < channelsToProcess; ++c)
                for (int i = 0; i < numSamples; ++i)
                    sumOfSquares += buffer.getSample (c, i) * buffer.getSample (c, i);
        }
    }

    const auto valuesCounted = static_cast<float> (std::max (1, numChannels * numSamples));
    outputLevel.store (std::sqrt (sumOfSquares / valuesCounted));
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QuilTapeProcessor();
}

//==============================================================================
// TapeLook
//==============================================================================
TapeLook::TapeLook()
{
    // The slider's bubble takes its text colour from the tooltip's.
    setColour (juce::BubbleComponent::backgroundColourId, look::brass);
    setColour (juce::BubbleComponent::outlineColourId, look::brass2);
    setColour (juce::TooltipWindow::textColourId, look::bg);
}

TapeLook::~TapeLook() = default;

juce::Font TapeLook::getSliderPopupFont (juce::Slider&)
{
    return juce::FontOptions (13.0f, juce::Font::bold);
}

int TapeLook::getSliderPopupPlacement (juce::Slider&)
{
    return juce::BubbleComponent::above;
}

void TapeLook::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                 float sliderPos, float rotaryStartAngle, float rotaryEndAngle,
                                 juce::Slider&)
{
    const auto area = juce::Rectangle<int> (x, y, width, height).toFloat().reduced (6.0f);
    const auto s = juce::jmin (area.getWidth(), area.getHeight());
    const juce::Rectangle<float> knob (area.getX() + (area.getWidth() - s) * 0.5f,
                                       area.getY() + (area.getHeight() - s) * 0.5f,
                                       s, s);
    const auto c = knob.getCentre();

    // Rim: lit from the top left.
    g.setGradientFill (juce::ColourGradient (look::brass.brighter (0.2f), c.x - 0.3f * s, c.y - 0.3f * s,
                                             look::brass2.darker (0.6f), c.x + 0.4f * s, c.y + 0.4f * s,
                                             true));
    g.fillEllipse (knob);

    // Cap: its shadow falls a little further down than across.
    const auto base = brassCap ? look::brass : look::black;
    const auto cap = knob.reduced (0.13f * s);
    const auto d = cap.getWidth();

    g.setGradientFill (juce::ColourGradient (base.brighter (0.35f), c.x - 0.25f * s, c.y - 0.25f * s,
                                             base.darker (0.7f), c.x + 0.3f * s, c.y + 0.35f * s,
                                             true));
    g.fillEllipse (cap);

    g.setColour (juce::Colours::black.withAlpha (0.35f));
    g.drawEllipse (cap, 1.2f);

    // Pointer: its width follows the knob, its length and reach follow the cap.
    juce::Path pointer;
    pointer.addRoundedRectangle (-0.02f * s, -0.48f * d, 0.04f * s, 0.3f * d, 0.02f * s);

    const auto angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);

    g.setColour (brassCap ? juce::Colour (0xff3a2e18) : look::cream);
    g.fillPath (pointer, juce::AffineTransform::rotation (angle).translated (c.x, c.y));
}

//==============================================================================
// TapeKnob
//==============================================================================
TapeKnob::TapeKnob() = default;
TapeKnob::~TapeKnob() = default;

void TapeKnob::parentHierarchyChanged()
{
    juce::Slider::parentHierarchyChanged();
    setPopupDisplayEnabled (true, false, getParentComponent());
}

void TapeKnob::mouseDown (const juce::MouseEvent& e)
{
    lastPointer = scaledPointer = e.position;
    juce::Slider::mouseDown (e);
}

void TapeKnob::mouseDrag (const juce::MouseEvent& e)
{
    // The slider sets the value from how far the pointer has moved since the
    // press. Scaling each step, not that whole distance, keeps the value where
    // it is when Shift goes down or up in the middle of a drag.
    const auto step = e.position - lastPointer;
    lastPointer = e.position;
    scaledPointer += e.mods.isShiftDown() ? step / fineDragFactor : step;

    juce::Slider::mouseDrag (e.withNewPosition (scaledPointer));
}

void TapeKnob::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // The slider shows its bubble for a drag or on hover. For the wheel it is
    // shown as on hover, with a timeout that each notch starts again; during a
    // drag the drag's bubble stays as it is.
    if (! e.mods.isAnyMouseButtonDown())
    {
        setPopupDisplayEnabled (true, true, getParentComponent(), wheelBubbleMilliseconds);
        juce::Slider::mouseMove (e);
        setPopupDisplayEnabled (true, false, getParentComponent(), wheelBubbleMilliseconds);
    }

    juce::Slider::mouseWheelMove (e, wheel);
}

//==============================================================================
// VuMeter
//==============================================================================
VuMeter::VuMeter (std::atomic<float>& level)
    : levelSource (&level)
{
    startTimerHz (30);
}

VuMeter::~VuMeter() = default;

void VuMeter::timerCallback()
{
    // The same smoothing for rising and falling levels: a time constant of
    // about 0.17 s at 30 ticks a second.
    displayLevel = displayLevel * 0.82f + levelSource->load() * 0.18f;
    repaint();
}

void VuMeter::paint (juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    const auto w = b.getWidth();
    const auto h = b.getHeight();

    g.setColour (look::brass2);
    g.fillRoundedRectangle (b, 8.0f);

    const auto face = b.reduced (4.0f);
    g.setGradientFill (juce::ColourGradient (look::cream, face.getX(), face.getY(),
                                             look::cream.darker (0.15f), face.getX(), face.getBottom(),
                                             false));
    g.fillRoundedRectangle (face, 6.0f);

    // The legend is printed as one centred line, not placed at the needle positions.
    g.setColour (juce::Colour (0xff3a3226));
    g.setFont (juce::FontOptions (11.0f));
    g.drawText ("-20  -10  -7 -5 -3 -1 0 +3", face.withHeight (juce::jmin (face.getHeight(), 18.0f)),
                juce::Justification::centred, true);

    g.setFont (juce::FontOptions (15.0f, juce::Font::bold));
    g.drawText ("VU", b.withTrimmedTop (30.0f), juce::Justification::centred, true);

    // -26 dB and below rest the needle; +3 dB and above pin it. Silence,
    // negative levels and NaN all read as -100 dB.
    const auto v = displayLevel + 1.0e-6f;
    const auto dB = v > 0.0f ? juce::jmax (-100.0f, 20.0f * std::log10 (v)) : -100.0f;
    const auto n = juce::jlimit (0.0f, 1.0f, (dB + 26.0f) / 29.0f);
    const auto angle = juce::degreesToRadians (n * 100.0f - 52.0f);

    const juce::Point<float> pivot (b.getX() + w * 0.5f, b.getY() + h - 6.0f);
    const auto length = 0.82f * h;
    const juce::Point<float> tip (pivot.x + length * std::sin (angle), pivot.y - length * std::cos (angle));

    g.setColour (n > 0.86f ? juce::Colour (0xffc0392b) : juce::Colour (0xff222222));
    g.drawLine ({ pivot, tip }, 2.0f);
}

//==============================================================================
// QuilTapeEditor
//==============================================================================
QuilTapeEditor::QuilTapeEditor (QuilTapeProcessor& p)
    : juce::AudioProcessorEditor (p),
      processorRef (p),
      meter (p.outputLevel)
{
    blackLook.brassCap = false;

    // The attachment also sets each knob's double-click to return it to the
    // parameter's default, as one change gesture.
    auto setupKnob = [this] (TapeKnob& knob, const char* parameterID, TapeLook& knobLook)
    {
        knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        knob.setLookAndFeel (&knobLook);
        addAndMakeVisible (knob);
        knobAttachments.add (std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (processorRef.parameters,
                                                                                                     parameterID, knob));
    };

    setupKnob (inputKnob,  "input",  brassLook);
    setupKnob (driveKnob,  "drive",  blackLook);
    setupKnob (biasKnob,   "bias",   blackLook);
    setupKnob (wowKnob,    "wow",    brassLook);
    setupKnob (hissKnob,   "hiss",   blackLook);
    setupKnob (outputKnob, "output", brassLook);

    // Hosts show the decibel parameters as bare numbers (they carry no unit
    // label); the bubble names the unit.
    inputKnob.setTextValueSuffix (" dB");
    outputKnob.setTextValueSuffix (" dB");

    // The combo-box attachment maps choice index i to the i-th item.
    speedBox.addItemList (QuilTapeProcessor::speedChoices, 1);
    speedBox.setColour (juce::ComboBox::backgroundColourId, look::panel);
    speedBox.setColour (juce::ComboBox::textColourId, look::brass);
    speedBox.setColour (juce::ComboBox::outlineColourId, look::brass2);
    addAndMakeVisible (speedBox);
    speedAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (processorRef.parameters,
                                                                                                "speed", speedBox);

    addAndMakeVisible (meter);

    setSize (620, 360);
}

QuilTapeEditor::~QuilTapeEditor()
{
    // The knobs must let go of the looks before either is destroyed.
    for (auto* knob : { &inputKnob, &driveKnob, &biasKnob, &wowKnob, &hissKnob, &outputKnob })
        knob->setLookAndFeel (nullptr);
}

void QuilTapeEditor::paint (juce::Graphics& g)
{
    g.setGradientFill (juce::ColourGradient (look::panel, 0.0f, 0.0f,
                                             look::bg, 0.0f, static_cast<float> (getHeight()),
                                             false));
    g.fillAll();

    g.setColour (look::brass);
    g.setFont (juce::FontOptions (26.0f, juce::Font::bold));
    g.drawText ("QUIL TAPE", juce::Rectangle<int> (24, 14, 300, 32), juce::Justification::left, true);

    g.setColour (look::dim);
    g.setFont (juce::FontOptions (12.0f));
    g.drawText ("analog tape machine", juce::Rectangle<int> (26, 44, 300, 16), juce::Justification::left, true);

    auto drawCaption = [&g] (const juce::Component& knob, const juce::String& caption)
    {
        g.setColour (look::text);
        g.setFont (juce::FontOptions (13.0f, juce::Font::bold));
        g.drawText (caption, juce::Rectangle<int> (knob.getX(), knob.getBottom() + 2, knob.getWidth(), 16),
                    juce::Justification::centred, true);
    };

    drawCaption (inputKnob,  "INPUT");
    drawCaption (driveKnob,  "DRIVE");
    drawCaption (biasKnob,   "BIAS");
    drawCaption (wowKnob,    "WOW");
    drawCaption (hissKnob,   "HISS");
    drawCaption (outputKnob, "OUTPUT");

    // The dots follow the actual corners, whatever size the host gives.
    const auto right = static_cast<float> (getWidth() - 22);
    const auto bottom = static_cast<float> (getHeight() - 22);

    g.setColour (look::brass2);
    g.fillEllipse (14.0f, 14.0f, 8.0f, 8.0f);
    g.fillEllipse (right, 14.0f, 8.0f, 8.0f);
    g.fillEllipse (14.0f, bottom, 8.0f, 8.0f);
    g.fillEllipse (right, bottom, 8.0f, 8.0f);
}

void QuilTapeEditor::resized()
{
    inputKnob.setBounds  (40,  84,  92, 92);
    driveKnob.setBounds  (150, 84,  92, 92);
    biasKnob.setBounds   (260, 84,  92, 92);
    wowKnob.setBounds    (40,  220, 92, 92);
    hissKnob.setBounds   (150, 220, 92, 92);
    outputKnob.setBounds (260, 220, 92, 92);

    meter.setBounds (390, 84, 195, 110);
    speedBox.setBounds (390, 220, 195, 30);
}
