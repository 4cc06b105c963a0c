// The standalone app as a user runs it: its window on the X display, its
// settings in a home folder of its own, and its sound through a JACK server.

#include "DesktopTestSupport.h"
#include "Vst3Render.h"
#include "WindowPixels.h"

#include <jack/jack.h>

#include <atomic>
#include <csignal>

namespace
{
    //==============================================================================
    /** The app's settings file in a home folder: where and how JUCE's
        standalone app keeps them between runs. Written when it goes. */
    std::unique_ptr<juce::PropertiesFile> appSettings (const juce::File& home)
    {
        juce::PropertiesFile::Options options;
        options.applicationName = "QuilTape";
        options.filenameSuffix = ".settings";
        options.millisecondsBeforeSaving = -1;
        return std::make_unique<juce::PropertiesFile> (home.getChildFile (".config/QuilTape.settings"), options);
    }

    /** A saved state that names only these parameters; the others keep their
        defaults when the app reads it. The app itself saves every parameter,
        so what it writes back can be told from this. */
    juce::String stateNaming (const Settings& settings)
    {
        juce::XmlElement state ("P");

        for (const auto& [id, value] : settings)
        {
            auto* parameter = state.createNewChildElement ("PARAM");
            parameter->setAttribute ("id", id);
            parameter->setAttribute ("value", value);
        }

        juce::MemoryBlock data;
        juce::AudioProcessor::copyXmlToBinary (state, data);
        return data.toBase64Encoding();
    }

    /** How many parameters a saved state names. */
    int parametersNamedIn (const juce::String& state)
    {
        juce::MemoryBlock data;
        data.fromBase64Encoding (state);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (data.getData(), static_cast<int> (data.getSize()));
        return xml != nullptr ? xml->getNumChildElements() : 0;
    }

    /** The settings a saved state holds, for the parameters named. */
    Settings settingsIn (const juce::String& state, const Settings& names)
    {
        juce::MemoryBlock data;
        data.fromBase64Encoding (state);

        QuilTapeProcessor processor;
        processor.setStateInformation (data.getData(), static_cast<int> (data.getSize()));

        Settings result;

        for (const auto& [id, value] : names)
            result.emplace_back (id, processor.parameters.getRawParameterValue (id)->load());

        return result;
    }

    /** The editor fills the window's content area, below the title bar and
        any notice; a one-pixel border runs round the window. */
    juce::Rectangle<int> editorArea (juce::Rectangle<int> window)
    {
        return { 1, window.getHeight() - 1 - 360, 620, 360 };
    }

    //==============================================================================
    /** Two JACK clients of the test's own: one plays a signal into the app's
        inputs, the other records its outputs. Each notes the JACK frame time of
        its first cycle, which places every recorded sample against the signal. */
    class PlayerAndRecorder
    {
    public:
        PlayerAndRecorder (const AudioChannels& signalToPlay, size_t recordingCapacity)
            : signal (signalToPlay),
              recording (2, std::vector<float> (recordingCapacity))
        {
            player = jack_client_open ("quiltape-test-player", JackNoStartServer, nullptr);
            recorder = jack_client_open ("quiltape-test-recorder", JackNoStartServer, nullptr);

            if (player == nullptr || recorder == nullptr)
                return;

            for (const auto* name : { "out_1", "out_2" })
                outputs.push_back (jack_port_register (player, name, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));

            for (const auto* name : { "in_1", "in_2" })
                inputs.push_back (jack_port_register (recorder, name, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));

            jack_set_process_callback (player, [] (jack_nframes_t n, void* self) { return static_cast<PlayerAndRecorder*> (self)->play (n); }, this);
            jack_set_process_callback (recorder, [] (jack_nframes_t n, void* self) { return static_cast<PlayerAndRecorder*> (self)->record (n); }, this);
            jack_set_xrun_callback (recorder, [] (void* self) { ++static_cast<PlayerAndRecorder*> (self)->xruns; return 0; }, this);

            jack_activate (player);
            jack_activate (recorder);
        }

        ~PlayerAndRecorder()
        {
            for (auto* client : { player, recorder })
                if (client != nullptr)
                    jack_client_close (client);
        }

        /** Plays into the client's in_1 and in_2 and records its out_1 and out_2. */
        bool connectTo (const std::string& client)
        {
            return player != nullptr && recorder != nullptr
                && jack_connect (player, "quiltape-test-player:out_1", (client + ":in_1").c_str()) == 0
                && jack_connect (player, "quiltape-test-player:out_2", (client + ":in_2").c_str()) == 0
                && jack_connect (recorder, (client + ":out_1").c_str(), "quiltape-test-recorder:in_1") == 0
                && jack_connect (recorder, (client + ":out_2").c_str(), "quiltape-test-recorder:in_2") == 0;
        }

        /** Plays the signal from the next cycle on and waits until its last
            sample has been recorded; false if that takes too long. */
        bool playAndRecord (milliseconds timeout)
        {
            playing = true;

            return waitUntil (timeout, [this]
            {
                const auto start = startFrame.load();
                return start >= 0 && recordedFrames.load() >= start - firstRecordedFrame.load() + (int64_t) signal[0].size();
            });
        }

        /** What came back for each sample of the signal, in step with it. */
        AudioChannels recorded() const
        {
            const auto offset = static_cast<size_t> (startFrame.load() - firstRecordedFrame.load());
            AudioChannels result;

            for (const auto& channel : recording)
                result.emplace_back (channel.begin() + (std::ptrdiff_t) offset,
                                     channel.begin() + (std::ptrdiff_t) (offset + signal[0].size()));

            return result;
        }

        int getXruns() const    { return xruns.load(); }

    private:
        int play (jack_nframes_t numFrames)
        {
            if (playing && startFrame.load() < 0)
                startFrame = jack_last_frame_time (player);

            const auto start = startFrame.load();
            const auto position = start < 0 ? signal[0].size() : static_cast<size_t> (jack_last_frame_time (player) - start);

            for (size_t channel = 0; channel < 2; ++channel)
            {
                auto* out = static_cast<float*> (jack_port_get_buffer (outputs[channel], numFrames));

                for (size_t i = 0; i < numFrames; ++i)
                    out[i] = position + i < signal[channel].size() ? signal[channel][position + i] : 0.0f;
            }

            return 0;
        }

        int record (jack_nframes_t numFrames)
        {
            const auto now = (int64_t) jack_last_frame_time (recorder);

            if (firstRecordedFrame.load() < 0)
                firstRecordedFrame = now;

            const auto offset = static_cast<size_t> (now - firstRecordedFrame.load());

            if (offset + numFrames > recording[0].size())
                return 0;

            for (size_t channel = 0; channel < 2; ++channel)
            {
                const auto* in = static_cast<const float*> (jack_port_get_buffer (inputs[channel], numFrames));
                std::copy (in, in + numFrames, recording[channel].begin() + (std::ptrdiff_t) offset);
            }

            recordedFrames = (int64_t) (offset + numFrames);
            return 0;
        }

        const AudioChannels& signal;
        AudioChannels recording;
        jack_client_t* player = nullptr;
        jack_client_t* recorder = nullptr;
        std::vector<jack_port_t*> outputs, inputs;
        std::atomic<bool> playing { false };
        std::atomic<int64_t> startFrame { -1 }, firstRecordedFrame { -1 }, recordedFrames { 0 };
        std::atomic<int> xruns { 0 };
    };

    bool jackPortExists (const char* name)
    {
        auto* client = jack_client_open ("quiltape-test-probe", JackNoStartServer, nullptr);

        if (client == nullptr)
            return false;

        const bool exists = jack_port_by_name (client, name) != nullptr;
        jack_client_close (client);
        return exists;
    }
    //==============================================================================
    /** The app run in a home folder of its own, on the X display. */
    class StandaloneApp : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            if (! desktop.isOpen())
                GTEST_SKIP() << "no X display";
        }

        /** Starts the app. No JACK server answers to the name it is given
            unless the test started one. */
        std::unique_ptr<Subprocess> startApp()
        {
            const auto* jackServer = std::getenv ("JACK_DEFAULT_SERVER");

            return std::make_unique<Subprocess> (std::vector<std::string> { QUILTAPE_APP },
                                                 std::map<std::string, std::string> {
                                                     { "HOME", home.folder.getFullPathName().toStdString() },
                                                     { "JACK_DEFAULT_SERVER", jackServer != nullptr ? jackServer : "quiltape-test-none" } });
        }

        /** Quitting takes the app at most a few seconds; it ends well and saves
            the plug-in's state and its window's place for the next run. */
        void expectQuitsKeepingItsState (Subprocess& app, const Settings& settings)
        {
            const auto exitCode = app.waitForExit (milliseconds (10000));
            ASSERT_TRUE (exitCode.has_value()) << "still running 10 s after being asked to quit";
            EXPECT_EQ (*exitCode, 0);

            const auto kept = appSettings (home.folder);
            EXPECT_EQ (parametersNamedIn (kept->getValue ("filterState")), 7);
            EXPECT_EQ (settingsIn (kept->getValue ("filterState"), settings), settings);
            EXPECT_TRUE (kept->containsKey ("windowX"));
        }

        const juce::ScopedJuceInitialiser_GUI juce;
        Desktop desktop;
        TemporaryFolder home;
    };
}


//==============================================================================
// Started with a saved state and no sound card, the app shows the editor,
// says that no audio device is open, and quits when its window is closed,
// keeping the state for its next run; Ctrl-C in its terminal quits it as well.
TEST_F (StandaloneApp, ShowsTheEditorWithoutASoundCardAndKeepsItsStateWhenClosed)
{
    const Settings settings { { "drive", 7.5f }, { "speed", 0.0f }, { "hiss", 0.5f }, { "output", -4.0f } };
    appSettings (home.folder)->setValue ("filterState", stateNaming (settings));

    auto app = startApp();
    const auto window = desktop.waitForWindow (*app, "QuilTape", milliseconds (30000));
    ASSERT_NE (window, 0u) << "no window appeared";

    // Machines with a sound card open it. The title may reach the X server
    // a moment after the window does.
    if (! juce::File ("/dev/snd").exists())
    {
        EXPECT_TRUE (waitUntil (milliseconds (5000), [&] { return desktop.titleOf (window) == "QuilTape - no audio device open"; }))
            << desktop.titleOf (window);
    }

    const auto bounds = desktop.screenBoundsOf (window);
    const auto editor = editorArea (bounds);
    EXPECT_EQ (bounds.getWidth(), 622);

    // Painted once its brass corner dots show.
    juce::Image screenshot;
    waitUntil (milliseconds (10000), [&]
    {
        screenshot = desktop.grabScreen (bounds);
        return windowpixels::isNear (screenshot.getPixelAt (editor.getX() + 18, editor.getY() + 18), look::brass2, 1);
    });

    EXPECT_TRUE (windowpixels::writePng (screenshot, juce::File (STANDALONE_WINDOW_PNG)));
    windowpixels::expectPaintedEditor (screenshot.getClippedImage (editor));

    desktop.close (window);
    expectQuitsKeepingItsState (*app, settings);
}

TEST_F (StandaloneApp, QuitsOnCtrlCKeepingItsState)
{
    const Settings settings { { "input", 3.0f }, { "bias", -0.5f }, { "wow", 0.75f } };
    appSettings (home.folder)->setValue ("filterState", stateNaming (settings));

    auto app = startApp();
    ASSERT_NE (desktop.waitForWindow (*app, "QuilTape", milliseconds (30000)), 0u) << "no window appeared";

    app->sendSignal (SIGINT);
    expectQuitsKeepingItsState (*app, settings);
}

// Through JACK, with hiss and wow off so that the tape sounds the same
// whenever the signal starts, the app's outputs carry the input processed
// exactly as the VST3 processes it.
TEST_F (StandaloneApp, PlaysThroughJackAsTheVst3Renders)
{
    JackServer jack (48000, 1024);
    ASSERT_TRUE (jack.isReady()) << "jackd did not start";

    const Settings settings { { "input", -2.0f }, { "drive", 6.0f }, { "bias", 0.3f }, { "speed", 0.0f },
                              { "wow", 0.0f }, { "hiss", 0.0f }, { "output", -1.0f } };

    {
        auto file = appSettings (home.folder);
        auto device = juce::parseXML (R"(<DEVICESETUP deviceType="JACK" audioOutputDeviceName="system"
                                                       audioInputDeviceName="system" audioDeviceRate="48000.0"
                                                       audioDeviceBufferSize="1024" audioDeviceInChans="11"
                                                       audioDeviceOutChans="11"/>)");
        file->setValue ("audioSetup", device.get());
        file->setValue ("shouldMuteInput", false);
        file->setValue ("filterState", stateNaming (settings));
    }

    auto app = startApp();
    const auto window = desktop.waitForWindow (*app, "QuilTape", milliseconds (30000));
    ASSERT_NE (window, 0u) << "no window appeared";
    ASSERT_TRUE (waitUntil (milliseconds (10000), [] { return jackPortExists ("QuilTape:out_2"); }))
        << "the app's JACK ports did not appear";
    EXPECT_EQ (desktop.titleOf (window), "QuilTape");

    const auto signal = makeSignal (2, 48000, 11);
    PlayerAndRecorder loop (signal, 48000 * 30);
    ASSERT_TRUE (loop.connectTo ("QuilTape"));
    ASSERT_TRUE (loop.playAndRecord (milliseconds (20000))) << "the signal did not come back in time";

    const auto played = loop.recorded();
    const auto rendered = renderVst3 (48000.0, signal, settings);

    for (size_t channel = 0; channel < 2; ++channel)
        EXPECT_TRUE (sameBits (played[channel], rendered[channel].data(), rendered[channel].size()))
            << "channel " << channel << ", " << loop.getXruns() << " xruns";

    desktop.close (window);
    EXPECT_EQ (app->waitForExit (milliseconds (10000)), std::optional<int> (0));
}
