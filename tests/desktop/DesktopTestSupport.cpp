/*
 * Supports desktop tests: it starts programs as child processes with a chosen environment, runs a
 * private JACK server on the dummy driver, and finds, measures, captures and closes other
 * programs' top-level X11 windows. Subprocess reaps its child lazily in isRunning, which records
 * the exit code once; waitForExit and the destructor poll it through waitUntil. JackServer points
 * JACK clients at its server through a process-wide environment variable, set before jackd starts
 * and removed after it stops. Desktop holds one display connection, opened only when DISPLAY is
 * set, whose error handler ignores failures on windows that vanish.
 */
#include "DesktopTestSupport.h"

#include "WindowPixels.h"

#include <X11/Xatom.h>

#include <jack/jack.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

//==============================================================================
Subprocess::Subprocess (const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment)
{
    // The child's environment is the parent's variables minus those the caller names, then the
    // caller's pairs, so a given value replaces the inherited one: with PATH inherited and
    // {"PATH", "/x"} given, only "PATH=/x" reaches the child.
    std::vector<std::string> variables;

    for (auto** variable = environ; *variable != nullptr; ++variable)
    {
        const std::string entry (*variable);

        // An entry without '=' makes find return npos, so substr takes the whole entry as its
        // name.
        if (environment.count (entry.substr (0, entry.find ('='))) == 0)
            variables.push_back (entry);
    }

    for (const auto& [name, value] : environment)
        variables.push_back (name + "=" + value);

    // The pointers point into the strings' own buffers, so argv and variables must outlive the
    // spawn; the trailing nullptr ends each array as the exec family requires.
    auto pointers = [] (std::vector<std::string>& strings)
    {
        std::vector<char*> result;

        for (auto& s : strings)
            result.push_back (s.data());

        result.push_back (nullptr);
        return result;
    };

    // A copy, because data() on the caller's const strings would give const char*, not the char*
    // that posix_spawnp's arrays take.
    auto argv = arguments;
    const auto argvPointers = pointers (argv);
    const auto envPointers = pointers (variables);

    // posix_spawnp searches PATH for argv[0]; a pid of -1 marks a failed start, which isRunning
    // then reports as not running.
    if (posix_spawnp (&pid, argv[0].c_str(), nullptr, nullptr, argvPointers.data(), envPointers.data()) != 0)
        pid = -1;
}

Subprocess::~Subprocess()
{
    // Asked to stop first, so that a server can clean up after itself.
    if (isRunning())
        kill (pid, SIGTERM);

    // SIGTERM gets three seconds; then SIGKILL and a second wait, so that the child is reaped
    // rather than left a zombie.
    if (! waitForExit (milliseconds (3000)).has_value() && isRunning())
    {
        kill (pid, SIGKILL);
        waitForExit (milliseconds (3000));
    }
}

std::optional<int> Subprocess::waitForExit (milliseconds timeout)
{
    // Yields the exit code when the child ended within the timeout, and empty otherwise, since
    // only isRunning records it.
    waitUntil (timeout, [this] { return ! isRunning(); });
    return exitCode;
}

void Subprocess::sendSignal (int signal)
{
    if (isRunning())
        kill (pid, signal);
}

bool Subprocess::isRunning()
{
    // Once the code is recorded the pid has been reaped and must not be passed to waitpid again.
    if (pid <= 0 || exitCode.has_value())
        return false;

    int status = 0;

    if (waitpid (pid, &status, WNOHANG) != pid)
        return true;

    // A death by signal is mapped as a shell maps it: SIGTERM, 15, gives 143.
    exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    return false;
}

//==============================================================================
JackServer::JackServer (int sampleRate, int periodSize)
    : name ("quiltape-test-" + std::to_string (getpid()))
{
    // Overwritten, so this process's JACK clients, and children spawned later through environ,
    // reach this server; the pid in the name keeps parallel test processes apart.
    setenv ("JACK_DEFAULT_SERVER", name.c_str(), 1);
    // No D-Bus here to reserve sound cards through, and none to reserve.
    setenv ("JACK_NO_AUDIO_RESERVATION", "1", 1);

    server = std::make_unique<Subprocess> (std::vector<std::string> {
        "jackd", "--no-realtime", "--sync", "--name", name,
        "-d", "dummy", "-r", std::to_string (sampleRate), "-p", std::to_string (periodSize), "-C", "2", "-P", "2" });

    // The lambda also ends the wait when jackd has died, and the trailing isRunning turns that
    // case into false; JackNoStartServer keeps the probe from launching a server of its own.
    ready = waitUntil (milliseconds (10000), [this]
    {
        if (! server->isRunning())
            return true;

        auto* client = jack_client_open ("quiltape-test-probe", JackNoStartServer, nullptr);

        if (client == nullptr)
            return false;

        jack_client_close (client);
        return true;
    }) && server->isRunning();
}

JackServer::~JackServer()
{
    // Destroying the Subprocess sends SIGTERM and waits for jackd before the variable goes.
    server.reset();
    unsetenv ("JACK_DEFAULT_SERVER");
}

//==============================================================================
namespace
{
    /** A window of another program can go at any moment, and a request about
        it then fails; Xlib's default handler would end the test. */
    int ignoreXError (::Display*, XErrorEvent*)
    {
        return 0;
    }

    /** A text property, in whatever encoding the program wrote it. */
    std::string propertyText (::Display* display, ::Window window, const char* property)
    {
        Atom actualType;
        int format;
        unsigned long count, remaining;
        unsigned char* data = nullptr;
        std::string text;

        // The length is in 32-bit units, so at most 4096 bytes are read and longer texts are cut;
        // count is in items, which for 8-bit text are bytes.
        if (XGetWindowProperty (display, window, XInternAtom (display, property, False), 0, 1024, False,
                                AnyPropertyType, &actualType, &format, &count, &remaining, &data) == Success
            && data != nullptr)
        {
            text.assign (reinterpret_cast<const char*> (data), count);
            XFree (data);
        }

        return text;
    }

    void forEachChild (::Display* display, ::Window window, const std::function<void (::Window)>& visit)
    {
        ::Window root, parent;
        ::Window* children = nullptr;
        unsigned int count = 0;

        // XQueryTree returns zero when the window has gone, and then no child is visited.
        if (XQueryTree (display, window, &root, &parent, &children, &count) == 0)
            return;

        for (unsigned int i = 0; i < count; ++i)
            visit (children[i]);

        if (children != nullptr)
            XFree (children);
    }
}

Desktop::Desktop()
{
    if (std::getenv ("DISPLAY") == nullptr)
        return;

    XSetErrorHandler (ignoreXError);
    display = XOpenDisplay (nullptr);

    // A desktop's window manager has made the atoms of its close request
    // before any program starts, and JUCE only looks them up.
    if (display != nullptr)
        for (const auto* atom : { "WM_PROTOCOLS", "WM_DELETE_WINDOW" })
            XInternAtom (display, atom, False);
}

Desktop::~Desktop()
{
    if (display != nullptr)
        XCloseDisplay (display);
}

std::string Desktop::titleOf (unsigned long window)
{
    const auto title = propertyText (display, window, "_NET_WM_NAME");
    // _NET_WM_NAME first, falling back to WM_NAME when it is missing or empty.
    return title.empty() ? propertyText (display, window, "WM_NAME") : title;
}

unsigned long Desktop::waitForWindow (const Subprocess& program, const std::string& titlePrefix, milliseconds timeout)
{
    const auto pidAtom = XInternAtom (display, "_NET_WM_PID", False);

    auto belongsToProgram = [&] (::Window window)
    {
        Atom type;
        int format;
        unsigned long count, remaining;
        unsigned char* data = nullptr;
        bool belongs = false;

        if (XGetWindowProperty (display, window, pidAtom, 0, 1, False, XA_CARDINAL,
                                &type, &format, &count, &remaining, &data) == Success && data != nullptr)
        {
            // Xlib hands format-32 properties back as arrays of long, so the pid is read as
            // unsigned long on 64-bit systems too.
            belongs = count == 1 && *reinterpret_cast<unsigned long*> (data) == static_cast<unsigned long> (program.getPid());
            XFree (data);
        }

        return belongs;
    };

    ::Window found = 0;

    // Only the root's direct children are scanned; if several match, the last one visited wins.
    // rfind at position 0 tests for the prefix, and 0 is returned when nothing matches in time.
    waitUntil (timeout, [&]
    {
        forEachChild (display, DefaultRootWindow (display), [&] (::Window window)
        {
            XWindowAttributes attributes;

            if (XGetWindowAttributes (display, window, &attributes) != 0 && attributes.map_state == IsViewable
                && belongsToProgram (window) && titleOf (window).rfind (titlePrefix, 0) == 0)
                found = window;
        });

        return found != 0;
    });

    return found;
}

juce::Rectangle<int> Desktop::screenBoundsOf (unsigned long window)
{
    XWindowAttributes attributes;

    if (XGetWindowAttributes (display, window, &attributes) == 0)
        return {};

    int x = 0, y = 0;
    ::Window child;
    // Translates the window's origin into root coordinates; the size comes from the attributes.
    XTranslateCoordinates (display, window, DefaultRootWindow (display), 0, 0, &x, &y, &child);
    return { x, y, attributes.width, attributes.height };
}

unsigned long Desktop::findInside (unsigned long window, int width, int height)
{
    ::Window found = 0;

    // Depth-first: a child of exactly the given size wins, otherwise its subtree is searched, and
    // once something is found the remaining siblings are skipped; 0 if none.
    forEachChild (display, window, [&] (::Window child)
    {
        if (found != 0)
            return;

        const auto bounds = screenBoundsOf (child);
        found = bounds.getWidth() == width && bounds.getHeight() == height ? child : findInside (child, width, height);
    });

    return found;
}

juce::Image Desktop::grabScreen (juce::Rectangle<int> area)
{
    return windowpixels::grab (display, DefaultRootWindow (display), area);
}

void Desktop::close (unsigned long window)
{
    // The WM_DELETE_WINDOW message a window manager sends when a user closes a window; with no
    // event mask it goes to the window's owner, and XFlush sends it without waiting.
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;

    XSendEvent (display, window, False, NoEventMask, &event);
    XFlush (display);
}
