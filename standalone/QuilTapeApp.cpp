/*  The standalone app: JUCE's standalone window around the plug-in's editor,
    with its Options menu (audio and MIDI settings, saving and loading a state)
    and its way of remembering the plug-in's state, the audio device and the
    window's place between runs in ~/.config/QuilTape.settings.

    JUCE's own application class says nothing when no audio device opens, as
    on a machine without a sound card; this one says so in the window's title
    until a device is open, and once on the terminal.
*/

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <iostream>

namespace
{
    class QuilTapeApp : public juce::JUCEApplication,
                        private juce::ChangeListener
    {
    public:
        QuilTapeApp()
        {
            // The file and folder JUCE's own standalone app uses.
            juce::PropertiesFile::Options options;
            options.applicationName = JucePlugin_Name;
            options.filenameSuffix = ".settings";
            options.folderName = "~/.config";
            settings.setStorageParameters (options);
        }

        const juce::String getApplicationName() override       { return JucePlugin_Name; }
        const juce::String getApplicationVersion() override    { return JucePlugin_VersionString; }
        bool moreThanOneInstanceAllowed() override             { return true; }

        void initialise (const juce::String& commandLine) override
        {
            if (commandLine.trim() == "--version")
            {
                std::cout << "quiltape " << getApplicationVersion() << "\n";
                quit();
                return;
            }

            if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            {
                std::cerr << "quiltape: no display to show the window on\n";
                setApplicationReturnValue (1);
                quit();
                return;
            }

            window = std::make_unique<juce::StandaloneFilterWindow> (
                getApplicationName(),
                juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                std::make_unique<juce::StandalonePluginHolder> (settings.getUserSettings(), false));

            window->getDeviceManager().addChangeListener (this);
            showDeviceState();
            window->setVisible (true);
        }

        // However the app quits (its window closed, Ctrl-C in its terminal),
        // it keeps the plug-in's state; the window and the plug-in holder add
        // the window's place and the audio device as they go.
        void shutdown() override
        {
            if (window != nullptr)
            {
                window->pluginHolder->savePluginState();
                window->getDeviceManager().removeChangeListener (this);
            }

            window = nullptr;
            settings.saveIfNeeded();
        }

    private:
        void changeListenerCallback (juce::ChangeBroadcaster*) override
        {
            showDeviceState();
        }

        void showDeviceState()
        {
            const bool deviceOpen = window->getDeviceManager().getCurrentAudioDevice() != nullptr;

            window->setName (deviceOpen ? getApplicationName()
                                        : getApplicationName() + " - no audio device open");

            if (! deviceOpen && ! toldTerminal)
                std::cerr << "quiltape: no audio device is open; choose one under Options > Audio/MIDI Settings\n";

            toldTerminal = toldTerminal || ! deviceOpen;
        }

        juce::ApplicationProperties settings;
        std::unique_ptr<juce::StandaloneFilterWindow> window;
        bool toldTerminal = false;
    };
}

START_JUCE_APPLICATION (QuilTapeApp)
