/*
 * Converts audio between two sample rates with libsoxr, handing the result over through a
 * first-in-first-out store. AudioFifo keeps one growing vector per channel plus a shared read
 * offset `start`: `append` adds at the back and `take` copies from `start`. Resampler::process
 * feeds each input block to `run`, which calls soxr_process until the block is consumed and
 * appends whatever comes out to the caller's AudioFifo. Calling `flush` once the input is over
 * drains what the filter still holds.
 */
#include "Resampler.h"
#include "Render.h"

#include <soxr.h>

//==============================================================================
AudioFifo::AudioFifo (int numChannels)
    : channels ((size_t) juce::jmax (1, numChannels))
{
}

// The source must have at least as many channels as the FIFO, which the constructor keeps at one
// or more.
void AudioFifo::append (const float* const* source, int numSamples)
{
    for (size_t channel = 0; channel < channels.size(); ++channel)
        channels[channel].insert (channels[channel].end(), source[channel], source[channel] + numSamples);
}

void AudioFifo::take (juce::AudioBuffer<float>& destination, int startSample, int numSamples)
{
    jassert (numSamples <= getNumReady());

    for (size_t channel = 0; channel < channels.size(); ++channel)
        destination.copyFrom ((int) channel, startSample, channels[channel].data() + start, numSamples);

    start += (size_t) numSamples;

    // Drops what has been taken once it outweighs what waits.
    if (start > channels[0].size() / 2)
    {
        for (auto& channel : channels)
            channel.erase (channel.begin(), channel.begin() + (std::ptrdiff_t) start);

        start = 0;
    }
}

//==============================================================================
struct Resampler::State
{
    soxr_t soxr = nullptr;
};

Resampler::Resampler (double inputRate, double outputRate, int channelsToUse)
    : state (std::make_unique<State>()),
      ratio (outputRate / inputRate),
      numChannels (channelsToUse)
{
    const auto io = soxr_io_spec (SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const auto quality = soxr_quality_spec (SOXR_VHQ, 0);
    soxr_error_t error = nullptr;
    state->soxr = soxr_create (inputRate, outputRate, (unsigned) numChannels, &error, &io, &quality, nullptr);

    // An unsupported pair of rates comes from the request, so it is reported as a bad request.
    if (state->soxr == nullptr || error != nullptr)
        throw ToolError { "the resampler cannot convert " + juce::String (inputRate) + " Hz to " + juce::String (outputRate)
                          + " Hz" + (error != nullptr ? juce::String (": ") + error : juce::String()),
                          ToolError::badRequest };
}

Resampler::~Resampler()
{
    soxr_delete (state->soxr);
}

void Resampler::process (const juce::AudioBuffer<float>& input, int startSample, int numSamples, AudioFifo& output)
{
    std::vector<const float*> channels;

    // `input` must have at least numChannels channels; each pointer starts at startSample.
    for (int channel = 0; channel < numChannels; ++channel)
        channels.push_back (input.getReadPointer (channel, startSample));

    run (channels.data(), (size_t) numSamples, output);
}

void Resampler::flush (AudioFifo& output)
{
    run (nullptr, 0, output);
}

void Resampler::run (const float* const* input, size_t numInput, AudioFifo& output)
{
    // libsoxr reads no input at all as the end of it.
    if (input != nullptr && numInput == 0)
        return;

    // Room for what this input gives, with some to spare for what the filter held back.
    const auto room = (int) std::ceil ((double) numInput * ratio) + 4096;
    // Passing true as the last argument lets the scratch buffer reuse its memory across calls.
    scratch.setSize (numChannels, room, false, false, true);
    std::vector<float*> outputs (scratch.getArrayOfWritePointers(), scratch.getArrayOfWritePointers() + numChannels);
    size_t consumed = 0;

    // A flush (no input) may take several calls; input is taken whole, in as many.
    for (;;)
    {
        std::vector<const float*> remaining;

        if (input != nullptr)
            for (int channel = 0; channel < numChannels; ++channel)
                remaining.push_back (input[channel] + consumed);

        size_t numTaken = 0, numMade = 0;
        // On a flush no count of taken samples is asked for.
        const auto error = soxr_process (state->soxr, input != nullptr ? remaining.data() : nullptr, numInput - consumed,
                                         input != nullptr ? &numTaken : nullptr, outputs.data(), (size_t) room, &numMade);

        if (error != nullptr)
            throw ToolError { juce::String ("the resampler failed: ") + error };

        consumed += numTaken;
        output.append (scratch.getArrayOfReadPointers(), (int) numMade);

        // Input ends when all of it is consumed; a flush ends when a call makes nothing.
        if (input != nullptr ? consumed >= numInput : numMade == 0)
            break;
    }
}
