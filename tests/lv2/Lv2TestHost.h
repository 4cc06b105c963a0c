#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

/*  A small LV2 host for tests, on the system's lilv, reaching the plug-in only
    the way an LV2 host does:

    - Lv2World loads one bundle, maps URIs and offers the features a plug-in
      may ask for at instantiation;
    - Lv2Instance is one activated instance at one sample rate: it sends
      parameter values as patch:Set messages on the control atom port, runs
      blocks, reads the latency port and the values the plug-in reports back,
      and saves and restores state through lilv.

    A failed step throws std::runtime_error.
*/

/** The bundle under test: $QUILTAPE_LV2_BUNDLE when set, else the one in the build tree. */
std::string lv2BundleUnderTest();

/** Audio of one bus: one vector of samples per channel. */
using AudioChannels = std::vector<std::vector<float>>;

//==============================================================================
class Lv2World
{
public:
    explicit Lv2World (const std::string& bundlePath);
    ~Lv2World();

    /** The plug-in with this URI, or nullptr. */
    const LilvPlugin* findPlugin (const std::string& uri) const;

    /** The presets that apply to a plug-in, as a host lists them: label to URI. */
    std::map<std::string, std::string> findPresets (const std::string& pluginUri) const;

    LilvWorld* get() const                   { return world; }
    LV2_URID map (const std::string& uri);
    const char* unmap (LV2_URID urid) const;

    LV2_URID_Map* getMap()                   { return &mapFeatureData; }
    LV2_URID_Unmap* getUnmap()               { return &unmapFeatureData; }

private:
    LilvWorld* world = nullptr;
    std::vector<std::string> uris;     // URID n is uris[n - 1]
    LV2_URID_Map mapFeatureData;
    LV2_URID_Unmap unmapFeatureData;

    Lv2World (const Lv2World&) = delete;
    Lv2World& operator= (const Lv2World&) = delete;
};

//==============================================================================
class Lv2Instance
{
public:
    Lv2Instance (Lv2World&, const std::string& pluginUri, double sampleRate, int maxBlockSize);
    ~Lv2Instance();

    /** Sets a parameter, by the last part of its IRI, in its own units; sent
        as a patch:Set at the start of the next block. */
    void setParameter (const std::string& id, float value);

    /** Runs one block of at most the maximum block size and returns the output. */
    AudioChannels process (const AudioChannels& input);

    /** What the latency port said after the last block. */
    float getLatency() const                 { return latency; }

    /** Every parameter value the plug-in has reported on its control output
        port, by the last part of the parameter's IRI: the latest value of each. */
    const std::map<std::string, float>& getReportedValues() const   { return reported; }

    /** The instance's state as a host stores it in a project: lilv's Turtle text. */
    std::string saveState();

    /** Restores a state saved by saveState, as a host reopening a project. */
    void restoreState (const std::string& turtle);

    /** Applies a preset, by its URI, as a host's preset menu does. */
    void applyPreset (const std::string& presetUri);

private:
    void readControlOutput();

    Lv2World& world;
    const LilvPlugin* plugin;
    LilvInstance* instance = nullptr;
    std::string uri;
    int maxBlockSize;

    std::vector<std::unique_ptr<LV2_Feature>> features;
    std::vector<const LV2_Feature*> featureList;
    std::vector<int32_t> optionValues;
    std::vector<LV2_Options_Option> options;

    uint32_t numPorts = 0;
    std::vector<uint32_t> audioIns, audioOuts;
    uint32_t controlIn = 0, controlOut = 0;
    std::vector<float> controlPortValues;
    std::vector<uint64_t> controlInBuffer, controlOutBuffer;   // 64-bit aligned atom sequences
    std::vector<std::pair<std::string, float>> pendingChanges;
    float latency = -1.0f;
    std::map<std::string, float> reported;

    Lv2Instance (const Lv2Instance&) = delete;
    Lv2Instance& operator= (const Lv2Instance&) = delete;
};
