/*
 * Wraps one VST3 plug-in instance loaded through JUCE's VST3 hosting and drives it by the
 * plug-in's own string parameter IDs. load creates the instance and then runs findParameters,
 * which pairs each numeric host parameter with a PARAM entry of the plug-in's saved state by
 * recomputing the numeric ID from the string one; a plug-in with no such pair is refused.
 * setParameter works from that list, and describeSettings and findParameters both unwrap the state
 * through readPluginState. prepare is called before process, and it releases the instance first,
 * so it can be called again for each run.
 */
#include "HostedPlugin.h"

#include <charconv>
#include <cmath>

namespace
{
    /** The shortest text that reads back as exactly this float: 6, 0.25, 5.9999995. */
    juce::String formatExactly (float value)
    {
        // Without a precision, std::to_chars writes the shortest text that reads back exactly. 32
        // characters hold any float, and the output has no terminator, so its length comes from
        // result.ptr.
        char text[32];
        const auto result = std::to_chars (std::begin (text), std::end (text), value);
        return juce::String (text, (size_t) (result.ptr - text));
    }

    /** A whole-string number; unlike String::getDoubleValue, "6x" and "" are not numbers. */
    std::optional<double> parseNumber (const juce::String& text)
    {
        const auto trimmed = text.trim().toStdString();
        char* end = nullptr;
        // strtod leaves end at the first character it did not read, so "6x" stops at 'x' and is
        // rejected. Empty text, infinities and NaN are rejected too.
        const auto value = std::strtod (trimmed.c_str(), &end);

        if (trimmed.empty() || *end != 0 || ! std::isfinite (value))
            return {};

        return value;
    }

    // Choice parameters have a handful of steps; anything finer is a continuous range.
    constexpr int maximumChoices = 128;
}

//==============================================================================
std::unique_ptr<HostedPlugin> HostedPlugin::load (const juce::File& bundle, double sampleRate,
                                                  int blockSize, juce::String& error)
{
    if (! bundle.exists())
    {
        error = "no plug-in at " + bundle.getFullPathName();
        return {};
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.getFullPathName());

    if (types.isEmpty())
    {
        error = bundle.getFullPathName() + " is not a VST3 plug-in bundle";
        return {};
    }

    // Only the first type found in the bundle is used.
    auto instance = format.createInstanceFromDescription (*types.getFirst(), sampleRate, blockSize, error);

    if (instance == nullptr)
    {
        // createInstanceFromDescription may leave its own reason in error, which is kept after the
        // path.
        error = "cannot load " + bundle.getFullPathName() + (error.isNotEmpty() ? ": " + error : juce::String());
        return {};
    }

    // The constructor is private, so load uses new rather than std::make_unique. If no parameter
    // can be matched, the new object is destroyed again and null is returned with error filled in.
    std::unique_ptr<HostedPlugin> plugin (new HostedPlugin (std::move (instance), *types.getFirst(), bundle));

    if (! plugin->findParameters (error))
        return {};

    return plugin;
}

HostedPlugin::HostedPlugin (std::unique_ptr<juce::AudioPluginInstance> instanceToUse,
                            const juce::PluginDescription& descriptionToUse,
                            const juce::File& bundleToUse)
    : instance (std::move (instanceToUse)),
      description (descriptionToUse),
      bundle (bundleToUse)
{
}

HostedPlugin::~HostedPlugin()
{
    // Runs in the destructor body, so the plug-in releases its resources while instance still
    // exists.
    instance->releaseResources();
}

juce::String HostedPlugin::getName() const      { return description.name; }
juce::String HostedPlugin::getVersion() const   { return description.version; }

//==============================================================================
std::unique_ptr<juce::XmlElement> HostedPlugin::readPluginState()
{
    // JUCE's VST3 host wraps the component's state, base64-encoded, in XML of its
    // own; inside is the plug-in's own state as the plug-in wrote it.
    juce::MemoryBlock hostState;
    instance->getStateInformation (hostState);

    const auto hostXml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    // Each step yields null on failure: state not in JUCE's binary XML form, no IComponent child,
    // or text that is not valid base64.
    const auto* componentXml = hostXml != nullptr ? hostXml->getChildByName ("IComponent") : nullptr;
    juce::MemoryBlock componentState;

    if (componentXml == nullptr || ! componentState.fromBase64Encoding (componentXml->getAllSubText()))
        return {};

    return juce::AudioProcessor::getXmlFromBinary (componentState.getData(), (int) componentState.getSize());
}

bool HostedPlugin::findParameters (juce::String& error)
{
    // A VST3 host sees only numeric parameter IDs, which JUCE plug-ins derive from
    // their own string IDs. The string IDs are in the plug-in's saved state.
    const auto state = readPluginState();
    const auto notAddressable = bundle.getFullPathName() + " is not a plug-in whose parameters this tool can address by ID";

    if (state == nullptr)
    {
        error = notAddressable;
        return false;
    }

    for (auto* hosted : instance->getParameters())
    {
        // Only parameters that carry a host-side ID string can be matched; any others are left out
        // of the list.
        const auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (hosted);

        if (withId == nullptr)
            continue;

        // The ID string is parsed as a decimal integer and narrowed to 32 bits to compare with the
        // converted IDs.
        const auto vstId = (juce::uint32) withId->getParameterID().getLargeIntValue();

        for (const auto* child : state->getChildWithTagNameIterator ("PARAM"))
        {
            const auto id = child->getStringAttribute ("id");

            // The string ID is converted both ways that the function's flag allows, and a match
            // with either counts. The first matching PARAM wins, through the break below.
            if (juce::VST3ClientExtensions::convertJuceParameterId (id, true) != vstId
                && juce::VST3ClientExtensions::convertJuceParameterId (id, false) != vstId)
                continue;

            Parameter parameter;
            parameter.id = id;
            parameter.hosted = hosted;
            parameter.defaultText = hosted->getText (hosted->getDefaultValue(), 64);

            if (hosted->isDiscrete() && hosted->getNumSteps() <= maximumChoices)
            {
                // Choice texts are read at evenly spaced normalised values: with 3 steps, lastStep
                // is 2, giving 0, 0.5 and 1. The jmax keeps a one-step parameter from dividing by
                // zero.
                const auto lastStep = (float) juce::jmax (1, hosted->getNumSteps() - 1);

                for (int step = 0; step < hosted->getNumSteps(); ++step)
                    parameter.choices.add (hosted->getText ((float) step / lastStep, 64));
            }
            else
            {
                parameter.minimumText = hosted->getText (0.0f, 64);
                parameter.maximumText = hosted->getText (1.0f, 64);
                // The bounds come from the plug-in's own texts at 0 and 1; text that is not a bare
                // number falls back to 0 or 1.
                parameter.minimum = parseNumber (parameter.minimumText).value_or (0.0);
                parameter.maximum = parseNumber (parameter.maximumText).value_or (1.0);
            }

            parameters.push_back (parameter);
            break;
        }
    }

    // An empty list means that no parameter could be addressed, so load fails.
    if (parameters.empty())
    {
        error = notAddressable;
        return false;
    }

    return true;
}

juce::StringArray HostedPlugin::getParameterIds() const
{
    juce::StringArray ids;

    for (const auto& parameter : parameters)
        ids.add (parameter.id);

    return ids;
}

// A linear search with an exact, case-sensitive comparison of IDs.
const HostedPlugin::Parameter* HostedPlugin::findParameter (const juce::String& id) const
{
    for (const auto& parameter : parameters)
        if (parameter.id == id)
            return &parameter;

    return nullptr;
}

juce::Result HostedPlugin::setParameter (const juce::String& id, const juce::String& valueText)
{
    const auto* parameter = findParameter (id);

    if (parameter == nullptr)
        return juce::Result::fail ("unknown parameter " + id.quoted() + "; the parameters are "
                                   + getParameterIds().joinIntoString (", "));

    juce::String textForPlugin;

    if (! parameter->choices.isEmpty())
    {
        // A choice text matches ignoring case and surrounding spaces. Only when that fails is a
        // bare digit string taken as an index: "1" picks the second choice, while an index at or
        // past the count fails.
        auto index = parameter->choices.indexOf (valueText.trim(), true);

        if (index < 0 && valueText.trim().containsOnly ("0123456789") && valueText.trim().isNotEmpty())
            if (const auto number = valueText.getIntValue(); number < parameter->choices.size())
                index = number;

        if (index < 0)
        {
            juce::StringArray choices;

            for (const auto& choice : parameter->choices)
                choices.add (choice.quoted());

            return juce::Result::fail (id + ": no choice " + valueText.quoted() + "; the choices are "
                                       + choices.joinIntoString (", ") + " (or their indices 0 to "
                                       + juce::String (parameter->choices.size() - 1) + ")");
        }

        textForPlugin = parameter->choices[index];
    }
    else
    {
        const auto value = parseNumber (valueText);

        if (! value.has_value())
            return juce::Result::fail (id + ": " + valueText.quoted() + " is not a number");

        // The check is inclusive and in the plug-in's units: for a range from -12 to 12, "12"
        // passes and "12.5" fails.
        if (*value < parameter->minimum || *value > parameter->maximum)
            return juce::Result::fail (id + ": " + valueText.trim() + " is out of range; " + id + " goes from "
                                       + parameter->minimumText + " to " + parameter->maximumText);

        textForPlugin = valueText.trim();
    }

    // The plug-in's own parameter object turns its text into the normalised value.
    parameter->hosted->setValueNotifyingHost (parameter->hosted->getValueForText (textForPlugin));
    return juce::Result::ok();
}

juce::Result HostedPlugin::loadPreset (const juce::File& presetFile)
{
    juce::MemoryBlock data;

    if (! presetFile.loadFileAsData (data))
        return juce::Result::fail ("cannot read " + presetFile.getFullPathName());

    // JUCE's VST3 host restores a preset file through the SDK's own reader,
    // which checks that it is for this plug-in's class.
    struct PresetLoader final : juce::ExtensionsVisitor
    {
        explicit PresetLoader (const juce::MemoryBlock& presetData) : preset (presetData) {}
        // loaded stays false unless this visit happens and the VST3 client's setPreset accepts the
        // data.
        void visitVST3Client (const VST3Client& client) override   { loaded = client.setPreset (preset); }

        const juce::MemoryBlock& preset;
        bool loaded = false;
    };

    // The plug-in tells the host about its new values from the message loop,
    // after the restore has returned (a host may hold a lock around it): this
    // tool runs the loop until the host's view of the parameters has caught up.
    struct ChangeWatcher final : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override   { changed = true; }

        bool changed = false;
    };

    ChangeWatcher watcher;
    instance->addListener (&watcher);

    PresetLoader loader (data);
    instance->getExtensions (loader);

    // Runs the message loop in 5 ms slices for at most about 2 s, and only when the preset was
    // accepted. If no change arrives in time, the preset still counts as loaded.
    for (const auto giveUpAt = juce::Time::getMillisecondCounter() + 2000;
         loader.loaded && ! watcher.changed && juce::Time::getMillisecondCounter() < giveUpAt;)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    // The watcher is a local, so it must be unregistered before this method returns.
    instance->removeListener (&watcher);

    if (! loader.loaded)
        return juce::Result::fail (presetFile.getFullPathName() + " is not a preset of " + getName());

    return juce::Result::ok();
}

juce::String HostedPlugin::describeSettings()
{
    const auto state = readPluginState();
    juce::StringArray settings;

    for (const auto& parameter : parameters)
    {
        // The state is saved afresh on each call, so the values reflect any preset or set made
        // before it. A parameter absent from the state is skipped.
        const auto* child = state != nullptr ? state->getChildByAttribute ("id", parameter.id) : nullptr;

        if (child == nullptr)
            continue;

        const auto value = child->getDoubleAttribute ("value");

        // A choice's stored value is taken as its index, truncated and clamped to the list, so 1
        // gives choices[1]. Continuous values print shortest-exact, so 6 gives "6".
        if (! parameter.choices.isEmpty())
            settings.add (parameter.id + "=" + parameter.choices[juce::jlimit (0, parameter.choices.size() - 1, (int) value)].quoted());
        else
            settings.add (parameter.id + "=" + formatExactly ((float) value));
    }

    return settings.joinIntoString (" ");
}

//==============================================================================
juce::String HostedPlugin::setChannelCount (int numChannels)
{
    // VST3 has no discrete layouts: try the named ones, the usual one first.
    juce::Array<juce::AudioChannelSet> candidates { juce::AudioChannelSet::canonicalChannelSet (numChannels) };
    // The canonical set may appear again in this list and so be tried twice. Sets of another size
    // and discrete layouts are skipped below.
    candidates.addArray (juce::AudioChannelSet::channelSetsWithNumberOfChannels (numChannels));

    for (const auto& channelSet : candidates)
    {
        if (channelSet.size() != numChannels || channelSet.isDiscreteLayout())
            continue;

        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (channelSet);
        layout.outputBuses.add (channelSet);

        // Input and output get the same set, and the first layout the plug-in accepts wins.
        if (instance->setBusesLayout (layout))
            return channelSet.getDescription();
    }

    return {};
}

int HostedPlugin::getChannelCount() const
{
    // Takes the larger of the two totals, so a plug-in with unequal input and output counts
    // reports the wider one.
    return juce::jmax (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
}

void HostedPlugin::prepare (double sampleRate, int blockSize)
{
    // The host skips prepareToPlay for an active plug-in at the same settings:
    // release first so that every run starts from the plug-in's fresh state.
    instance->releaseResources();
    instance->setNonRealtime (true);
    instance->prepareToPlay (sampleRate, blockSize);
}

int HostedPlugin::getLatencySamples() const
{
    return instance->getLatencySamples();
}

void HostedPlugin::process (juce::AudioBuffer<float>& block)
{
    instance->processBlock (block, midi);
    // The MIDI buffer goes in empty and is cleared after each block, so nothing the plug-in writes
    // into it carries into the next block.
    midi.clear();
}
