/*
 * Hosts an LV2 plug-in through lilv. Lv2World loads one bundle and keeps the URI-to-URID table
 * that it offers to plug-ins as the map and unmap features; Lv2Instance instantiates a plug-in
 * from that world, wires its ports to buffers it owns, and runs blocks. Changes queued with
 * setParameter reach the plug-in as patch:Set events on its atom input at the next process call,
 * and patch:Set floats it sends back are collected into reported. State is saved to and restored
 * from Turtle text, and presets are found and applied through the same world, which each instance
 * holds by reference and so must outlive it.
 */
#include "Lv2TestHost.h"

#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/patch/patch.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

std::string lv2BundleUnderTest()
{
    // Once the variable is set, its value wins over the bundle path compiled in.
    if (const auto* path = std::getenv ("QUILTAPE_LV2_BUNDLE"))
        return path;

    return QUILTAPE_TEST_LV2_BUNDLE;
}

namespace
{
    /** Owns a LilvNode. */
    struct Node
    {
        explicit Node (LilvNode* n) : node (n) {}
        ~Node()                               { lilv_node_free (node); }
        operator const LilvNode*() const      { return node; }

        LilvNode* node;

        // Copying is deleted so that no two Nodes free the same lilv node.
        Node (const Node&) = delete;
        Node& operator= (const Node&) = delete;
    };

    // Each atom buffer holds this many bytes as a vector of uint64_t, 2048 elements, which keeps
    // the atom headers 8-byte aligned.
    constexpr size_t atomBufferBytes = 16384;
}

//==============================================================================
Lv2World::Lv2World (const std::string& bundlePath)
    : world (lilv_world_new())
{
    // Each feature's handle is this object's address, and the capture-free lambdas forward to map
    // and unmap, so the world must stay at one address while plug-ins hold these features.
    mapFeatureData = { this, [] (LV2_URID_Map_Handle handle, const char* uri)
                       {
                           return static_cast<Lv2World*> (handle)->map (uri);
                       } };
    unmapFeatureData = { this, [] (LV2_URID_Unmap_Handle handle, LV2_URID urid)
                         {
                             return static_cast<Lv2World*> (handle)->unmap (urid);
                         } };

    // A bundle's URI ends with a slash.
    const Node bundle (lilv_new_file_uri (world, nullptr, (bundlePath + "/").c_str()));
    lilv_world_load_bundle (world, bundle);
}

Lv2World::~Lv2World()
{
    lilv_world_free (world);
}

const LilvPlugin* Lv2World::findPlugin (const std::string& uri) const
{
    const Node node (lilv_new_uri (world, uri.c_str()));
    // Only plug-ins the world has loaded are searched, and an unknown URI gives nullptr.
    return lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), node);
}

std::map<std::string, std::string> Lv2World::findPresets (const std::string& pluginUri) const
{
    std::map<std::string, std::string> presets;
    const Node presetClass (lilv_new_uri (world, LV2_PRESETS__Preset));
    const Node label (lilv_new_uri (world, LILV_NS_RDFS "label"));

    if (const auto* plugin = findPlugin (pluginUri))
    {
        // Every preset related to the plug-in is loaded before its label is looked up. Presets
        // without a label are left out, a later preset replaces an earlier one with the same
        // label, and an unknown plug-in gives an empty map.
        auto* related = lilv_plugin_get_related (plugin, presetClass);

        LILV_FOREACH (nodes, i, related)
        {
            const auto* preset = lilv_nodes_get (related, i);
            lilv_world_load_resource (world, preset);

            if (auto* labels = lilv_world_find_nodes (world, preset, label, nullptr))
            {
                if (lilv_nodes_size (labels) > 0)
                    presets[lilv_node_as_string (lilv_nodes_get_first (labels))] = lilv_node_as_uri (preset);

                lilv_nodes_free (labels);
            }
        }

        lilv_nodes_free (related);
    }

    return presets;
}

LV2_URID Lv2World::map (const std::string& uri)
{
    // A URID is a position in uris plus one, so 0 is never handed out, and a known URI keeps its
    // URID: mapping A, B, then A again gives 1, 2, 1. The search is linear.
    const auto found = std::find (uris.begin(), uris.end(), uri);

    if (found != uris.end())
        return static_cast<LV2_URID> (found - uris.begin()) + 1;

    uris.push_back (uri);
    return static_cast<LV2_URID> (uris.size());
}

const char* Lv2World::unmap (LV2_URID urid) const
{
    // Both 0 and any URID never handed out give nullptr.
    return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
}

//==============================================================================
Lv2Instance::Lv2Instance (Lv2World& w, const std::string& pluginUri, double sampleRate, int maxBlock)
    : world (w), plugin (w.findPlugin (pluginUri)), uri (pluginUri), maxBlockSize (maxBlock)
{
    if (plugin == nullptr)
        throw std::runtime_error ("no LV2 plug-in " + pluginUri);

    // What a host offers: URIDs, the block length bounds, and the options.
    optionValues = { maxBlockSize, 1 };
    const auto intType = world.map (LV2_ATOM__Int);
    // Two int options point into optionValues: the maximum block length and a minimum of 1. The
    // all-zero entry ends the list.
    options = {
        { LV2_OPTIONS_INSTANCE, 0, world.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType, &optionValues[0] },
        { LV2_OPTIONS_INSTANCE, 0, world.map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), intType, &optionValues[1] },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };

    // Each LV2_Feature sits in its own unique_ptr, so its address stays fixed as features grows.
    // boundedBlockLength carries no data; it only promises blocks within the bounds given in the
    // options.
    for (const auto& [featureUri, data] : { std::pair<const char*, void*> { LV2_URID__map, world.getMap() },
                                            { LV2_URID__unmap, world.getUnmap() },
                                            { LV2_OPTIONS__options, options.data() },
                                            { LV2_BUF_SIZE__boundedBlockLength, nullptr } })
        features.push_back (std::make_unique<LV2_Feature> (LV2_Feature { featureUri, data }));

    for (const auto& feature : features)
        featureList.push_back (feature.get());

    // The feature list, which lilv's state calls also receive, must end with a null pointer.
    featureList.push_back (nullptr);

    instance = lilv_plugin_instantiate (plugin, sampleRate, featureList.data());

    if (instance == nullptr)
        throw std::runtime_error ("the plug-in refused to instantiate");

    // Ports by class: audio, atom and control, in index order.
    const Node audioPort (lilv_new_uri (world.get(), LV2_CORE__AudioPort));
    const Node atomPort (lilv_new_uri (world.get(), LV2_ATOM__AtomPort));
    const Node inputPort (lilv_new_uri (world.get(), LV2_CORE__InputPort));

    // Every buffer the plug-in writes through is sized before any port is connected, so the
    // addresses taken below stay fixed.
    numPorts = lilv_plugin_get_num_ports (plugin);
    controlPortValues.assign (numPorts, 0.0f);
    controlInBuffer.assign (atomBufferBytes / sizeof (uint64_t), 0);
    controlOutBuffer.assign (atomBufferBytes / sizeof (uint64_t), 0);

    std::vector<float> defaults (numPorts);
    // lilv writes NaN for a port without a default, and that becomes 0 below.
    lilv_plugin_get_port_ranges_float (plugin, nullptr, nullptr, defaults.data());

    for (uint32_t index = 0; index < numPorts; ++index)
    {
        const auto* port = lilv_plugin_get_port_by_index (plugin, index);
        const bool isInput = lilv_port_is_a (plugin, port, inputPort);

        // Audio ports are listed per direction in index order, so the first audio input port is
        // channel 0 of process. For atom ports, a later port of the same direction replaces an
        // earlier one. Every other port is treated as a control port that starts at its default.
        if (lilv_port_is_a (plugin, port, audioPort))
        {
            (isInput ? audioIns : audioOuts).push_back (index);
        }
        else if (lilv_port_is_a (plugin, port, atomPort))
        {
            (isInput ? controlIn : controlOut) = index;
            lilv_instance_connect_port (instance, index, isInput ? controlInBuffer.data() : controlOutBuffer.data());
        }
        else
        {
            controlPortValues[index] = std::isnan (defaults[index]) ? 0.0f : defaults[index];
            lilv_instance_connect_port (instance, index, &controlPortValues[index]);
        }
    }

    lilv_instance_activate (instance);
}

Lv2Instance::~Lv2Instance()
{
    lilv_instance_deactivate (instance);
    lilv_instance_free (instance);
}

void Lv2Instance::setParameter (const std::string& id, float value)
{
    pendingChanges.emplace_back (id, value);
}

AudioChannels Lv2Instance::process (const AudioChannels& input)
{
    // The first channel's length sets the block. The input must have one channel per audio input
    // port and at most maxBlockSize samples, or this throws before anything is sent.
    const auto numSamples = input.empty() ? size_t (0) : input[0].size();

    if (input.size() != audioIns.size() || numSamples > static_cast<size_t> (maxBlockSize))
        throw std::runtime_error ("a block that does not fit the plug-in's inputs");

    // The control input: every pending patch:Set, at the block's first frame.
    LV2_Atom_Forge forge;
    lv2_atom_forge_init (&forge, world.getMap());
    // The control input is rebuilt from empty on every call and holds at most atomBufferBytes.
    lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (controlInBuffer.data()), atomBufferBytes);

    LV2_Atom_Forge_Frame sequence;
    // Unit 0 means that event times are given in frames.
    lv2_atom_forge_sequence_head (&forge, &sequence, 0);

    for (const auto& [id, value] : pendingChanges)
    {
        LV2_Atom_Forge_Frame object;
        // Each change becomes an event at frame 0: a patch:Set whose property is the plug-in URI,
        // a colon and the ID, and whose value is the float. For plug-in urn:example:echo and ID
        // gain, the property is urn:example:echo:gain.
        lv2_atom_forge_frame_time (&forge, 0);
        lv2_atom_forge_object (&forge, &object, 0, world.map (LV2_PATCH__Set));
        lv2_atom_forge_key (&forge, world.map (LV2_PATCH__property));
        lv2_atom_forge_urid (&forge, world.map (uri + ":" + id));
        lv2_atom_forge_key (&forge, world.map (LV2_PATCH__value));
        lv2_atom_forge_float (&forge, value);
        lv2_atom_forge_pop (&forge, &object);
    }

    // Popping the frame closes the sequence so that its size counts every event; clearing the
    // queue then sends each change only once.
    lv2_atom_forge_pop (&forge, &sequence);
    pendingChanges.clear();

    // The control output: an empty chunk of the buffer's capacity for the plug-in to fill.
    auto* out = reinterpret_cast<LV2_Atom*> (controlOutBuffer.data());
    // The plug-in overwrites this header with its own sequence, so the capacity is set again
    // before every run.
    out->size = static_cast<uint32_t> (atomBufferBytes - sizeof (LV2_Atom));
    out->type = world.map (LV2_ATOM__Chunk);

    // The input is copied so the plug-in cannot alter the caller's samples. The audio ports are
    // reconnected each block because these vectors are new on every call.
    AudioChannels inputCopy (input);
    AudioChannels output (audioOuts.size(), std::vector<float> (numSamples));

    for (size_t channel = 0; channel < audioIns.size(); ++channel)
        lilv_instance_connect_port (instance, audioIns[channel], inputCopy[channel].data());

    for (size_t channel = 0; channel < audioOuts.size(); ++channel)
        lilv_instance_connect_port (instance, audioOuts[channel], output[channel].data());

    lilv_instance_run (instance, static_cast<uint32_t> (numSamples));
    // The control output is read straight after the run, before the next call rebuilds the
    // buffers.
    readControlOutput();

    const Node latencyDesignation (lilv_new_uri (world.get(), LV2_CORE__latency));
    const Node outputPort (lilv_new_uri (world.get(), LV2_CORE__OutputPort));

    // The latency is whatever the plug-in wrote into its designated latency output port; without
    // such a port, latency keeps its previous value.
    if (const auto* port = lilv_plugin_get_port_by_designation (plugin, outputPort, latencyDesignation))
        latency = controlPortValues[lilv_port_get_index (plugin, port)];

    return output;
}

void Lv2Instance::readControlOutput()
{
    const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*> (controlOutBuffer.data());
    const auto patchSet = world.map (LV2_PATCH__Set);
    const auto floatType = world.map (LV2_ATOM__Float);
    const auto prefix = uri + ":";

    LV2_ATOM_SEQUENCE_FOREACH (sequence, event)
    {
        const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);

        // Only patch:Set objects count, and every other event is skipped.
        if (event->body.type != world.map (LV2_ATOM__Object) || object->body.otype != patchSet)
            continue;

        const LV2_Atom* property = nullptr;
        const LV2_Atom* value = nullptr;
        lv2_atom_object_get (object, world.map (LV2_PATCH__property), &property,
                                     world.map (LV2_PATCH__value), &value, 0);

        // A Set without a property or a value, or whose value is not a float, is skipped.
        if (property == nullptr || value == nullptr || value->type != floatType)
            continue;

        const std::string name = world.unmap (reinterpret_cast<const LV2_Atom_URID*> (property)->body);

        // Only this plug-in's properties are kept, stored under their ID: urn:example:echo:gain
        // becomes reported["gain"]. A later report replaces an earlier one.
        if (name.rfind (prefix, 0) == 0)
            reported[name.substr (prefix.size())] = reinterpret_cast<const LV2_Atom_Float*> (value)->body;
    }
}

//==============================================================================
std::string Lv2Instance::saveState()
{
    // The port-value callback returns nullptr for every port, so no port values are saved, only
    // what the plug-in stores through its state interface. No directories are given.
    auto* state = lilv_state_new_from_instance (plugin, instance, world.getMap(),
                                                nullptr, nullptr, nullptr, nullptr,
                                                [] (const char*, void*, uint32_t*, uint32_t*) -> const void* { return nullptr; },
                                                nullptr, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, featureList.data());

    if (state == nullptr)
        throw std::runtime_error ("lilv could not save the state");

    // The state is written as Turtle with a fixed subject and no base URI. The lilv state is freed
    // before the text is checked, so it is freed on both paths.
    auto* text = lilv_state_to_string (world.get(), world.getMap(), world.getUnmap(), state,
                                       "urn:quiltape-test:saved-state", nullptr);
    lilv_state_free (state);

    if (text == nullptr)
        throw std::runtime_error ("lilv could not write the state as text");

    // The text is copied into a std::string before lilv's own buffer is freed.
    std::string turtle (text);
    lilv_free (text);
    return turtle;
}

void Lv2Instance::applyPreset (const std::string& presetUri)
{
    const Node preset (lilv_new_uri (world.get(), presetUri.c_str()));
    // The preset is read from what the world holds as data about that URI.
    auto* state = lilv_state_new_from_world (world.get(), world.getMap(), preset);

    if (state == nullptr)
        throw std::runtime_error ("lilv could not read the preset " + presetUri);

    // No port-value setter is given, so port values in the preset are not applied; only the
    // plug-in's state is restored.
    lilv_state_restore (state, instance, nullptr, nullptr, 0, featureList.data());
    lilv_state_free (state);
}

void Lv2Instance::restoreState (const std::string& turtle)
{
    // Reads Turtle in the form that saveState writes; text that lilv cannot parse gives nullptr,
    // and this throws.
    auto* state = lilv_state_new_from_string (world.get(), world.getMap(), turtle.c_str());

    if (state == nullptr)
        throw std::runtime_error ("lilv could not read the state");

    lilv_state_restore (state, instance, nullptr, nullptr, 0, featureList.data());
    lilv_state_free (state);
}
