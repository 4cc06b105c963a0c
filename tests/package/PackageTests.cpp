// The Debian package as Debian's own tools and a user see it, checked without
// touching the system: CPack has built it from this build into a folder of the
// tests' own and dpkg-deb has unpacked it there (Package.BuildAndUnpack);
// dpkg-deb lists it, lintian checks it, and what it carries runs from the
// unpacked copy.

#include "../support/RunCommand.h"
#include "Vst3TestHost.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <sstream>

namespace
{
    using testsupport::CommandResult;
    using testsupport::quoted;

    // Shorthand for testsupport::runCommand. The tests below read only the exitCode and output of
    // its result.
    CommandResult run (const std::string& command)   { return testsupport::runCommand (command); }

    // A plain substring search. Callers include the surrounding space and newline in the part, so
    // a value matches only whole. " Package: quiltape\n", for instance, does not match a line
    // naming a longer package.
    bool contains (const std::string& text, const std::string& part)
    {
        return text.find (part) != std::string::npos;
    }

    //==============================================================================
    /** The package as the test that builds it left it: the .deb, and its
        contents unpacked beside it. */
    class Package : public ::testing::Test
    {
    protected:
        // Stops the test when the .deb is absent, because every test reads either it or the "root"
        // folder unpacked beside it, and neither is made here. Then it creates the empty scratch
        // folder that tests write their own files into.
        void SetUp() override
        {
            ASSERT_TRUE (deb.existsAsFile()) << deb.getFullPathName() << " is missing: Package.BuildAndUnpack makes it";
            ASSERT_TRUE (scratch.createDirectory());
        }

        // Removes the scratch folder with everything in it, so test WAVs do not pile up in the
        // temp directory across runs.
        void TearDown() override   { scratch.deleteRecursively(); }

        const juce::File folder { QUILTAPE_PACKAGE_FOLDER };
        // String-literal concatenation builds Debian's file name from compile-time macros. A
        // version 1.2.3 built for amd64, for example, gives "quiltape_1.2.3_amd64.deb".
        const juce::File deb = folder.getChildFile ("quiltape_" QUILTAPE_VERSION "_" QUILTAPE_DEB_ARCHITECTURE ".deb");
        // The tree dpkg-deb unpacked into. Tests reach installed files by their path relative to
        // it, such as "usr/bin/quiltape-render".
        const juce::File unpacked = folder.getChildFile ("root");
        // getNonexistentChildFile picks a name not yet used in the temp directory, so two runs at
        // once do not share a folder. The folder is only created in SetUp.
        const juce::File scratch = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                       .getNonexistentChildFile ("quiltape-package-test", {}, false);
    };

    // Reads a whole WAV file into a float buffer with the file's channel count and length. When
    // the file is missing or is not a WAV, the reader is null and an empty buffer comes back. The
    // caller's length check then fails instead of crashing.
    juce::AudioBuffer<float> readWav (const juce::File& file)
    {
        // The released stream passes to the reader; the true flag asks the format to delete it if
        // opening fails, so neither outcome leaves it behind.
        std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (file.createInputStream().release(), true));
        juce::AudioBuffer<float> buffer;

        if (reader != nullptr)
        {
            buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
            // Reads from the file's first sample into the buffer's start; the two true flags take
            // the reader's left and right channels.
            reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
        }

        return buffer;
    }
}

//==============================================================================
TEST_F (Package, IsNamedForTheVersionAndComputesItsDependencies)
{
    // dpkg-deb --info prints each control field indented by one space, which the matches below
    // depend on.
    const auto info = run ("dpkg-deb --info " + quoted (deb));
    ASSERT_EQ (info.exitCode, 0) << info.output;

    // Matching with the leading space and trailing newline keeps a value whole. " Version:
    // 1.2.3\n", for instance, fails against a control file saying 1.2.30.
    for (const auto* field : { " Package: quiltape\n", " Version: " QUILTAPE_VERSION "\n", " Architecture: " QUILTAPE_DEB_ARCHITECTURE "\n",
                               " Section: sound\n" })
        EXPECT_TRUE (contains (info.output, field)) << field << "\nin\n" << info.output;

    // dpkg-shlibdeps found what the binaries link.
    const std::regex depends ("\n Depends: ([^\n]*)\n");
    // found[1] is the Depends value alone, up to its newline, so the library checks below cannot
    // match text from another field.
    std::smatch found;
    ASSERT_TRUE (std::regex_search (info.output, found, depends)) << info.output;

    // Only the package name and the opening of a versioned constraint are checked. The minimum
    // versions picked on the build machine may differ without failing the test.
    for (const auto* library : { "libc6 (>= ", "libstdc++6 (>= ", "libasound2 (>= ", "libfreetype6 (>= " })
        EXPECT_TRUE (contains (found[1], library)) << library << " in " << found[1];
}

TEST_F (Package, PutsEveryPartWhereHostsAndDesktopsLook)
{
    // The listing is tar-like, with each path last on its line after a space.
    const auto listing = run ("dpkg-deb --contents " + quoted (deb));
    ASSERT_EQ (listing.exitCode, 0) << listing.output;

    // Paths carry the archive's leading "./" and are matched between a space and a newline, so a
    // directory prefix or a longer name never stands in for the file. QUILTAPE_VST3_ARCH is
    // spliced in by literal concatenation.
    for (const auto* path : { "./usr/lib/vst3/QuilTape.vst3/Contents/" QUILTAPE_VST3_ARCH "/QuilTape.so",
                              "./usr/lib/vst3/QuilTape.vst3/Contents/Resources/moduleinfo.json",
                              "./usr/lib/lv2/QuilTape.lv2/QuilTape.so",
                              "./usr/lib/lv2/QuilTape.lv2/manifest.ttl",
                              "./usr/lib/lv2/QuilTape.lv2/presets.ttl",
                              "./usr/lib/clap/QuilTape.clap",
                              "./usr/share/vst3/presets/Quil/QuilTape/Mix Bus Glue.vstpreset",
                              "./usr/bin/quiltape",
                              "./usr/bin/quiltape-render",
                              "./usr/share/applications/quiltape.desktop",
                              "./usr/share/icons/hicolor/scalable/apps/quiltape.svg",
                              "./usr/share/man/man1/quiltape-render.1.gz",
                              "./usr/share/man/man1/quiltape.1.gz",
                              "./usr/share/doc/quiltape/copyright",
                              "./usr/share/doc/quiltape/changelog.gz" })
        EXPECT_TRUE (contains (listing.output, std::string (" ") + path + "\n")) << path;
}

TEST_F (Package, PassesLintianWithoutErrorsOrWarnings)
{
    // A display limit of 0 lifts lintian's cap on repeats of one tag, so the printed output shows
    // every occurrence.
    const auto checked = run ("lintian --tag-display-limit 0 " + quoted (deb));

    EXPECT_EQ (checked.exitCode, 0) << checked.output;
    // Besides the exit code, any line opening with "E: " or "W: " fails the test. The (^|\n)
    // anchor keeps such text in the middle of a line from counting.
    EXPECT_FALSE (std::regex_search (checked.output, std::regex ("(^|\n)[EW]: "))) << checked.output;
}

TEST_F (Package, NamesTheLicencesOfAllItCarries)
{
    // Read from the unpacked tree. A missing file loads as an empty string, and every check below
    // then fails.
    const auto copyright = unpacked.getChildFile ("usr/share/doc/quiltape/copyright").loadFileAsString().toStdString();

    for (const auto* line : { "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n",
                              "Files: *\nCopyright: 2026 Quil\nLicense: AGPL-3\n",
                              "License: AGPL-3\n GNU AFFERO GENERAL PUBLIC LICENSE\n",
                              "Files: deps/juce/modules/*\n",
                              "Files: deps/juce/modules/juce_audio_processors/format_types/VST3_SDK/*\n",
                              "Comment: VST3 SDK 3.7.12, used under the GPL-3",
                              "Files: deps/juce/modules/juce_audio_processors/format_types/LV2_SDK/*\n",
                              "Files: deps/juce/modules/juce_graphics/fonts/harfbuzz/*\n",
                              "Files: third_party/clap-juce-extensions/*\nCopyright: 2019-2020 Paul Walker\nLicense: Expat\n",
                              "License: GPL-3\n", "License: ISC\n", "License: Expat\n" })
        EXPECT_TRUE (contains (copyright, line)) << line;
}

// The unpacked renderer, with the unpacked VST3 plug-in, renders a click onto
// the same sample of an output as long as the input.
TEST_F (Package, TheUnpackedRendererRendersWithTheUnpackedPlugin)
{
    const auto input = scratch.getChildFile ("click.wav"), output = scratch.getChildFile ("click-tape.wav");
    // Two channels of 9600 samples, which is 0.2 s at the 48 kHz written below. They are silent
    // except for one 0.5 impulse at sample 2000 on each channel.
    juce::AudioBuffer<float> click (2, 9600);
    click.clear();
    click.setSample (0, 2000, 0.5f);
    click.setSample (1, 2000, 0.5f);

    {
        auto stream = input.createOutputStream();
        // The writer takes ownership of the stream only once it exists. So the unique_ptr keeps
        // the stream until the writer is known to be non-null, and an early ASSERT return still
        // deletes it.
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (stream.get(), 48000.0, 2, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        stream.release();
        // Leaving the block destroys the writer, which finishes and closes the file before the
        // renderer reads it.
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (click, 0, click.getNumSamples()));
    }

    // Wow and hiss are set to 0, leaving the click the loudest sample to find; --plugin names the
    // unpacked bundle.
    const auto rendered = run (quoted (unpacked.getChildFile ("usr/bin/quiltape-render")) + " " + quoted (input) + " "
                               + quoted (output) + " --set wow=0 --set hiss=0 --force --plugin "
                               + quoted (unpacked.getChildFile ("usr/lib/vst3/QuilTape.vst3")));
    ASSERT_EQ (rendered.exitCode, 0) << rendered.output;
    // The renderer's output must name the plug-in it loaded, with the version and the full path,
    // so the unpacked bundle is shown to be the one that ran.
    EXPECT_TRUE (contains (rendered.output, "QuilTape " QUILTAPE_VERSION ", " + unpacked.getChildFile ("usr/lib/vst3/QuilTape.vst3")
                                                                                    .getFullPathName().toStdString()))
        << rendered.output;

    const auto result = readWav (output);
    // An output of any other length, including the empty buffer readWav gives for an unreadable
    // file, stops the test here.
    ASSERT_EQ (result.getNumSamples(), click.getNumSamples());

    for (int channel = 0; channel < 2; ++channel)
    {
        const auto* samples = result.getReadPointer (channel);
        // Compares absolute values, so a negative swing counts as much as a positive one.
        // max_element returns the first of equal peaks, and its distance from the start is the
        // peak's index, which must still be 2000.
        const auto peak = std::max_element (samples, samples + result.getNumSamples(),
                                            [] (float a, float b) { return std::abs (a) < std::abs (b); });
        EXPECT_EQ (peak - samples, 2000) << "channel " << channel;
    }
}

TEST_F (Package, Lv2lsFindsTheUnpackedPlugin)
{
    // LV2_PATH limits lv2ls to the unpacked folder, so a copy installed elsewhere cannot be what
    // it finds.
    const auto listed = run ("LV2_PATH=" + quoted (unpacked.getChildFile ("usr/lib/lv2")) + " lv2ls");

    EXPECT_EQ (listed.exitCode, 0);
    // The output must be exactly one URI and a newline: a single plug-in found, and no error text
    // in the captured output.
    EXPECT_EQ (listed.output, "urn:quil:quiltape\n");
}

// The manual page renders without a warning and names every option that the
// renderer's own help lists.
TEST_F (Package, TheManualPageDocumentsEveryOption)
{
    const auto page = unpacked.getChildFile ("usr/share/man/man1/quiltape-render.1.gz");
    // 2>&1 first points stderr at the captured pipe, then >/dev/null discards the page itself.
    // What remains is man's warnings, and none are allowed.
    const auto rendered = run ("MANWIDTH=80 man --warnings -l " + quoted (page) + " 2>&1 >/dev/null");
    EXPECT_EQ (rendered.output, "");

    // col -b removes the backspace overstrikes used for bold and underline, so headings can be
    // matched as plain text.
    const auto text = run ("MANWIDTH=80 man -l " + quoted (page) + " | col -b").output;

    // Each heading must stand alone on its own line.
    for (const auto* section : { "NAME", "SYNOPSIS", "OPTIONS", "EXIT STATUS", "EXAMPLES" })
        EXPECT_TRUE (contains (text, std::string ("\n") + section + "\n")) << section;

    const auto help = run (quoted (unpacked.getChildFile ("usr/bin/quiltape-render")) + " --help").output;
    // Matches "--" followed by a lowercase letter and at least one more letter or hyphen, such as
    // "--set" or "--plugin".
    const std::regex option ("(--[a-z][a-z-]+)");
    int numOptions = 0;

    for (std::sregex_iterator it (help.begin(), help.end(), option), end; it != end; ++it, ++numOptions)
        EXPECT_TRUE (contains (text, (*it)[1])) << (*it)[1];

    // Help text that failed or printed nothing would pass the loop with no matches, so at least
    // ten are required. Every occurrence counts, repeats included.
    EXPECT_GE (numOptions, 10) << help;
}

TEST_F (Package, TheDesktopEntryIsValid)
{
    const auto entry = unpacked.getChildFile ("usr/share/applications/quiltape.desktop");
    // Empty output means the validator printed nothing at all, not merely that it exited 0.
    const auto validated = run ("desktop-file-validate " + quoted (entry));

    EXPECT_EQ (validated.exitCode, 0) << validated.output;
    EXPECT_EQ (validated.output, "");
    // The Exec line is matched verbatim: the quoted command alone, with no arguments or field
    // codes.
    EXPECT_TRUE (contains (entry.loadFileAsString().toStdString(), "\nExec=\"quiltape\"\n"));
}

//==============================================================================
// The VERSION file is the one place the version is written: every product in
// the package says the same, in its own way.
TEST_F (Package, EveryProductCarriesTheVersionOfTheVersionFile)
{
    // The VERSION file is read from the source tree and trimmed of its trailing newline. It must
    // be three dot-separated numbers, which the LV2 arithmetic below parses.
    const auto version = juce::File (QUILTAPE_VERSION_FILE).loadFileAsString().trim().toStdString();
    ASSERT_TRUE (std::regex_match (version, std::regex ("[0-9]+\\.[0-9]+\\.[0-9]+"))) << version;

    // The package's control file.
    EXPECT_EQ (run ("dpkg-deb -f " + quoted (deb) + " Version").output, version + "\n");

    // What VST3 hosts read: every class of the factory, and the bundle's manifest.
    const auto bundle = unpacked.getChildFile ("usr/lib/vst3/QuilTape.vst3");
    // Kept outside the block so the manifest check further down can expect one Version entry per
    // class, plus one.
    int factoryClasses = 0;
    {
        // Scoped to this block so the module is unloaded before the rest of the test. The factory,
        // declared later, is released first.
        Vst3TestHost host (bundle.getFullPathName().toStdString());
        // FUnknownPtr queries for the IPluginFactory2 interface. Null means the factory does not
        // offer it, and the ASSERT stops the test.
        Steinberg::IPtr<Steinberg::IPluginFactory2> factory (Steinberg::FUnknownPtr<Steinberg::IPluginFactory2> (&host.getFactory()));
        ASSERT_NE (factory, nullptr);

        factoryClasses = factory->countClasses();

        for (Steinberg::int32 i = 0; i < factoryClasses; ++i)
        {
            Steinberg::PClassInfo2 info {};
            ASSERT_EQ (factory->getClassInfo2 (i, &info), Steinberg::kResultOk);
            // Each class's version string must equal the file's version; the category is printed
            // to tell failing classes apart.
            EXPECT_EQ (std::string (info.version), version) << info.category;
        }
    }

    const auto manifest = bundle.getChildFile ("Contents/Resources/moduleinfo.json").loadFileAsString().toStdString();
    const std::regex manifestVersion ("\"Version\": \"([^\"]*)\"");
    int versionsInManifest = 0;

    for (std::sregex_iterator it (manifest.begin(), manifest.end(), manifestVersion), end; it != end; ++it, ++versionsInManifest)
        EXPECT_EQ ((*it)[1], version) << "in moduleinfo.json";

    // One Version entry belongs to the module and one to each class, so a factory with two classes
    // must give three.
    EXPECT_EQ (versionsInManifest, 1 + factoryClasses) << "the module and each of its classes";

    // What LV2 hosts read: the release, and LV2's minor and micro versions as the build maps them.
    const auto ttl = unpacked.getChildFile ("usr/lib/lv2/QuilTape.lv2/dsp.ttl").loadFileAsString().toStdString();
    int major = 0, minor = 0, patch = 0;
    // Splits the version into numbers. It was already checked to be three of them, so all three
    // fields are filled.
    std::sscanf (version.c_str(), "%d.%d.%d", &major, &minor, &patch);

    EXPECT_TRUE (contains (ttl, "\t\tdoap:revision \"" + version + "\" ;\n"));
    // With version 1.4.2, for example, minorVersion must be 2·(1000·1 + 4) = 2008 and microVersion
    // 2.
    EXPECT_TRUE (contains (ttl, "\tlv2:minorVersion " + std::to_string (2 * (1000 * major + minor)) + " ;\n"
                                "\tlv2:microVersion " + std::to_string (patch) + " ;\n"));

    // The app, the renderer and their manual pages.
    EXPECT_EQ (run (quoted (unpacked.getChildFile ("usr/bin/quiltape")) + " --version").output, "quiltape " + version + "\n");
    // Each program must print its own name and the version, and nothing more.
    EXPECT_EQ (run (quoted (unpacked.getChildFile ("usr/bin/quiltape-render")) + " --version").output, "quiltape-render " + version + "\n");

    // zcat gives the raw roff source of each page, whose title line carries "QuilTape <version>"
    // in quotes.
    for (const auto* page : { "quiltape.1.gz", "quiltape-render.1.gz" })
        EXPECT_TRUE (contains (run ("zcat " + quoted (unpacked.getChildFile ("usr/share/man/man1").getChildFile (page))).output,
                               "\"QuilTape " + version + "\"")) << page;
}

//==============================================================================
// Reproducible, as Debian's norm asks: nothing in the package depends on where
// or when it was built. (Two builds in two folders compare equal byte for
// byte; that takes two whole builds, so it is checked by hand, see the README.)
TEST_F (Package, NoFileHoldsTheBuildFolderAndEveryFileHasTheReleasesTime)
{
    for (const auto* place : { QUILTAPE_SOURCE_FOLDER, QUILTAPE_BUILD_FOLDER })
    {
        // -F takes the path as fixed text, and --binary-files=text searches inside binaries too,
        // so a path embedded in a .so is found. -l prints only matching file names, so empty
        // output means there are none.
        const auto found = run ("grep -rl --binary-files=text -F " + quoted (juce::File (place)) + " " + quoted (unpacked));
        EXPECT_EQ (found.output, "") << "files that hold " << place;
    }

    const std::time_t epoch = QUILTAPE_SOURCE_DATE_EPOCH;
    char releaseTime[32] {};
    // Formats the release time in UTC the way tar's --full-time prints it. Epoch 0, for example,
    // gives "1970-01-01 00:00:00". TZ=UTC below makes tar print in the same zone.
    std::strftime (releaseTime, sizeof (releaseTime), "%Y-%m-%d %H:%M:%S", std::gmtime (&epoch));

    // Both archives inside the .deb: the installed files and the control files.
    for (const auto* part : { "--fsys-tarfile", "--ctrl-tarfile" })
    {
        const auto listing = run ("dpkg-deb " + std::string (part) + " " + quoted (deb)
                                  + " | TZ=UTC tar --list --verbose --full-time --numeric-owner");
        ASSERT_EQ (listing.exitCode, 0) << listing.output;

        std::istringstream lines (listing.output);
        int numEntries = 0;

        for (std::string line; std::getline (lines, line); ++numEntries)
        {
            // With --numeric-owner, " 0/0 " means user 0 and group 0 own the entry.
            EXPECT_TRUE (contains (line, " 0/0 ")) << line;
            EXPECT_TRUE (contains (line, std::string (" ") + releaseTime + " ")) << line;
        }

        // An empty listing would pass the loop without checking anything, so more than one entry
        // is required.
        EXPECT_GT (numEntries, 1) << part;
    }
}
