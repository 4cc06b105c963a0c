#pragma once

#include <clap/clap.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

/*  A small CLAP host for tests. It reaches the plug-in only through the CLAP
    interfaces, as Bitwig Studio or REAPER do, in the same three layers as the
    VST3 test host:

    - ClapTestHost opens the library, initialises its entry and hands out the
      plug-in factory;
    - ClapPlugin creates and initialises one instance, answers its calls to the
      host (timers, file descriptors, main-thread callbacks, the thread check,
      parameter, latency, state and GUI notices) and reaches its extensions;
    - ClapProcessing activates an instance at one sample rate and runs blocks.

    Everything is called from the thread that made the objects, the host's main
    thread; the audio thread is the same thread, flagged as such while process
    runs. serve() is the host's event loop. A failed step throws std::runtime_error.
*/

/** The plug-in under test: $QUILTAPE_CLAP_PLUGIN when set, else the one in the build tree. */
std::string clapPluginUnderTest();

//==============================================================================
class ClapTestHost
{
public:
    explicit ClapTestHost (const std::string& path);
    ~ClapTestHost();

    const clap_plugin_factory& getFactory() const   { return *factory; }
    const clap_plugin_entry& getEntry() const        { return *entry; }

    /** The factory's plug-ins' descriptors. */
    std::vector<const clap_plugin_descriptor*> getDescriptors() const;

private:
    void* library = nullptr;
    const clap_plugin_entry* entry = nullptr;
    const clap_plugin_factory* factory = nullptr;

    ClapTestHost (const ClapTestHost&) = delete;
    ClapTestHost& operator= (const ClapTestHost&) = delete;
};

//==============================================================================
/** A parameter's new value, in the plug-in's own units, from the block's first sample on. */
struct ClapParameterChange
{
    clap_id id;
    double value;
};

class ClapPlugin
{
public:
    /** Creates and initialises the factory's first plug-in. */
    explicit ClapPlugin (ClapTestHost&);
    ~ClapPlugin();

    const clap_plugin& get() const   { return *plugin; }

    /** One of the plug-in's extensions, or nullptr. */
    template <typename Extension>
    const Extension* extension (const char* id) const
    {
        return static_cast<const Extension*> (plugin->get_extension (plugin, id));
    }

    std::vector<clap_param_info> getParameters() const;
    clap_id findParameter (const std::string& name) const;
    double getValue (clap_id) const;
    std::string valueToText (clap_id, double value) const;

    /** Sends parameter changes while not processing, as a host does between blocks. */
    void flush (const std::vector<ClapParameterChange>&);

    std::vector<char> saveState() const;
    void loadState (const std::vector<char>&);

    /** The host's event loop: timers, file descriptors and requested main-thread callbacks. */
    void serve (std::chrono::milliseconds);

    /** What the plug-in told the host: counts of its notices. */
    int numParameterRescans = 0, numLatencyChanges = 0, numRestartRequests = 0, numStateChanges = 0;
    uint32_t requestedWidth = 0, requestedHeight = 0;

    /** Whether a timer or file descriptor is registered. */
    size_t numRegisteredHandlers() const   { return timers.size() + fds.size(); }

    /** Set while the plug-in's process call runs, for the thread check. */
    bool inAudioThread = false;

private:
    friend struct ClapHostCallbacks;

    struct Timer { clap_id id; std::chrono::milliseconds period; std::chrono::steady_clock::time_point due; };

    clap_host host {};
    const clap_plugin* plugin = nullptr;
    std::vector<Timer> timers;
    std::vector<int> fds;
    clap_id nextTimerId = 1;
    bool callbackRequested = false;

    ClapPlugin (const ClapPlugin&) = delete;
    ClapPlugin& operator= (const ClapPlugin&) = delete;
};

//==============================================================================
/** Audio of one port: one vector of samples per channel. */
using ClapAudio = std::vector<std::vector<float>>;

/** A plug-in activated at one sample rate and processing, for the life of this object. */
class ClapProcessing
{
public:
    ClapProcessing (ClapPlugin&, double sampleRate, uint32_t maxBlockSize);
    ~ClapProcessing();

    /** Runs one block from the first input port to the first output port, the
        changes arriving as events at the block's first sample. */
    ClapAudio process (const ClapAudio& input, const std::vector<ClapParameterChange>& changes = {});

    /** Called with true just before the plug-in's process call and with false just after it. */
    std::function<void (bool inside)> aroundProcess;

private:
    ClapPlugin& plugin;
    uint32_t maxBlockSize;
    int64_t steadyTime = 0;

    ClapProcessing (const ClapProcessing&) = delete;
    ClapProcessing& operator= (const ClapProcessing&) = delete;
};
