// What the renderer writes: the file type the output names, 16-bit samples
// with dither, oversampled renders, whole folders at once, and nothing
// half-written when it is stopped.

#include "RenderTestSupport.h"
#include "../support/RunCommand.h"

namespace
{
    /** The first four bytes of a file: RIFF, FORM or fLaC. */
    juce::String magicOf (const juce::File& file)
    {
        juce::MemoryBlock start;
        file.loadFileAsData (start);
        return juce::String::fromUTF8 (static_cast<const char*> (start.getData()), juce::jmin (4, (int) start.getSize()));
    }

    /** Runs the tool in the background through the shell, sends it a signal once
        it has been running for a second, and returns its output and exit code. */
    testsupport::CommandResult runAndSignal (const juce::StringArray& arguments, const char* signal)
    {
        std::string command = testsupport::quoted (juce::File (QUILTAPE_RENDER_TOOL));

        for (const auto& argument : arguments)
            command += " '" + argument.replace ("'", "'\\''").toStdString() + "'";

        return testsupport::runCommand (command + " & pid=$!; sleep 1; kill -" + signal + " $pid; wait $pid; echo \"exit $?\"");
    }
}

//==============================================================================
// The output's extension names its type, in any case; the samples are what
// --format asks for.
struct OutputTypeCase
{
    const char* name;
    const char* output;
    const char* format;
    const char* magic;
    int bitsPerSample;
    bool isFloat;
};

void PrintTo (const OutputTypeCase& c, std::ostream* stream)   { *stream << c.name; }

class RenderOutputType : public RenderTool, public ::testing::WithParamInterface<OutputTypeCase> {};

TEST_P (RenderOutputType, WritesTheTypeTheExtensionNames)
{
    const auto& c = GetParam();
    constexpr int length = 4800;
    writeAudio (folder.getChildFile ("in.wav"), makeSine (440.0, 0.25f, 48000.0, length), 48000.0);

    const auto run = runTool ({ path ("in.wav"), path (c.output), "--format", c.format, "--quiet" });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto file = folder.getChildFile (c.output);
    EXPECT_EQ (magicOf (file), c.magic);

    const auto audio = readAudio (file);
    EXPECT_EQ (audio.bitsPerSample, c.bitsPerSample);
    EXPECT_EQ (audio.isFloat, c.isFloat);
    EXPECT_EQ (audio.sampleRate, 48000.0);
    ASSERT_EQ (audio.buffer.getNumSamples(), length);
    EXPECT_GT (audio.buffer.getMagnitude (0, length), 0.1f) << "the tone came through";
}

INSTANTIATE_TEST_SUITE_P (Types, RenderOutputType, ::testing::Values (
    OutputTypeCase { "Wav24",          "out.wav",  "int24",   "RIFF", 24, false },
    OutputTypeCase { "WavFloatUpper",  "OUT.WAV",  "float32", "RIFF", 32, true },
    OutputTypeCase { "Wav16",          "out.wav",  "int16",   "RIFF", 16, false },
    OutputTypeCase { "Aif16",          "out.aif",  "int16",   "FORM", 16, false },
    OutputTypeCase { "Aiff24Upper",    "out.AIFF", "int24",   "FORM", 24, false },
    OutputTypeCase { "Flac16",         "out.flac", "int16",   "fLaC", 16, false },
    OutputTypeCase { "Flac24Mixed",    "out.Flac", "int24",   "fLaC", 24, false }),
    [] (const auto& test) { return std::string (test.param.name); });

//==============================================================================
// A tone 90 dB down comes out of the tape some 81 dB down, about three steps
// of 16 bits. Rounded plainly, its error follows the tone: harmonics stand far
// above the error's level between them. With TPDF dither the error is a steady
// noise: no harmonic stands out of it by more than the noise itself varies.
TEST_F (RenderTool, DitherTurnsTheSixteenBitErrorIntoNoise)
{
    constexpr double sampleRate = 48000.0;
    constexpr int length = 96000, settled = 4800, measured = 48000;
    writeAudio (folder.getChildFile ("quiet.wav"), makeSine (1000.0, (float) juce::Decibels::decibelsToGain (-90.0), sampleRate, length), sampleRate);

    const auto render = [&] (const char* output, juce::StringArray options)
    {
        juce::StringArray arguments { path ("quiet.wav"), path (output), "--set", "wow=0", "--set", "hiss=0", "--quiet" };
        arguments.addArray (options);
        const auto run = runTool (arguments);
        EXPECT_EQ (run.exitCode, 0) << run.output;
        return readAudio (folder.getChildFile (output)).buffer;
    };

    const auto exact = render ("exact.wav", { "--format", "float32" });

    /** The largest harmonic of the 16-bit error against its level between the harmonics, in dB. */
    const auto harmonicsOverNoise = [&] (const juce::AudioBuffer<float>& sixteenBits)
    {
        std::vector<float> error;

        for (int i = settled; i < settled + measured; ++i)
            error.push_back (sixteenBits.getSample (0, i) - exact.getSample (0, i));

        double largestHarmonic = 0.0, sumOfSquaresBetween = 0.0;

        for (int k = 1; k <= 9; ++k)
        {
            largestHarmonic = std::max (largestHarmonic, measureSineAmplitude (error.data(), measured, 1000.0 * k, sampleRate));
            const auto between = measureSineAmplitude (error.data(), measured, 1000.0 * k + 500.0, sampleRate);
            sumOfSquaresBetween += between * between;
        }

        return juce::Decibels::gainToDecibels (largestHarmonic / std::sqrt (sumOfSquaresBetween / 9.0));
    };

    const auto rounded = harmonicsOverNoise (render ("rounded.wav", { "--format", "int16", "--dither", "none" }));
    const auto dithered = harmonicsOverNoise (render ("dithered.wav", { "--format", "int16" }));

    EXPECT_GT (rounded, 20.0) << "plainly rounded, the error has harmonics";
    EXPECT_LT (dithered, 10.0) << "dithered, the error is noise";

    // Seeded: a second render is the same file.
    render ("again.wav", { "--format", "int16" });
    EXPECT_EQ (folder.getChildFile ("again.wav").loadFileAsString(), folder.getChildFile ("dithered.wav").loadFileAsString());
    RecordProperty ("rounded_db", juce::String (rounded, 1).toStdString());
    RecordProperty ("dithered_db", juce::String (dithered, 1).toStdString());
}

//==============================================================================
// The strongest alias of a saturated tone at 48 kHz, rendered end to end: at
// 1x the harmonics above 24 kHz fold back; oversampled, those below the higher
// rate's half are filtered out on the way down. Drive 10 makes harmonics strong
// enough that at 4x the 21st (193.2 kHz) still folds back to 1.2 kHz.
struct AliasCase
{
    const char* name;
    double tone;
    const char* drive;
    int oversample;
    double atMostDecibels, atLeastDecibels;
};

void PrintTo (const AliasCase& c, std::ostream* stream)   { *stream << c.name; }

class RenderAliasing : public RenderTool, public ::testing::WithParamInterface<AliasCase> {};

TEST_P (RenderAliasing, OversamplingKeepsTheHarmonicsFromFoldingBack)
{
    const auto& c = GetParam();
    constexpr double sampleRate = 48000.0;
    writeAudio (folder.getChildFile ("tone.wav"), makeSine (c.tone, 0.5f, sampleRate, 57600), sampleRate);

    const auto run = runTool ({ path ("tone.wav"), path ("out.wav"), "--format", "float32", "--quiet", "--set", "wow=0",
                                "--set", "hiss=0", "--set", juce::String ("drive=") + c.drive, "--oversample", juce::String (c.oversample) });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto output = readAudio (folder.getChildFile ("out.wav")).buffer;
    const auto alias = findStrongestAlias (output.getReadPointer (0, 9600), 48000, c.tone, sampleRate);

    EXPECT_LE (alias.decibels, c.atMostDecibels) << "at " << alias.frequency << " Hz";
    EXPECT_GE (alias.decibels, c.atLeastDecibels) << "at " << alias.frequency << " Hz";
}

INSTANTIATE_TEST_SUITE_P (Tones, RenderAliasing, ::testing::Values (
    AliasCase { "Tone9k2Drive4As1x",     9200.0,  "4",  1, -15.0, -35.0 },
    AliasCase { "Tone9k2Drive4At2x",     9200.0,  "4",  2, -45.0, -70.0 },
    AliasCase { "Tone9k2Drive4At4x",     9200.0,  "4",  4, -80.0, -300.0 },
    AliasCase { "Tone9k2Drive10As1x",    9200.0,  "10", 1, -10.0, -30.0 },
    AliasCase { "Tone9k2Drive10At4x",    9200.0,  "10", 4, -50.0, -300.0 },   // the 21st harmonic still folds
    AliasCase { "Tone9k2Drive10At8x",    9200.0,  "10", 8, -80.0, -300.0 },
    AliasCase { "Tone15k1Drive4At8x",    15100.0, "4",  8, -80.0, -300.0 }),
    [] (const auto& test) { return std::string (test.param.name); });

// At 1x the renderer is the plug-in as a DAW plays it, bit for bit.
TEST_F (RenderTool, OversamplingByOneIsTheOrdinaryRender)
{
    writeAudio (folder.getChildFile ("in.wav"), makeSine (2000.0, 0.7f, 44100.0, 20000), 44100.0);

    for (const auto& [output, extra] : { std::pair { "plain.wav", juce::StringArray() },
                                         std::pair { "by-one.wav", juce::StringArray { "--oversample", "1" } } })
    {
        auto arguments = juce::StringArray { path ("in.wav"), path (output), "--format", "float32", "--set", "hiss=0", "--quiet" };
        arguments.addArray (extra);
        ASSERT_EQ (runTool (arguments).exitCode, 0);
    }

    juce::MemoryBlock plain, byOne;
    folder.getChildFile ("plain.wav").loadFileAsData (plain);
    folder.getChildFile ("by-one.wav").loadFileAsData (byOne);
    EXPECT_TRUE (plain == byOne);
}

//==============================================================================
// Three files, one of them no audio, two at a time: the others are rendered
// as alone, the failure is named with its reason, the exit code is 1.
TEST_F (RenderTool, BatchRendersEveryFileItCanAndNamesTheFailures)
{
    const auto inputs = folder.getChildFile ("in");
    inputs.createDirectory();
    writeAudio (inputs.getChildFile ("one.wav"), makeClick (2, 4800, 100), 48000.0);
    writeAudio (inputs.getChildFile ("two.flac"), makeSine (300.0, 0.3f, 44100.0, 4410), 44100.0);
    inputs.getChildFile ("broken.wav").replaceWithText ("not audio\n");

    const auto out = folder.getChildFile ("out");
    const auto run = runTool ({ inputs.getChildFile ("one.wav").getFullPathName(), inputs.getChildFile ("broken.wav").getFullPathName(),
                                inputs.getChildFile ("two.flac").getFullPathName(), "-o", out.getFullPathName(), "-j", "2",
                                "--set", "hiss=0" });

    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_TRUE (run.output.contains ("broken.wav  FAILED   " + inputs.getChildFile ("broken.wav").getFullPathName()
                                      + " is not an audio file")) << run.output;
    EXPECT_TRUE (run.output.contains ("2 done, 1 failed")) << run.output;

    // Each output as a render of its file alone makes it; FLAC stays FLAC.
    EXPECT_FALSE (out.getChildFile ("broken.wav").exists());
    EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFiles), 2);

    for (const auto* name : { "one.wav", "two.flac" })
    {
        const auto alone = folder.getChildFile (juce::String ("alone-") + name);
        ASSERT_EQ (runTool ({ inputs.getChildFile (name).getFullPathName(), alone.getFullPathName(), "--set", "hiss=0", "--quiet" }).exitCode, 0);

        const auto batch = readAudio (out.getChildFile (name)), single = readAudio (alone);
        ASSERT_EQ (batch.buffer.getNumSamples(), single.buffer.getNumSamples()) << name;

        for (int channel = 0; channel < 2; ++channel)
            EXPECT_EQ (std::memcmp (batch.buffer.getReadPointer (channel), single.buffer.getReadPointer (channel),
                                    sizeof (float) * (size_t) single.buffer.getNumSamples()), 0) << name;
    }
}

//==============================================================================
// Stopped in the middle, by Ctrl-C, a closed terminal or SIGTERM, a render, a
// batch and an analysis leave nothing behind, not even hidden files.
TEST_F (RenderTool, NothingHalfWrittenStaysWhenStopped)
{
    // A minute of audio at 8x takes the renderer several seconds.
    writeAudio (folder.getChildFile ("long.wav"), makeSine (500.0, 0.3f, 48000.0, 48000 * 60), 48000.0);
    folder.getChildFile ("long.wav").copyFileTo (folder.getChildFile ("long2.wav"));
    const auto slowly = juce::StringArray { "--oversample", "8", "--quiet" };

    struct Stop { const char* what; juce::StringArray arguments; const char* signal; };
    const auto out = folder.getChildFile ("out");
    out.createDirectory();

    for (const auto& stop : { Stop { "a render, on SIGHUP", { path ("long.wav"), out.getChildFile ("long.wav").getFullPathName() }, "HUP" },
                              Stop { "a render, on Ctrl-C", { path ("long.wav"), out.getChildFile ("long.flac").getFullPathName() }, "INT" },
                              Stop { "a batch, on SIGTERM", { path ("long.wav"), path ("long2.wav"), "-o", out.getFullPathName(), "--to", "aiff" }, "TERM" },
                              Stop { "an analysis, on Ctrl-C", { "--analyze", out.getFullPathName() }, "INT" } })
    {
        SCOPED_TRACE (stop.what);
        auto arguments = stop.arguments;

        if (! arguments.contains ("--analyze"))
            arguments.addArray (slowly);

        const auto run = runAndSignal (arguments, stop.signal);

        EXPECT_TRUE (juce::String (run.output).contains ("exit 130")) << run.output;
        EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFiles), 0) << "files left in " << out.getFullPathName();
    }
}

//==============================================================================
// A WAV file cut short (its header says 3 s, it holds 1.7 s) renders, with a
// warning that the rest is silence.
TEST_F (RenderTool, WarnsOfAFileShorterThanItsHeaderSays)
{
    writeAudio (folder.getChildFile ("whole.wav"), makeSine (440.0, 0.3f, 48000.0, 3 * 48000), 48000.0);

    juce::MemoryBlock data;
    folder.getChildFile ("whole.wav").loadFileAsData (data);
    const auto headerSize = (size_t) data.getSize() - 3 * 48000 * 2 * sizeof (float);
    folder.getChildFile ("cut.wav").replaceWithData (data.getData(), headerSize + (size_t) (1.7 * 48000) * 2 * sizeof (float));

    const auto run = runTool ({ path ("cut.wav"), path ("out.wav"), "--quiet" });

    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("warning: cut.wav ends after 1.700 s, though its header says 3.000 s; the rest renders as silence"))
        << run.output;

    const auto whole = runTool ({ path ("whole.wav"), path ("whole-out.wav"), "--quiet" });
    EXPECT_FALSE (whole.output.contains ("warning")) << whole.output;
}
