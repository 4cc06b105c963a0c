/*
 * Loads a CLAP plug-in from a shared library, checks its entry point and factory, and creates the
 * factory's first plug-in against a host struct whose callbacks record what the plug-in asks for:
 * restarts, callbacks, parameter rescans, latency and state changes, resize requests, timers and
 * file descriptors. ClapPlugin wraps parameter queries, flushes, and state saving and loading. Its
 * serve method stands in for a host's main loop for a set time, delivering requested callbacks,
 * due timers and readable descriptors. ClapProcessing activates and starts the plug-in on
 * construction and stops and deactivates it on destruction; process runs one block with parameter
 * events at its first sample. A ClapTestHost must outlive every plug-in made from it, since its
 * destructor deinitialises the entry and closes the library.
 */
#include "ClapTestHost.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <dlfcn.h>
#include <poll.h>

namespace
{
    using Clock = std::chrono::steady_clock;

    // Every error is a thrown std::runtime_error carrying its message, so callers need no return
    // checks; [[noreturn]] lets findParameter end on a call to it without a return statement.
    [[noreturn]] void fail (const std::string& what)
    {
        throw std::runtime_error (what);
    }

    /** A list of parameter-value events at a block's first sample. */
    struct InputEvents
    {
        // Each change becomes a parameter-value event at sample 0 whose note, port, channel and
        // key are all -1, so it applies to the whole parameter rather than to one note or channel.
        explicit InputEvents (const std::vector<ClapParameterChange>& changes)
        {
            for (const auto& change : changes)
            {
                clap_event_param_value event {};
                event.header = { sizeof (clap_event_param_value), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
                event.param_id = change.id;
                event.note_id = -1;
                event.port_index = -1;
                event.channel = -1;
                event.key = -1;
                event.value = change.value;
                events.push_back (event);
            }

            // The list's functions are captureless lambdas converted to C function pointers, so
            // they reach the events only through ctx; an InputEvents must therefore stay where it
            // is while its list is in use, since a copy's ctx would still point at the original.
            list.ctx = this;
            list.size = [] (const clap_input_events* l) { return (uint32_t) static_cast<InputEvents*> (l->ctx)->events.size(); };
            list.get = [] (const clap_input_events* l, uint32_t index) -> const clap_event_header*
            {
                auto& all = static_cast<InputEvents*> (l->ctx)->events;
                // An index past the end gives null instead of reading beyond the vector.
                return index < all.size() ? &all[index].header : nullptr;
            };
        }

        std::vector<clap_event_param_value> events;
        clap_input_events list {};
    };

    /** The plug-in's events to the host, taken and dropped. */
    const clap_output_events discardedEvents { nullptr, [] (const clap_output_events*, const clap_event_header*) { return true; } };
}

// A non-empty QUILTAPE_CLAP_PLUGIN environment variable overrides the built-in path, so the tests
// can run against a plug-in at another location.
std::string clapPluginUnderTest()
{
    if (const char* plugin = std::getenv ("QUILTAPE_CLAP_PLUGIN"); plugin != nullptr && *plugin != 0)
        return plugin;

    return QUILTAPE_TEST_CLAP;
}

//==============================================================================
ClapTestHost::ClapTestHost (const std::string& path)
{
    // RTLD_NOW resolves every symbol at load time, so an unresolved symbol fails here instead of
    // partway through a test; RTLD_LOCAL keeps the plug-in's symbols out of the global namespace.
    library = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);

    if (library == nullptr)
        fail ("cannot open " + path + ": " + dlerror());

    entry = static_cast<const clap_plugin_entry*> (dlsym (library, "clap_entry"));

    // The checks short-circuit, so init runs only on a compatible entry. The library is closed
    // before throwing because a destructor never runs for a constructor that throws.
    if (entry == nullptr || ! clap_version_is_compatible (entry->clap_version) || ! entry->init (path.c_str()))
    {
        dlclose (library);
        fail (path + " has no clap_entry that CLAP " + std::to_string (CLAP_VERSION_MAJOR) + " can use, or it failed");
    }

    factory = static_cast<const clap_plugin_factory*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID));

    // By now init has succeeded, so deinit must run before the library is closed.
    if (factory == nullptr)
    {
        entry->deinit();
        dlclose (library);
        fail (path + " offers no plug-in factory");
    }
}

ClapTestHost::~ClapTestHost()
{
    entry->deinit();
    dlclose (library);
}

std::vector<const clap_plugin_descriptor*> ClapTestHost::getDescriptors() const
{
    std::vector<const clap_plugin_descriptor*> descriptors;

    for (uint32_t i = 0; i < factory->get_plugin_count (factory); ++i)
        descriptors.push_back (factory->get_plugin_descriptor (factory, i));

    return descriptors;
}

//==============================================================================
/** The host's side of the plug-in's calls, as C functions on the host struct. */
struct ClapHostCallbacks
{
    // host_data is set to the ClapPlugin in its constructor, which lets each C callback find the
    // object whose counters and lists it updates.
    static ClapPlugin& of (const clap_host* host)   { return *static_cast<ClapPlugin*> (host->host_data); }

    // The extension structs are function-local statics, so the returned pointers stay valid as
    // long as the plug-in runs and are shared by every ClapPlugin. An unknown id gives null, which
    // tells the plug-in that the host lacks that extension.
    static const void* getExtension (const clap_host*, const char* id)
    {
        static const clap_host_timer_support timerSupport { registerTimer, unregisterTimer };
        static const clap_host_posix_fd_support fdSupport { registerFd, modifyFd, unregisterFd };
        static const clap_host_thread_check threadCheck { isMainThread, isAudioThread };
        static const clap_host_params params { rescanParams, clearParams, requestFlush };
        static const clap_host_latency latency { latencyChanged };
        static const clap_host_state state { markDirty };
        static const clap_host_gui gui { resizeHintsChanged, requestResize, requestShow, requestHide, guiClosed };

        if (std::strcmp (id, CLAP_EXT_TIMER_SUPPORT) == 0)    return &timerSupport;
        if (std::strcmp (id, CLAP_EXT_POSIX_FD_SUPPORT) == 0) return &fdSupport;
        if (std::strcmp (id, CLAP_EXT_THREAD_CHECK) == 0)     return &threadCheck;
        if (std::strcmp (id, CLAP_EXT_PARAMS) == 0)           return &params;
        if (std::strcmp (id, CLAP_EXT_LATENCY) == 0)          return &latency;
        if (std::strcmp (id, CLAP_EXT_STATE) == 0)            return &state;
        if (std::strcmp (id, CLAP_EXT_GUI) == 0)              return &gui;
        return nullptr;
    }

    static void requestRestart (const clap_host* host)    { ++of (host).numRestartRequests; }
    static void requestProcess (const clap_host*)         {}
    static void requestCallback (const clap_host* host)   { of (host).callbackRequested = true; }

    // Ids count up from nextTimerId. The first firing is due one period after registration: a 30
    // ms timer registered at time t is first due at t + 30 ms.
    static bool registerTimer (const clap_host* host, uint32_t periodMs, clap_id* id)
    {
        auto& self = of (host);
        *id = self.nextTimerId++;
        self.timers.push_back ({ *id, std::chrono::milliseconds (periodMs), Clock::now() + std::chrono::milliseconds (periodMs) });
        return true;
    }

    static bool unregisterTimer (const clap_host* host, clap_id id)
    {
        auto& timers = of (host).timers;
        // Drops every timer with this id; an unknown id still reports success.
        timers.erase (std::remove_if (timers.begin(), timers.end(), [id] (const auto& t) { return t.id == id; }), timers.end());
        return true;
    }

    // The flags are ignored: serve polls each registered descriptor for input only, and modifyFd
    // changes nothing. A descriptor registered twice is polled twice, and unregistering it removes
    // both entries.
    static bool registerFd (const clap_host* host, int fd, clap_posix_fd_flags_t)   { of (host).fds.push_back (fd); return true; }
    static bool modifyFd (const clap_host*, int, clap_posix_fd_flags_t)            { return true; }

    static bool unregisterFd (const clap_host* host, int fd)
    {
        auto& fds = of (host).fds;
        fds.erase (std::remove (fds.begin(), fds.end(), fd), fds.end());
        return true;
    }

    // The answer comes from the inAudioThread flag, not from the calling thread. ClapProcessing
    // sets the flag around start, stop and process, so the plug-in's thread checks count those
    // calls as audio-thread calls and every other call as a main-thread call.
    static bool isMainThread (const clap_host* host)    { return ! of (host).inAudioThread; }
    static bool isAudioThread (const clap_host* host)   { return of (host).inAudioThread; }

    // These counters let a test check that an action made the plug-in ask for a rescan, report a
    // new latency or mark its state dirty. Clear and flush requests are accepted and ignored.
    static void rescanParams (const clap_host* host, clap_param_rescan_flags)   { ++of (host).numParameterRescans; }
    static void clearParams (const clap_host*, clap_id, clap_param_clear_flags) {}
    static void requestFlush (const clap_host*)                                 {}
    static void latencyChanged (const clap_host* host)                          { ++of (host).numLatencyChanges; }
    static void markDirty (const clap_host* host)                               { ++of (host).numStateChanges; }

    static void resizeHintsChanged (const clap_host*) {}

    // Keeps only the last requested size for tests to read, and grants every request.
    static bool requestResize (const clap_host* host, uint32_t width, uint32_t height)
    {
        of (host).requestedWidth = width;
        of (host).requestedHeight = height;
        return true;
    }

    static bool requestShow (const clap_host*)           { return true; }
    static bool requestHide (const clap_host*)           { return true; }
    static void guiClosed (const clap_host*, bool)       {}
};

ClapPlugin::ClapPlugin (ClapTestHost& testHost)
{
    // host_data points at this object, so a ClapPlugin must not move while its plug-in exists.
    host.clap_version = CLAP_VERSION;
    host.host_data = this;
    host.name = "QuilTape test host";
    host.vendor = "Quil";
    host.url = "";
    host.version = "1";
    host.get_extension = ClapHostCallbacks::getExtension;
    host.request_restart = ClapHostCallbacks::requestRestart;
    host.request_process = ClapHostCallbacks::requestProcess;
    host.request_callback = ClapHostCallbacks::requestCallback;

    const auto descriptors = testHost.getDescriptors();

    if (descriptors.empty())
        fail ("the factory has no plug-in");

    const auto& factory = testHost.getFactory();
    // Only the factory's first descriptor is instantiated.
    plugin = factory.create_plugin (&factory, &host, descriptors.front()->id);

    if (plugin == nullptr || ! plugin->init (plugin))
        fail ("the plug-in could not be created and initialised");
}

ClapPlugin::~ClapPlugin()
{
    plugin->destroy (plugin);
}

std::vector<clap_param_info> ClapPlugin::getParameters() const
{
    const auto* params = extension<clap_plugin_params> (CLAP_EXT_PARAMS);

    if (params == nullptr)
        fail ("the plug-in has no parameters extension");

    // count sizes the vector, and get_info fills each slot by index; a refusal at any index
    // throws, naming that index.
    std::vector<clap_param_info> infos (params->count (plugin));

    for (uint32_t i = 0; i < infos.size(); ++i)
        if (! params->get_info (plugin, i, &infos[i]))
            fail ("the plug-in describes no parameter at index " + std::to_string (i));

    return infos;
}

// Matches the display name exactly and takes the first match, fetching the whole parameter list on
// every call.
clap_id ClapPlugin::findParameter (const std::string& name) const
{
    for (const auto& info : getParameters())
        if (name == info.name)
            return info.id;

    fail ("no parameter named " + name);
}

double ClapPlugin::getValue (clap_id id) const
{
    double value = 0.0;

    if (! extension<clap_plugin_params> (CLAP_EXT_PARAMS)->get_value (plugin, id, &value))
        fail ("the plug-in gives no value for parameter " + std::to_string (id));

    return value;
}

std::string ClapPlugin::valueToText (clap_id id, double value) const
{
    // The zero-filled buffer ensures the returned string ends at the first null the plug-in
    // writes, or is empty if it writes nothing.
    char text[CLAP_NAME_SIZE] {};

    if (! extension<clap_plugin_params> (CLAP_EXT_PARAMS)->value_to_text (plugin, id, value, text, sizeof (text)))
        fail ("the plug-in gives no text for parameter " + std::to_string (id));

    return text;
}

// Sends the changes through the params extension's flush rather than through process, as a host
// does when it is not processing; the plug-in's output events are discarded.
void ClapPlugin::flush (const std::vector<ClapParameterChange>& changes)
{
    InputEvents events (changes);
    extension<clap_plugin_params> (CLAP_EXT_PARAMS)->flush (plugin, &events.list, &discardedEvents);
}

std::vector<char> ClapPlugin::saveState() const
{
    std::vector<char> data;
    // The write callback appends each whole chunk and reports every byte as written, so the
    // plug-in never has to retry a partial write.
    clap_ostream stream { &data, [] (const clap_ostream* s, const void* buffer, uint64_t size) -> int64_t
    {
        auto& out = *static_cast<std::vector<char>*> (s->ctx);
        out.insert (out.end(), static_cast<const char*> (buffer), static_cast<const char*> (buffer) + size);
        return (int64_t) size;
    } };

    if (! extension<clap_plugin_state> (CLAP_EXT_STATE)->save (plugin, &stream))
        fail ("the plug-in did not save its state");

    return data;
}

void ClapPlugin::loadState (const std::vector<char>& data)
{
    struct Reader { const std::vector<char>& data; size_t position = 0; } reader { data };
    clap_istream stream { &reader, [] (const clap_istream* s, void* buffer, uint64_t size) -> int64_t
    {
        auto& r = *static_cast<Reader*> (s->ctx);
        // Each read is clamped to the bytes that remain, so a read past the end returns 0, the end
        // of the stream. With 10 bytes at position 8 and a request for 4, it copies 2.
        const auto count = std::min<uint64_t> (size, r.data.size() - r.position);
        std::memcpy (buffer, r.data.data() + r.position, count);
        r.position += count;
        return (int64_t) count;
    } };

    if (! extension<clap_plugin_state> (CLAP_EXT_STATE)->load (plugin, &stream))
        fail ("the plug-in did not take the state");
}

// The loop runs at least once, even for a zero duration. Each pass runs a requested callback,
// waits for a descriptor or the next due timer, then delivers readable descriptors and due timers.
void ClapPlugin::serve (std::chrono::milliseconds duration)
{
    const auto* timerSupport = extension<clap_plugin_timer_support> (CLAP_EXT_TIMER_SUPPORT);
    const auto* fdSupport = extension<clap_plugin_posix_fd_support> (CLAP_EXT_POSIX_FD_SUPPORT);
    const auto end = Clock::now() + duration;

    do
    {
        if (callbackRequested)
        {
            callbackRequested = false;
            plugin->on_main_thread (plugin);
        }

        auto wakeUp = end;

        for (const auto& timer : timers)
            wakeUp = std::min (wakeUp, timer.due);

        std::vector<pollfd> ready;

        for (const auto fd : fds)
            ready.push_back ({ fd, POLLIN, 0 });

        // The wait is clamped to 0–10 ms. An overdue timer gives a negative wait, so poll returns
        // at once. The cap ensures that a requested callback or a newly registered timer waits at
        // most 10 ms. With no descriptors, poll simply sleeps.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds> (wakeUp - Clock::now()).count();
        poll (ready.data(), ready.size(), (int) std::max<decltype (wait)> (0, std::min<decltype (wait)> (wait, 10)));

        // A call may register or unregister others while it runs.
        for (const auto& r : ready)
            if ((r.revents & (POLLIN | POLLHUP | POLLERR)) != 0 && fdSupport != nullptr
                && std::find (fds.begin(), fds.end(), r.fd) != fds.end())
                fdSupport->on_fd (plugin, r.fd, CLAP_POSIX_FD_READ);

        // Iterates over a copy because on_timer may change the list. The next due time is set in
        // the live list before the call, so a late timer resumes one period from now rather than
        // firing repeatedly to catch up.
        for (const auto timer : std::vector<Timer> (timers))
        {
            if (Clock::now() >= timer.due && timerSupport != nullptr)
            {
                for (auto& registered : timers)
                    if (registered.id == timer.id)
                        registered.due = Clock::now() + registered.period;

                timerSupport->on_timer (plugin, timer.id);
            }
        }
    }
    while (Clock::now() < end);
}

//==============================================================================
ClapProcessing::ClapProcessing (ClapPlugin& pluginToRun, double sampleRate, uint32_t maxBlockSizeToUse)
    : plugin (pluginToRun), maxBlockSize (maxBlockSizeToUse)
{
    const auto& p = plugin.get();

    // Activation fixes the sample rate and allows blocks from 1 to maxBlockSize frames; process
    // rejects longer blocks before the plug-in sees them.
    if (! p.activate (&p, sampleRate, 1, maxBlockSize))
        fail ("the plug-in could not be activated at " + std::to_string (sampleRate) + " Hz");

    // start_processing is an audio-thread call in CLAP, so the flag is raised only for its
    // duration.
    plugin.inAudioThread = true;
    const auto started = p.start_processing (&p);
    plugin.inAudioThread = false;

    if (! started)
        fail ("the plug-in could not start processing");
}

ClapProcessing::~ClapProcessing()
{
    // Teardown reverses construction: processing stops under the audio-thread flag, then the
    // plug-in is deactivated as a main-thread call.
    const auto& p = plugin.get();
    plugin.inAudioThread = true;
    p.stop_processing (&p);
    plugin.inAudioThread = false;
    p.deactivate (&p);
}

ClapAudio ClapProcessing::process (const ClapAudio& input, const std::vector<ClapParameterChange>& changes)
{
    // The block length comes from the first channel. An input with no channels gives a zero-length
    // block with no channels in or out.
    const auto numSamples = input.empty() ? 0 : input.front().size();

    if (numSamples > maxBlockSize)
        fail ("a block longer than the maximum block size");

    // The plug-in gets buffers of its own, so it cannot touch the caller's.
    ClapAudio inputCopy = input;
    // The output has as many channels as the input, zero-filled, so the two ports always report
    // equal channel counts.
    ClapAudio output (input.size(), std::vector<float> (numSamples));
    std::vector<float*> inputChannels, outputChannels;

    for (auto& channel : inputCopy)
        inputChannels.push_back (channel.data());

    for (auto& channel : output)
        outputChannels.push_back (channel.data());

    // Only 32-bit buffers are passed (data64 is null), with zero latency and no channel marked
    // constant.
    clap_audio_buffer inputPort { inputChannels.data(), nullptr, (uint32_t) inputChannels.size(), 0, 0 };
    clap_audio_buffer outputPort { outputChannels.data(), nullptr, (uint32_t) outputChannels.size(), 0, 0 };
    InputEvents events (changes);

    clap_process data {};
    // steady_time counts samples since this object was created: after blocks of 512 and 256, the
    // next block starts at 768.
    data.steady_time = steadyTime;
    data.frames_count = (uint32_t) numSamples;
    data.audio_inputs = &inputPort;
    data.audio_outputs = &outputPort;
    data.audio_inputs_count = 1;
    data.audio_outputs_count = 1;
    data.in_events = &events.list;
    data.out_events = &discardedEvents;

    // The hook lets a test act immediately before and after the plug-in's process call, outside
    // the audio-thread flag.
    if (aroundProcess != nullptr)
        aroundProcess (true);

    plugin.inAudioThread = true;
    const auto status = plugin.get().process (&plugin.get(), &data);
    plugin.inAudioThread = false;

    if (aroundProcess != nullptr)
        aroundProcess (false);

    // Only CLAP_PROCESS_ERROR throws; every other status counts as success and the output is
    // returned.
    if (status == CLAP_PROCESS_ERROR)
        fail ("the plug-in failed to process a block");

    // The time advances only for a block that succeeded, because a failure throws before this
    // line.
    steadyTime += (int64_t) numSamples;
    return output;
}
