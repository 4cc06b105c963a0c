// The renderer as a user runs it: settings, presets, alignment, requests it
// refuses, the analysis, the demo signal and where it finds the plug-in.

#include "RenderTestSupport.h"

//==============================================================================
struct AlignmentCase
{
    const char* name;
    const char* inputFile;
    int numChannels;
    double sampleRate;
    int blockSize;
    // With --keep-latency the output is expected to grow by the plug-in's latency and the click to
    // move by the same amount.
    bool keepLatency;
    // Above 1 this adds --oversample with the factor, together with --format float32.
    int oversample = 1;
};

// Lets gtest print a case by its name rather than its bytes.
void PrintTo (const AlignmentCase& alignmentCase, std::ostream* stream)   { *stream << alignmentCase.name; }

class RenderAlignment : public RenderTool,
                        public ::testing::WithParamInterface<AlignmentCase>
{
};

TEST_P (RenderAlignment, ClickLandsOnTheSameSampleAndTheLengthIsKept)
{
    const auto& param = GetParam();
    constexpr int length = 12000, clickAt = 1000;
    // The click sits 1000 samples in, so a delay that is compensated or kept still leaves it
    // inside the file.
    writeAudio (folder.getChildFile (param.inputFile), makeClick (param.numChannels, length, clickAt), param.sampleRate);

    // Wow and hiss are set to 0 so that the only thing moving the peak is the delay under test.
    juce::StringArray arguments { path (param.inputFile), path ("out.wav"), "--set", "wow=0", "--set", "hiss=0",
                                  "--block", juce::String (param.blockSize), "--quiet" };

    if (param.keepLatency)
        arguments.add ("--keep-latency");

    if (param.oversample > 1)
        arguments.addArray ({ "--oversample", juce::String (param.oversample), "--format", "float32" });

    const auto run = runTool (arguments);
    ASSERT_EQ (run.exitCode, 0) << run.output;

    // The plug-in reports its 6 ms rounded to whole samples at its own rate; the delay itself is fractional.
    const auto pluginRate = param.sampleRate * param.oversample;
    const auto exactDelay = 0.006 * pluginRate;
    const auto latency = juce::roundToInt (exactDelay);
    // The tolerance is the rounding error of the reported latency, brought back to the file's rate
    // and rounded up. StereoOversampled2x runs the plug-in at 88200 Hz, where 6 ms is 529.2
    // samples, reported as 529. Its tolerance is therefore ceil(0.2 / 2) = 1 sample.
    const auto tolerance = (int) std::ceil (std::abs (exactDelay - latency) / param.oversample);
    // Only --keep-latency keeps the delay, as the reported latency at the file's rate. At 44100
    // Hz, 264.6 samples round to 265, so StereoKeepingLatency expects 12265 samples and the click
    // near 1265.
    const auto keptDelay = param.keepLatency ? juce::roundToInt ((double) latency / param.oversample) : 0;

    const auto output = readWav (folder.getChildFile ("out.wav"));
    EXPECT_EQ (output.sampleRate, param.sampleRate);
    ASSERT_EQ (output.buffer.getNumChannels(), param.numChannels);
    // Without --keep-latency the length must equal the input's, the latency trimmed off.
    EXPECT_EQ (output.buffer.getNumSamples(), length + keptDelay);

    // The plug-in processes the first two channels.
    for (int channel = 0; channel < juce::jmin (2, param.numChannels); ++channel)
        EXPECT_NEAR (indexOfPeak (output.buffer, channel), clickAt + keptDelay, tolerance) << "channel " << channel;
}

// The cases cover each input format, one to four channels, two sample rates, odd and tiny blocks,
// and oversampling by 2, 4 and 8.
INSTANTIATE_TEST_SUITE_P (Layouts, RenderAlignment, ::testing::Values (
    AlignmentCase { "StereoWavAt48k",        "in.wav",  2, 48000.0, 512, false },
    AlignmentCase { "MonoAiffOddBlocks",     "in.aiff", 1, 48000.0, 333, false },
    AlignmentCase { "StereoFlacAt44k1",      "in.flac", 2, 44100.0, 512, false },
    AlignmentCase { "QuadWavAt44k1",         "in.wav",  4, 44100.0, 64,  false },
    AlignmentCase { "StereoKeepingLatency",  "in.wav",  2, 44100.0, 512, true },
    AlignmentCase { "StereoOversampled2x",   "in.wav",  2, 44100.0, 512, false, 2 },
    AlignmentCase { "MonoOversampled4x",     "in.wav",  1, 48000.0, 333, false, 4 },
    AlignmentCase { "StereoOversampled8x",   "in.flac", 2, 48000.0, 512, false, 8 }),
    [] (const auto& test) { return std::string (test.param.name); });

//==============================================================================
TEST_F (RenderTool, SettingsLandOnThePluginsOwnValues)
{
    writeAudio (folder.getChildFile ("in.wav"), makeClick (2, 4800, 100), 48000.0);

    // The summary reads the values back from the plug-in's own state.
    const std::pair<const char*, const char*> cases[] {
        { "input=6",      "input=6 " },
        { "drive=6",      "drive=6 " },
        { "speed=7.5 ips", "speed=\"7.5 ips\"" },
        { "speed=0",      "speed=\"7.5 ips\"" },
        { "output=-3.5",  "output=-3.5" },
    };

    // Each setting is rendered on its own and its expected text looked for in the output. The
    // space after input=6 and drive=6 keeps a longer number such as 6.5 from matching. speed=0 is
    // expected to show the first choice, "7.5 ips".
    for (const auto& [setting, expected] : cases)
    {
        SCOPED_TRACE (setting);
        // --force because every case writes the same out.wav.
        const auto run = runTool ({ path ("in.wav"), path ("out.wav"), "--force", "--set", setting });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_TRUE (run.output.contains (expected)) << run.output;
    }
}

TEST_F (RenderTool, DriveChangesTheHarmonics)
{
    constexpr double sampleRate = 48000.0;
    // Half a second of a 1 kHz sine at half scale.
    writeAudio (folder.getChildFile ("sine.wav"), makeSine (1000.0, 0.5f, sampleRate, 24000), sampleRate);

    // Renders with the given drive and returns the third harmonic's level relative to the
    // fundamental in dB. It uses EXPECT, not ASSERT, because gtest's ASSERT cannot be used in a
    // function returning a value.
    const auto thirdHarmonicDecibels = [&] (const char* drive)
    {
        const auto run = runTool ({ path ("sine.wav"), path ("out.wav"), "--force", "--quiet",
                                    "--set", juce::String ("drive=") + drive, "--set", "wow=0", "--set", "hiss=0" });
        EXPECT_EQ (run.exitCode, 0) << run.output;

        // 400 whole cycles, after the filters have settled.
        const auto output = readWav (folder.getChildFile ("out.wav"));
        // Skipping 4800 samples is 100 ms, and 4800 + 19200 ends exactly at the last of the 24000
        // samples written.
        const auto* samples = output.buffer.getReadPointer (0, 4800);
        return juce::Decibels::gainToDecibels (measureSineAmplitude (samples, 19200, 3000.0, sampleRate)
                                               / measureSineAmplitude (samples, 19200, 1000.0, sampleRate));
    };

    const auto gentle = thirdHarmonicDecibels ("0");
    const auto hard = thirdHarmonicDecibels ("10");
    // Drive 10 must lift the third harmonic more than 20 dB above its level at drive 0.
    EXPECT_GT (hard, gentle + 20.0) << "third harmonic: " << gentle << " dB at drive 0, " << hard << " dB at drive 10";
}

//==============================================================================
struct BadRequest
{
    const char* name;
    // Builds the command line, and may first create files the case needs inside the test's folder.
    std::function<juce::StringArray (const juce::File& folder)> prepare;
    // Text the output must contain, not necessarily the whole message.
    const char* message;
    int exitCode = 2;   // an invalid request; 1 for a file that cannot be read or written
};

void PrintTo (const BadRequest& request, std::ostream* stream)   { *stream << request.name; }

class RenderBadRequest : public RenderTool,
                         public ::testing::WithParamInterface<BadRequest>
{
};

TEST_P (RenderBadRequest, FailsWithAMessageAndWritesNothing)
{
    writeAudio (folder.getChildFile ("in.wav"), makeClick (2, 4800, 100), 48000.0);
    const auto arguments = GetParam().prepare (folder);
    // The snapshot is taken after prepare, so files a case creates are part of what must stay as
    // it was: the tool may add, remove or alter no top-level file.
    const auto before = snapshot (folder);

    const auto run = runTool (arguments);

    EXPECT_EQ (run.exitCode, GetParam().exitCode) << run.output;
    EXPECT_TRUE (run.output.contains (GetParam().message)) << run.output;
    EXPECT_TRUE (snapshot (folder) == before) << "the folder changed";
}

namespace
{
    // Both inserts go at index 0, so the input comes first, then the output, then the options.
    juce::StringArray renderTo (const juce::File& folder, const char* output, juce::StringArray options)
    {
        options.insert (0, folder.getChildFile (output).getFullPathName());
        options.insert (0, folder.getChildFile ("in.wav").getFullPathName());
        return options;
    }

    juce::StringArray renderInToOut (const juce::File& folder, juce::StringArray options)
    {
        return renderTo (folder, "out.wav", options);
    }
}

INSTANTIATE_TEST_SUITE_P (Requests, RenderBadRequest, ::testing::Values (
    BadRequest { "MissingInput", [] (const juce::File& folder)
        {
            // A missing input is a file that cannot be read, so exit code 1.
            return juce::StringArray { folder.getChildFile ("missing.wav").getFullPathName(), folder.getChildFile ("out.wav").getFullPathName() };
        }, "missing.wav: no such file", 1 },
    BadRequest { "InputIsNotAudio", [] (const juce::File& folder)
        {
            folder.getChildFile ("notes.wav").replaceWithText ("not a sound\n");
            return juce::StringArray { folder.getChildFile ("notes.wav").getFullPathName(), folder.getChildFile ("out.wav").getFullPathName() };
        }, "notes.wav is not an audio file", 1 },
    BadRequest { "UnknownParameter", [] (const juce::File& folder) { return renderInToOut (folder, { "--set", "warp=1" }); },
        "unknown parameter \"warp\"; the parameters are input, drive, bias, speed, wow, hiss, output" },
    BadRequest { "ValueOutOfRange", [] (const juce::File& folder) { return renderInToOut (folder, { "--set", "drive=11" }); },
        "drive: 11 is out of range; drive goes from 0.00 to 10.00" },
    BadRequest { "ValueNotANumber", [] (const juce::File& folder) { return renderInToOut (folder, { "--set", "input=-3dBx" }); },
        "input: \"-3dBx\" is not a number" },
    BadRequest { "UnknownChoice", [] (const juce::File& folder) { return renderInToOut (folder, { "--set", "speed=30 ips" }); },
        "speed: no choice \"30 ips\"; the choices are \"7.5 ips\", \"15 ips\"" },
    BadRequest { "OutputIsTheInputThroughALink", [] (const juce::File& folder)
        {
            // link.wav becomes a symbolic link to in.wav, a different path to the same file.
            // --force rules out the refusal for an existing output, leaving only the check that
            // the output is the input.
            folder.getChildFile ("in.wav").createSymbolicLink (folder.getChildFile ("link.wav"), true);
            return juce::StringArray { folder.getChildFile ("in.wav").getFullPathName(), folder.getChildFile ("link.wav").getFullPathName(), "--force" };
        }, "is the input file" },
    BadRequest { "UnknownPreset", [] (const juce::File& folder) { return renderInToOut (folder, { "--preset", "Tape Heaven" }); },
        "no preset called \"Tape Heaven\"; the presets are \"Bass Weight\"" },
    BadRequest { "FileIsNoPreset", [] (const juce::File& folder)
        {
            // Text under the preset extension, which the tool must reject by what the file holds.
            folder.getChildFile ("junk.vstpreset").replaceWithText ("VST3 but not really\n");
            return renderInToOut (folder, { "--preset", folder.getChildFile ("junk.vstpreset").getFullPathName() });
        }, "junk.vstpreset is not a preset of QuilTape" },
    BadRequest { "OutputExists", [] (const juce::File& folder)
        {
            // The existing out.wav must keep its text, which the snapshot comparison checks.
            folder.getChildFile ("out.wav").replaceWithText ("keep me\n");
            return renderInToOut (folder, {});
        }, "out.wav already exists; add --force to overwrite it" },
    BadRequest { "BlockSizeBeyondAnInt", [] (const juce::File& folder) { return renderInToOut (folder, { "--block", "4294967297" }); },
        "--block takes a number of samples from 1 to 65536, not \"4294967297\"" },
    BadRequest { "BlockSizeThatWouldWrapTo512", [] (const juce::File& folder) { return renderInToOut (folder, { "--block", "4294967808" }); },
        "--block takes a number of samples from 1 to 65536, not \"4294967808\"" },
    BadRequest { "OutputTypeNotWritten", [] (const juce::File& folder) { return renderTo (folder, "out.mp3", {}); },
        "cannot write out.mp3: the output's extension names its type, and this tool writes .wav, .aif or .aiff, and .flac files" },
    BadRequest { "OutputWithoutAType", [] (const juce::File& folder) { return renderTo (folder, "out", {}); },
        "this tool writes .wav, .aif or .aiff, and .flac files" },
    BadRequest { "FloatSamplesInFlac", [] (const juce::File& folder) { return renderTo (folder, "out.flac", { "--format", "float32" }); },
        "FLAC files hold integer samples here: choose --format int16 or int24 for out.flac" },
    BadRequest { "FloatSamplesInAiff", [] (const juce::File& folder) { return renderTo (folder, "out.aiff", { "--format", "float32" }); },
        "AIFF files hold integer samples here" },
    BadRequest { "UnknownSampleFormat", [] (const juce::File& folder) { return renderInToOut (folder, { "--format", "int8" }); },
        "--format is int16, int24 or float32, not \"int8\"" },
    BadRequest { "OversampleNotAPowerOfTwo", [] (const juce::File& folder) { return renderInToOut (folder, { "--oversample", "3" }); },
        "--oversample is 1, 2, 4 or 8, not \"3\"" },
    BadRequest { "OversampleBeyondThePluginsRates", [] (const juce::File& folder)
        {
            // 96000 Hz times 8 is 768000 Hz, twice the 384000 Hz limit the message names; an
            // invalid request, so exit code 2.
            writeAudio (folder.getChildFile ("in96.wav"), makeClick (2, 4800, 100), 96000.0);
            return juce::StringArray { folder.getChildFile ("in96.wav").getFullPathName(), folder.getChildFile ("out.wav").getFullPathName(),
                                       "--oversample", "8" };
        }, "--oversample 8 would run the plug-in at 768000 Hz for in96.wav; it runs at up to 384000 Hz" },
    BadRequest { "OutputFolderCannotBeWritten", [] (const juce::File& folder)
        {
            // sysfs takes no new files, not even from root.
            return juce::StringArray { folder.getChildFile ("in.wav").getFullPathName(), "/sys/quiltape-out.wav" };
        }, "cannot write /sys/quiltape-out.wav: Permission denied", 1 },
    BadRequest { "AnalysisWouldOverwriteCharts", [] (const juce::File& folder)
        {
            // File::create makes the charts folder as well as the empty harmonics.png inside it.
            folder.getChildFile ("charts/harmonics.png").create();
            // No input file: --analyze with a folder is the whole request.
            return juce::StringArray { "--analyze", folder.getChildFile ("charts").getFullPathName() };
        }, "already holds harmonics.png; add --force to overwrite them" },
    BadRequest { "JobsWithoutAFolder", [] (const juce::File& folder) { return renderInToOut (folder, { "-j", "2" }); },
        "-j is for several files at once: give the folder with -o FOLDER" },
    BadRequest { "TwoInputsIntoOneOutput", [] (const juce::File& folder)
        {
            // in.wav and in.flac differ only in extension, so with --to wav both would map to the
            // same name in out.
            writeAudio (folder.getChildFile ("in.flac"), makeClick (2, 4800, 100), 48000.0);
            return juce::StringArray { folder.getChildFile ("in.wav").getFullPathName(), folder.getChildFile ("in.flac").getFullPathName(),
                                       "-o", folder.getChildFile ("out").getFullPathName(), "--to", "wav" };
        }, "in.flac and in.wav would both be rendered into" }),
    [] (const auto& test) { return std::string (test.param.name); });

TEST_F (RenderTool, ForceReplacesAnExistingOutputAndLeavesNoTemporaryFile)
{
    writeAudio (folder.getChildFile ("in.wav"), makeClick (2, 4800, 100), 48000.0);
    // Text in place of audio, so reading back 4800 samples shows that the render really replaced
    // it.
    folder.getChildFile ("out.wav").replaceWithText ("old\n");

    const auto run = runTool ({ path ("in.wav"), path ("out.wav"), "--force", "--quiet", "--format", "float32" });

    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (readWav (folder.getChildFile ("out.wav")).buffer.getNumSamples(), 4800);
    // Only in.wav and out.wav may remain: any temporary file used while writing must be gone.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 2);
}

//==============================================================================
TEST_F (RenderTool, AnalysisWritesItsChartsAndFindsTheHeadBump)
{
    // --analyze takes no input; everything it writes goes into the charts folder.
    const auto run = runTool ({ "--analyze", path ("charts") });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto charts = folder.getChildFile ("charts");

    for (auto name : { "frequency-response", "harmonics", "wow-flutter", "aliasing" })
    {
        // A chart that fails to load gives a null image of width 0, which fails the size checks.
        const auto image = juce::ImageFileFormat::loadFrom (charts.getChildFile (name).withFileExtension ("png"));
        EXPECT_GE (image.getWidth(), 1000) << name;
        EXPECT_GE (image.getHeight(), 500) << name;
        EXPECT_TRUE (charts.getChildFile (name).withFileExtension ("csv").existsAsFile()) << name;
    }

    // Columns: frequency, gain at "7.5 ips", gain at "15 ips".
    const auto response = readCsvColumns (charts.getChildFile ("frequency-response.csv"));
    ASSERT_EQ (response.size(), 3u);
    // The bump is searched for between 20 and 400 Hz: near 50 Hz at 15 ips (third column) and near
    // 95 Hz at 7.5 ips (second column), each within 3 Hz.
    EXPECT_NEAR (argMaxWithin (response[0], response[2], 20.0, 400.0), 50.0, 3.0);
    EXPECT_NEAR (argMaxWithin (response[0], response[1], 20.0, 400.0), 95.0, 3.0);

    // Columns: drive, input level, THD; the last row of each drive is at 0 dBFS.
    const auto harmonics = readCsvColumns (charts.getChildFile ("harmonics.csv"));
    ASSERT_GE (harmonics.size(), 3u);
    std::map<double, double> thdAtFullScale;

    // Keeps only the rows at exactly 0 dBFS input, keyed by drive. Three drives are expected, 0, 4
    // and 10, with THD rising in that order.
    for (size_t row = 0; row < harmonics[0].size(); ++row)
        if (harmonics[1][row] == 0.0)
            thdAtFullScale[harmonics[0][row]] = harmonics[2][row];

    ASSERT_EQ (thdAtFullScale.size(), 3u);
    EXPECT_LT (thdAtFullScale[0.0], thdAtFullScale[4.0]);
    EXPECT_LT (thdAtFullScale[4.0], thdAtFullScale[10.0]);

    // Pitch swings scale with the wow depth: four times the depth, four times the swing.
    const auto flutter = readCsvColumns (charts.getChildFile ("wow-flutter.csv"));
    ASSERT_EQ (flutter.size(), 3u);
    // The largest magnitude in a column, whatever its sign.
    const auto peak = [] (const std::vector<double>& values)
    {
        return std::abs (*std::max_element (values.begin(), values.end(), [] (double a, double b) { return std::abs (a) < std::abs (b); }));
    };
    EXPECT_NEAR (peak (flutter[2]) / peak (flutter[1]), 4.0, 0.2);

    // Columns: tone, factor, alias frequency, alias level; four factors a tone.
    // As a DAW plays it the saturated tones alias audibly; at 4x none does.
    const auto aliases = readCsvColumns (charts.getChildFile ("alias-table.csv"));
    ASSERT_EQ (aliases.size(), 4u);
    // 16 rows: four tones, each with its four factors in consecutive rows.
    ASSERT_EQ (aliases[0].size(), 16u);
    auto strongestAtOnce = -300.0;

    // Steps one tone at a time: row is a tone's first factor and row + 2 its third, which the
    // failure message labels 4x.
    for (size_t row = 0; row < aliases[0].size(); row += 4)
    {
        strongestAtOnce = std::max (strongestAtOnce, aliases[3][row]);
        EXPECT_LT (aliases[3][row + 2], -70.0) << aliases[0][row] << " Hz at 4x";
    }

    // At least one tone at the first factor must alias above -30 dB, so the table shows aliasing
    // where it is expected.
    EXPECT_GT (strongestAtOnce, -30.0);
}

TEST_F (RenderTool, DemoSignalIsSixSecondsOfStereo)
{
    const auto run = runTool ({ "--make-demo", path ("demo.wav") });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto demo = readWav (folder.getChildFile ("demo.wav"));
    EXPECT_EQ (demo.sampleRate, 48000.0);
    EXPECT_EQ (demo.buffer.getNumChannels(), 2);
    // 6 * 48000 = 288000 frames.
    EXPECT_EQ (demo.buffer.getNumSamples(), 6 * 48000);
    // getMagnitude is the peak absolute sample over all channels, expected at 0.5 within 0.001.
    EXPECT_NEAR (demo.buffer.getMagnitude (0, demo.buffer.getNumSamples()), 0.5f, 0.001f);
}

//==============================================================================
// The factory presets as the build made them from their table: each loads
// into the plug-in through JUCE's VST3 hosting, as a host's preset browser
// loads it, and gives the table's values; rendering with one equals rendering
// with its values given by --set.
namespace
{
    struct FactoryPreset
    {
        juce::String name;
        juce::StringPairArray values;   // parameter ID to the table's value, as --set takes it
    };

    // Found by argument-dependent lookup, since FactoryPreset is in the same namespace, so gtest
    // prints a preset by its name.
    void PrintTo (const FactoryPreset& preset, std::ostream* stream)   { *stream << preset.name; }

    // Reads the JSON array at QUILTAPE_PRESET_TABLE; each entry gives a name and the seven
    // parameters, each turned into text as --set takes it. It runs when the suite is instantiated,
    // and again in ListsEveryFactoryPreset.
    std::vector<FactoryPreset> factoryPresets()
    {
        std::vector<FactoryPreset> presets;
        const auto table = juce::JSON::parse (juce::File (QUILTAPE_PRESET_TABLE));

        for (const auto& entry : *table.getArray())
        {
            FactoryPreset preset { entry["name"].toString(), {} };

            for (const auto* id : { "input", "drive", "bias", "speed", "wow", "hiss", "output" })
                preset.values.set (id, entry[id].toString());

            presets.push_back (preset);
        }

        return presets;
    }

    class RenderPreset : public RenderTool,
                         public ::testing::WithParamInterface<FactoryPreset>
    {
    protected:
        /** Renders in.wav into a float file, hiss off so that renders compare. */
        juce::AudioBuffer<float> render (juce::StringArray options)
        {
            // Options come first and the files after them. hiss=0 is added last, and --set
            // overrides a preset wherever it stands, so every render here has hiss off. float32
            // stores each float sample without rounding to integers, so renders can be compared
            // bit for bit.
            options.addArray (juce::StringArray { path ("in.wav"), path ("out.wav"), "--force", "--quiet",
                                                  "--format", "float32", "--set", "hiss=0" });
            const auto run = runTool (options);
            EXPECT_EQ (run.exitCode, 0) << run.output;
            // Each call overwrites out.wav, so its buffer is read back before the next render.
            return readWav (folder.getChildFile ("out.wav")).buffer;
        }

        // One --set id=value per parameter, in the order of the keys.
        static juce::StringArray setAll (const juce::StringPairArray& values)
        {
            juce::StringArray options;

            for (const auto& id : values.getAllKeys())
                options.addArray (juce::StringArray { "--set", id + "=" + values[id] });

            return options;
        }
    };
}

TEST_P (RenderPreset, LoadsThroughVst3HostingWithTheTablesValues)
{
    const auto& preset = GetParam();
    // Hosting a VST3 needs JUCE's message manager, which this initialiser sets up for the test's
    // duration.
    const juce::ScopedJuceInitialiser_GUI juce;
    juce::String error;
    // Loads the bundle named by QUILTAPE_TEST_BUNDLE at 48 kHz with 512-sample blocks; on failure
    // error holds the reason, printed with the failure.
    auto plugin = HostedPlugin::load (juce::File (QUILTAPE_TEST_BUNDLE), 48000.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;

    const auto file = juce::File (QUILTAPE_VST3_PRESETS).getChildFile (preset.name + ".vstpreset");
    // The preset file is the one named after the preset in the QUILTAPE_VST3_PRESETS folder.
    ASSERT_TRUE (plugin->loadPreset (file).wasOk()) << file.getFullPathName();

    for (const auto& parameter : plugin->getParameters())
    {
        SCOPED_TRACE (parameter.id);
        const auto given = preset.values[parameter.id];
        // The host is expected to see the table's value normalised to 0..1. A range maps linearly,
        // so a drive of 5 on its 0 to 10 range gives 0.5. A choice maps to its index over the last
        // index, so of two choices the second gives 1.0.
        const auto expected = parameter.choices.isEmpty()
                                ? (float) ((given.getDoubleValue() - parameter.minimum) / (parameter.maximum - parameter.minimum))
                                : (float) parameter.choices.indexOf (given) / (float) (parameter.choices.size() - 1);
        EXPECT_NEAR (parameter.hosted->getValue(), expected, 1.0e-6f);
    }
}

TEST_P (RenderPreset, RendersExactlyAsItsValuesGivenBySet)
{
    const auto& preset = GetParam();
    writeAudio (folder.getChildFile ("in.wav"), makeSine (220.0, 0.4f, 48000.0, 9600), 48000.0);

    // The same preset given three ways: by name, by its .vstpreset file, and by its values through
    // --set.
    const auto byName = render ({ "--preset", preset.name });
    const auto byFile = render ({ "--preset", juce::File (QUILTAPE_VST3_PRESETS).getChildFile (preset.name + ".vstpreset")
                                                  .getFullPathName() });
    const auto bySet = render (setAll (preset.values));

    ASSERT_EQ (byName.getNumSamples(), 9600);
    // memcmp demands identical bits, not just close values; the render by file is compared on its
    // first channel only.
    EXPECT_EQ (std::memcmp (byName.getReadPointer (0), bySet.getReadPointer (0), 9600 * sizeof (float)), 0);
    EXPECT_EQ (std::memcmp (byName.getReadPointer (1), bySet.getReadPointer (1), 9600 * sizeof (float)), 0);
    EXPECT_EQ (std::memcmp (byFile.getReadPointer (0), bySet.getReadPointer (0), 9600 * sizeof (float)), 0);
}

// gtest test names take only letters, digits and underscores, so each name keeps only its letters:
// "Bass Weight" becomes BassWeight.
INSTANTIATE_TEST_SUITE_P (Factory, RenderPreset, ::testing::ValuesIn (factoryPresets()),
                          [] (const auto& test) { return test.param.name.retainCharacters ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz").toStdString(); });

// --set wins over the preset, whatever the order on the command line.
TEST_F (RenderTool, SetWinsOverPreset)
{
    writeAudio (folder.getChildFile ("in.wav"), makeClick (2, 4800, 100), 48000.0);

    // The preset is named before and after --set, the second time in lower case, so its name is
    // expected to match without regard to case.
    for (const auto& options : { juce::StringArray { "--preset", "Drum Crush", "--set", "drive=1.5" },
                                 juce::StringArray { "--set", "drive=1.5", "--preset", "drum crush" } })
    {
        auto arguments = options;
        arguments.addArray (juce::StringArray { path ("in.wav"), path ("out.wav"), "--force" });
        const auto run = runTool (arguments);

        ASSERT_EQ (run.exitCode, 0) << run.output;
        // Drive must read 1.5 while the values around it stay those the preset gives.
        EXPECT_TRUE (run.output.contains ("input=6 drive=1.5 bias=0.29999995 speed=\"7.5 ips\"")) << run.output;
    }
}

TEST_F (RenderTool, ListsEveryFactoryPreset)
{
    const auto run = runTool ({ "--presets" });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    // Each name must appear in double quotes, as quoted() wraps it.
    for (const auto& preset : factoryPresets())
        EXPECT_TRUE (run.output.contains (preset.name.quoted())) << preset.name;
}

//==============================================================================
// Without --plugin the renderer takes the bundle next to it (a build tree),
// else the user's ~/.vst3, else the system's folders, and says which it loaded.
TEST_F (RenderTool, FindsThePluginNextToItselfThenInTheUsersFolder)
{
    // A system-wide bundle would be found once both places under test are empty, and spoil the
    // not-installed case.
    if (juce::File ("/usr/local/lib/vst3/QuilTape.vst3").exists() || juce::File ("/usr/lib/vst3/QuilTape.vst3").exists())
        GTEST_SKIP() << "QuilTape is installed system-wide here, which would be found";

    // A copy of the tool in a bin folder with no bundle beside it, and an empty home folder.
    const auto tool = folder.getChildFile ("bin/quiltape-render");
    const auto home = folder.getChildFile ("home");
    ASSERT_TRUE (tool.getParentDirectory().createDirectory() && home.createDirectory());
    ASSERT_TRUE (juce::File (QUILTAPE_RENDER_TOOL).copyFileTo (tool) && tool.setExecutePermission (true));
    writeAudio (folder.getChildFile ("in.wav"), makeClick (2, 4800, 100), 48000.0);

    // Runs the copy through env with HOME pointed at the test's home folder, so ~/.vst3 means
    // home/.vst3.
    const auto renderWithHome = [&]
    {
        return runProgram ({ "env", "HOME=" + home.getFullPathName(), tool.getFullPathName(),
                             path ("in.wav"), path ("out.wav"), "--force" });
    };

    const auto nowhere = renderWithHome();
    // Neither place holds the bundle: exit code 1, and the message lists the path beside the tool
    // before the user's.
    EXPECT_EQ (nowhere.exitCode, 1);
    EXPECT_TRUE (nowhere.output.contains ("QuilTape.vst3 is not installed; looked for " + tool.getSiblingFile ("QuilTape.vst3").getFullPathName()
                                          + ", " + home.getChildFile (".vst3/QuilTape.vst3").getFullPathName()))
        << nowhere.output;

    const juce::File built (QUILTAPE_TEST_BUNDLE);
    ASSERT_TRUE (home.getChildFile (".vst3").createDirectory());
    // ~/.vst3/QuilTape.vst3 becomes a link to the built bundle, and the output must name that
    // path.
    ASSERT_TRUE (built.createSymbolicLink (home.getChildFile (".vst3/QuilTape.vst3"), true));
    const auto fromHome = renderWithHome();
    ASSERT_EQ (fromHome.exitCode, 0) << fromHome.output;
    EXPECT_TRUE (fromHome.output.contains ("QuilTape 1.0.0, " + home.getChildFile (".vst3/QuilTape.vst3").getFullPathName() + "\n"))
        << fromHome.output;

    // With a bundle beside the tool as well, that one must win over the one still in the home
    // folder.
    ASSERT_TRUE (built.createSymbolicLink (tool.getSiblingFile ("QuilTape.vst3"), true));
    const auto fromBuildTree = renderWithHome();
    ASSERT_EQ (fromBuildTree.exitCode, 0) << fromBuildTree.output;
    EXPECT_TRUE (fromBuildTree.output.contains ("QuilTape 1.0.0, " + tool.getSiblingFile ("QuilTape.vst3").getFullPathName() + "\n"))
        << fromBuildTree.output;
}
