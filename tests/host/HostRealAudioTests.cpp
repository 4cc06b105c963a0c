// What real sessions feed the plug-in through the VST3 interface: samples that
// are no numbers or too large, every bus arrangement a host may choose, and a
// bypass switched off while music plays.

#include "TestAudio.h"
#include "Vst3Render.h"
#include "../support/BadSamples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace Steinberg;
using testsupport::BadSampleCase;

namespace
{
    class HostBadSamples : public ::testing::TestWithParam<BadSampleCase>
    {
    protected:
        /** The tone through the plug-in at the case's input gain, hiss off,
            with the bad sample in it or 0 in its place. */
        static AudioChannels renderTone (bool replaceBadSample)
        {
            const auto& c = GetParam();
            return renderVst3 (testsupport::badSampleRate, toneWithBadSample (c, replaceBadSample),
                               { { "hiss", 0.0f }, { "input", c.inputDb } });
        }

        const juce::ScopedJuceInitialiser_GUI juce;
    };

    /** The largest difference between two outputs from sample `from` on. */
    float largestDifference (const AudioChannels& a, const AudioChannels& b, size_t from)
    {
        float largest = 0.0f;

        for (size_t channel = 0; channel < a.size(); ++channel)
            for (size_t i = from; i < a[channel].size(); ++i)
                largest = std::max (largest, std::abs (a[channel][i] - b[channel][i]));

        return largest;
    }
}

// One bad sample used to fill the tape with NaN until the host re-activated
// the plug-in. A sample that is no number plays as a 0 would, bit for bit; a
// huge one clips the tape for a moment and it plays on (the processor's own
// test says how closely).
TEST_P (HostBadSamples, NeverSilenceTheTape)
{
    const auto& c = GetParam();
    const auto output = renderTone (false);
    const auto reference = renderTone (true);

    for (size_t channel = 0; channel < 2; ++channel)
        ASSERT_TRUE (std::all_of (output[channel].begin(), output[channel].end(), [] (float x) { return std::isfinite (x); }))
            << "channel " << channel;

    if (c.isFinite())
        EXPECT_LT (largestDifference (output, reference, static_cast<size_t> (c.at + 2 * 288)), 0.05f);
    else
        for (size_t channel = 0; channel < 2; ++channel)
            EXPECT_TRUE (sameBits (output[channel], reference[channel])) << "channel " << channel;
}

INSTANTIATE_TEST_SUITE_P (Table, HostBadSamples, ::testing::ValuesIn (testsupport::badSampleCases()),
                          [] (const ::testing::TestParamInfo<BadSampleCase>& c) { return c.param.name; });

//==============================================================================
// Every arrangement a host may pick: what each output channel carries. The
// output buffers hold a marker before every block, and the plug-in's own
// buffers whatever they last held, so any channel left unwritten shows.
namespace
{
    enum class Carries
    {
        tapeOfInput0,       // the tape, fed with input channel 0
        tapeOfInput1,
        inputUntouched,     // the input channel of the same index, as it came
        silence
    };

    struct ArrangementCase
    {
        const char* name;
        Vst::SpeakerArrangement input, output;
        std::vector<Carries> outputChannels;
    };

    void PrintTo (const ArrangementCase& c, std::ostream* out)  { *out << c.name; }

    class HostBusArrangements : public ::testing::TestWithParam<ArrangementCase>
    {
    protected:
        const juce::ScopedJuceInitialiser_GUI juce;
    };

    constexpr float marker = 0.123f;
}

TEST_P (HostBusArrangements, EveryOutputChannelCarriesRealAudio)
{
    using namespace Vst::SpeakerArr;
    const auto& c = GetParam();
    constexpr int block = 512, numBlocks = 6;

    const auto numInputs = static_cast<size_t> (getChannelCount (c.input));
    const auto input = makeSignal (static_cast<int> (std::max<size_t> (numInputs, 2)), block * numBlocks, 7);
    AudioChannels programme (input.begin(), input.begin() + static_cast<std::ptrdiff_t> (numInputs));

    // The tape of a stereo instance on the default arrangement, fed input 0 on
    // both sides and then inputs 0 and 1.
    const Settings hissOff { { "hiss", 0.0f } };
    const auto tapeOf0 = renderVst3 (48000.0, { input[0], input[0] }, hissOff);
    const auto tapeOf1 = renderVst3 (48000.0, { input[0], input[1] }, hissOff);

    Vst3TestHost host { bundleUnderTest() };
    Vst3Plugin plugin { host };
    const BusArrangements arrangements { c.input, c.output };
    Vst3Processing processing { plugin, 48000.0, block, &arrangements };
    processing.outputFill = marker;

    AudioChannels output;

    for (size_t start = 0; start < block * numBlocks; start += block)
    {
        AudioChannels in;

        for (const auto& channel : programme)
            in.emplace_back (channel.begin() + static_cast<std::ptrdiff_t> (start),
                             channel.begin() + static_cast<std::ptrdiff_t> (start + block));

        const auto changes = start == 0 ? std::vector<ParameterChange> { { plugin.findParameter ("Hiss"), 0.0 } }
                                        : std::vector<ParameterChange> {};
        const auto out = processing.process (in, changes, block);
        output.resize (out.size());

        for (size_t channel = 0; channel < out.size(); ++channel)
            output[channel].insert (output[channel].end(), out[channel].begin(), out[channel].end());
    }

    ASSERT_EQ (output.size(), c.outputChannels.size());

    for (size_t channel = 0; channel < output.size(); ++channel)
    {
        SCOPED_TRACE ("output channel " + std::to_string (channel));

        switch (c.outputChannels[channel])
        {
            case Carries::tapeOfInput0:   EXPECT_TRUE (sameBits (output[channel], tapeOf0[0])); break;
            case Carries::tapeOfInput1:   EXPECT_TRUE (sameBits (output[channel], tapeOf1[1])); break;
            case Carries::inputUntouched: EXPECT_TRUE (sameBits (output[channel], input[channel])); break;
            case Carries::silence:        EXPECT_TRUE (sameBits (output[channel], std::vector<float> (output[channel].size()))); break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Table, HostBusArrangements,
    ::testing::Values (
        ArrangementCase { "MonoToMono",     Vst::SpeakerArr::kMono,     Vst::SpeakerArr::kMono,     { Carries::tapeOfInput0 } },
        ArrangementCase { "MonoToStereo",   Vst::SpeakerArr::kMono,     Vst::SpeakerArr::kStereo,   { Carries::tapeOfInput0, Carries::tapeOfInput0 } },
        ArrangementCase { "StereoToMono",   Vst::SpeakerArr::kStereo,   Vst::SpeakerArr::kMono,     { Carries::tapeOfInput0 } },
        ArrangementCase { "NoInputToStereo", Vst::SpeakerArr::kEmpty,   Vst::SpeakerArr::kStereo,   { Carries::silence, Carries::silence } },
        ArrangementCase { "FivePointOneToStereo", Vst::SpeakerArr::k51, Vst::SpeakerArr::kStereo,   { Carries::tapeOfInput0, Carries::tapeOfInput1 } },
        ArrangementCase { "StereoToStereo", Vst::SpeakerArr::kStereo,   Vst::SpeakerArr::kStereo,   { Carries::tapeOfInput0, Carries::tapeOfInput1 } },
        ArrangementCase { "FivePointOneToFivePointOne", Vst::SpeakerArr::k51, Vst::SpeakerArr::k51,
                          { Carries::tapeOfInput0, Carries::tapeOfInput1, Carries::inputUntouched, Carries::inputUntouched,
                            Carries::inputUntouched, Carries::inputUntouched } },
        ArrangementCase { "MonoToFivePointOne", Vst::SpeakerArr::kMono, Vst::SpeakerArr::k51,
                          { Carries::tapeOfInput0, Carries::tapeOfInput0, Carries::silence, Carries::silence,
                            Carries::silence, Carries::silence } }),
    [] (const ::testing::TestParamInfo<ArrangementCase>& c) { return std::string (c.param.name); });

//==============================================================================
// Leaving bypass with a steady 0.5 going in: the dry 0.5 plays a latency late,
// then the tape, whose steady level is about 0.9. The tape starts from the
// silence the bypass left it in, so the first sample it recorded, which it
// plays first, is its attack: 0.43 (the de-emphasis and the low-pass start
// below their steady gain). A read head over cleared tape pulls samples
// toward 0; none may fall below 0.4. (The processor's own test holds each
// sample to the chain's model exactly.)
namespace
{
    class HostLeavingBypass : public ::testing::TestWithParam<float> {};
}

TEST_P (HostLeavingBypass, TheOutputNeverDropsTowardSilence)
{
    const float wow = GetParam();
    constexpr int block = 128;

    Vst3TestHost host { bundleUnderTest() };
    Vst3Plugin plugin { host };
    Vst3Processing processing { plugin, 48000.0, block };
    const auto bypass = plugin.getParameters().back().id;
    const AudioChannels steady (2, std::vector<float> (block, 0.5f));

    processing.process (steady, { { plugin.findParameter ("Hiss"), 0.0 }, { plugin.findParameter ("Wow/Flutter"), wow } });

    for (int n = 0; n < 30; ++n)
        processing.process (steady, n == 10 ? std::vector<ParameterChange> { { bypass, 1.0 } } : std::vector<ParameterChange> {});

    float lowest = 1.0f;

    for (int n = 0; n < 20; ++n)
        for (const auto& channel : processing.process (steady, n == 0 ? std::vector<ParameterChange> { { bypass, 0.0 } }
                                                                      : std::vector<ParameterChange> {}))
            lowest = std::min (lowest, *std::min_element (channel.begin(), channel.end()));

    EXPECT_GT (lowest, 0.4f);
}

INSTANTIATE_TEST_SUITE_P (Wow, HostLeavingBypass, ::testing::Values (0.0f, 0.25f, 1.0f),
                          [] (const ::testing::TestParamInfo<float>& wow) { return "Wow" + std::to_string (juce::roundToInt (wow.param * 100)); });
