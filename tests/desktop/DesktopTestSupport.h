#pragma once

/*  Helpers for tests that run programs as a user runs them: as processes of
    their own, with windows on the X display that ctest runs under (xvfb-run)
    and, where they play audio, a JACK server of their own.
*/

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

using std::chrono::milliseconds;

//==============================================================================
/** A program started with extra environment variables, its output going to
    the test's. If it is still running at the end, it is asked to stop, and
    killed if it does not. */
class Subprocess
{
public:
    Subprocess (const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment = {});
    ~Subprocess();

    /** The exit code once the program has ended, or nothing if it is still
        running after the time given; a program ended by a signal gives 128 + the signal. */
    std::optional<int> waitForExit (milliseconds timeout);

    bool isRunning();

    /** Sends a signal, as Ctrl-C in a terminal sends SIGINT. */
    void sendSignal (int signal);

    pid_t getPid() const     { return pid; }

private:
    pid_t pid = -1;
    std::optional<int> exitCode;

    Subprocess (const Subprocess&) = delete;
    Subprocess& operator= (const Subprocess&) = delete;
};

/** Polls a condition every 50 ms until it holds or the time is up; returns its last result. */
template <typename Condition>
bool waitUntil (milliseconds timeout, Condition&& condition)
{
    const auto end = std::chrono::steady_clock::now() + timeout;

    while (! condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;

        juce::Thread::sleep (50);
    }

    return true;
}

/** A fresh folder, deleted with everything in it at the end of the test. */
struct TemporaryFolder
{
    TemporaryFolder()    { folder.createDirectory(); }
    ~TemporaryFolder()   { folder.deleteRecursively(); }

    const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                  .getNonexistentChildFile ("quiltape-test", {}, false);
};

//==============================================================================
/** jackd on its dummy backend, under a server name of its own that this
    process and the programs it starts then use (JACK_DEFAULT_SERVER). It runs
    synchronously: each cycle waits for every client, so none drops audio when
    the machine is busy. */
class JackServer
{
public:
    JackServer (int sampleRate, int periodSize);
    ~JackServer();

    /** False if the server did not take a client within a few seconds. */
    bool isReady() const     { return ready; }

private:
    std::string name;
    std::unique_ptr<Subprocess> server;
    bool ready = false;
};

//==============================================================================
/** The X display, as the window tests see it. */
class Desktop
{
public:
    /** Opens $DISPLAY; isOpen() is false without one. */
    Desktop();
    ~Desktop();

    bool isOpen() const      { return display != nullptr; }

    /** A top-level window of the program's whose title starts with the
        prefix, waiting for it to appear; 0 if none does in time. Tests run
        side by side on one display, so the window is known by its process. */
    unsigned long waitForWindow (const Subprocess& program, const std::string& titlePrefix, milliseconds timeout);

    /** The window's title, as a window manager or task bar reads it. */
    std::string titleOf (unsigned long window);

    /** Where the window is on the screen. */
    juce::Rectangle<int> screenBoundsOf (unsigned long window);

    /** A window inside this one with exactly this size, such as a plug-in's
        embedded editor; 0 if there is none. */
    unsigned long findInside (unsigned long window, int width, int height);

    /** What the screen shows in this area. */
    juce::Image grabScreen (juce::Rectangle<int> area);

    /** Asks the window to close, as a window manager's close button does. */
    void close (unsigned long window);

private:
    struct _XDisplay* display = nullptr;
};
