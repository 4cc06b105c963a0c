#pragma once

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

/*  Samples that real sessions send now and then: not a number or infinite,
    from a faulty plug-in upstream or a corrupt file, or so large that the
    input gain takes them past the float's range. One table for the tests that
    send them to the processor and to the VST3 plug-in.
*/
namespace testsupport
{
    struct BadSampleCase
    {
        std::string name;
        float value;
        float inputDb;        // the input gain the case runs with
        bool bothChannels;    // else the left channel only
        int at;               // the bad sample's index in the signal

        /** Whether the sample is a number at all; a finite one only overflows. */
        bool isFinite() const   { return std::isfinite (value); }
    };

    inline void PrintTo (const BadSampleCase& c, std::ostream* out)  { *out << c.name; }

    constexpr double badSampleRate = 48000.0;
    constexpr int badSampleBlockSize = 512;
    constexpr int badSampleSignalLength = 24000;

    /** Each kind of bad sample, in one channel or both, at a block's start or in its middle. */
    inline std::vector<BadSampleCase> badSampleCases()
    {
        const struct
        {
            const char* name;
            float value, inputDb;
        } kinds[] {
            { "NaN",        std::numeric_limits<float>::quiet_NaN(), 0.0f },
            { "PlusInf",    std::numeric_limits<float>::infinity(),  0.0f },
            { "MinusInf",  -std::numeric_limits<float>::infinity(),  0.0f },
            { "Huge8e37AtPlus12dB", 8.0e37f,                         12.0f },
        };

        std::vector<BadSampleCase> cases;

        for (const auto& kind : kinds)
            for (const bool both : { false, true })
                for (const int at : { 2 * badSampleBlockSize, 1000 })
                    cases.push_back ({ std::string (kind.name) + (both ? "_Both" : "_Left")
                                           + (at % badSampleBlockSize == 0 ? "_BlockStart" : "_MidBlock"),
                                       kind.value, kind.inputDb, both, at });

        return cases;
    }

    /** A 440 Hz tone at half scale in both channels, with the case's bad
        sample in it, or with `replacement` in its place. */
    inline std::vector<std::vector<float>> toneWithBadSample (const BadSampleCase& c, bool replace, float replacement = 0.0f)
    {
        std::vector<std::vector<float>> signal (2, std::vector<float> (badSampleSignalLength));

        for (auto& channel : signal)
            for (size_t i = 0; i < channel.size(); ++i)
                channel[i] = 0.5f * static_cast<float> (std::sin (6.283185307179586 * 440.0 * static_cast<double> (i) / badSampleRate));

        for (size_t channel = 0; channel < (c.bothChannels ? 2u : 1u); ++channel)
            signal[channel][static_cast<size_t> (c.at)] = replace ? replacement : c.value;

        return signal;
    }
}
