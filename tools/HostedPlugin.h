#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

//==============================================================================
/**
    One instance of the plug-in, loaded from its VST3 bundle through JUCE's VST3
    hosting exactly as a DAW would load it.

    Parameters are addressed by the plug-in's own IDs ("drive", "speed") and set
    from values in the plug-in's own units; the plug-in's parameter objects do the
    conversion to the host's normalised values.
*/
class HostedPlugin
{
public:
    /** Loads the bundle. Returns nullptr and fills in `error` when it cannot. */
    static std::unique_ptr<HostedPlugin> load (const juce::File& bundle, double sampleRate,
                                               int blockSize, juce::String& error);

    ~HostedPlugin();

    //==============================================================================
    /** A parameter as the plug-in defines it. */
    struct Parameter
    {
        juce::String id;                        // the plug-in's own ID, e.g. "drive"
        juce::AudioProcessorParameter* hosted = nullptr;
        juce::StringArray choices;              // empty for continuous parameters
        double minimum = 0.0, maximum = 1.0;    // in the plug-in's units
        juce::String minimumText, maximumText, defaultText;
    };

    const std::vector<Parameter>& getParameters() const noexcept   { return parameters; }
    juce::StringArray getParameterIds() const;

    /** Sets a parameter from its ID and a value in the plug-in's units: a number, or
        for a choice parameter one of its choice texts or its index. A failed result
        says what was wrong and what would be valid.
    */
    juce::Result setParameter (const juce::String& id, const juce::String& valueText);

    /** Restores a VST3 preset file (.vstpreset) into the plug-in, as a host's
        preset browser does. Fails for a file that is no preset of this plug-in.
    */
    juce::Result loadPreset (const juce::File& presetFile);

    /** The parameter values as the plug-in itself holds them, read back from its
        saved state, e.g. input=0 drive=6 speed="7.5 ips".
    */
    juce::String describeSettings();

    //==============================================================================
    /** Gives both main buses `numChannels` channels, trying each speaker layout of
        that size that VST3 can express. Returns the layout's name, or an empty
        string when the plug-in accepts none.
    */
    juce::String setChannelCount (int numChannels);

    int getChannelCount() const;

    /** Starts processing from a fresh state: offline mode, the plug-in's prepareToPlay. */
    void prepare (double sampleRate, int blockSize);

    int getLatencySamples() const;

    void process (juce::AudioBuffer<float>& block);

    juce::String getName() const;
    juce::String getVersion() const;
    const juce::File& getBundle() const noexcept                   { return bundle; }

private:
    HostedPlugin (std::unique_ptr<juce::AudioPluginInstance>, const juce::PluginDescription&, const juce::File&);

    bool findParameters (juce::String& error);
    std::unique_ptr<juce::XmlElement> readPluginState();
    const Parameter* findParameter (const juce::String& id) const;

    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::PluginDescription description;
    juce::File bundle;
    std::vector<Parameter> parameters;
    juce::MidiBuffer midi;

    JUCE_DECLARE_NON_COPYABLE (HostedPlugin)
};
