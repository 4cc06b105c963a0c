/*  The editor in a real window, opened the way a Linux VST3 host opens it: the
    built bundle is loaded, the view is created through the edit controller and
    embedded into an X11 window of ours, and our run loop serves the plug-in's
    file descriptors and timers. The window's pixels are saved as a PNG and
    checked at known places.
*/

#include "Vst3TestHost.h"

#include <pluginterfaces/gui/iplugview.h>

#include "WindowPixels.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include <poll.h>

using namespace Steinberg;

namespace
{
    using Clock = std::chrono::steady_clock;

    //==============================================================================
    /** The host's side of the view: the frame that holds it, and the run loop
        that a Linux host lends its plug-ins, serving their file descriptors and
        timers on the host's own thread. */
    class HostWindowFrame : public IPlugFrame,
                            public Linux::IRunLoop
    {
    public:
        HostWindowFrame (::Display* d, ::Window w) : display (d), window (w) {}

        tresult PLUGIN_API queryInterface (const TUID requested, void** object) override
        {
            *object = nullptr;

            if (FUnknownPrivate::iidEqual (requested, IPlugFrame::iid) || FUnknownPrivate::iidEqual (requested, FUnknown::iid))
                *object = static_cast<IPlugFrame*> (this);
            else if (FUnknownPrivate::iidEqual (requested, Linux::IRunLoop::iid))
                *object = static_cast<Linux::IRunLoop*> (this);

            return *object != nullptr ? kResultOk : kNoInterface;
        }

        // The frame lives on the test's stack and outlives the view.
        uint32 PLUGIN_API addRef() override   { return 1; }
        uint32 PLUGIN_API release() override  { return 1; }

        tresult PLUGIN_API resizeView (IPlugView* view, ViewRect* size) override
        {
            XResizeWindow (display, window, (unsigned) size->getWidth(), (unsigned) size->getHeight());
            XSync (display, False);
            return view->onSize (size);
        }

        //==============================================================================
        tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
        {
            fdHandlers.push_back ({ handler, fd });
            return kResultOk;
        }

        tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override
        {
            fdHandlers.erase (std::remove_if (fdHandlers.begin(), fdHandlers.end(),
                                              [handler] (const auto& h) { return h.handler == handler; }),
                              fdHandlers.end());
            return kResultOk;
        }

        tresult PLUGIN_API registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) override
        {
            const auto interval = std::chrono::milliseconds (milliseconds);
            timers.push_back ({ handler, interval, Clock::now() + interval });
            return kResultOk;
        }

        tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler* handler) override
        {
            timers.erase (std::remove_if (timers.begin(), timers.end(),
                                          [handler] (const auto& t) { return t.handler == handler; }),
                          timers.end());
            return kResultOk;
        }

        //==============================================================================
        /** The host's event loop: waits on the registered descriptors until the
            next timer is due, and calls whoever is ready. */
        void runFor (std::chrono::milliseconds duration)
        {
            const auto end = Clock::now() + duration;

            while (Clock::now() < end)
            {
                auto wakeUp = end;

                for (const auto& timer : timers)
                    wakeUp = std::min (wakeUp, timer.due);

                std::vector<pollfd> fds;

                for (const auto& h : fdHandlers)
                    fds.push_back ({ h.fd, POLLIN, 0 });

                const auto wait = std::chrono::duration_cast<std::chrono::milliseconds> (wakeUp - Clock::now());
                poll (fds.data(), fds.size(), (int) std::max<std::chrono::milliseconds::rep> (0, wait.count()));

                // A handler may register or unregister others while it runs.
                for (const auto& ready : fds)
                    if ((ready.revents & (POLLIN | POLLHUP | POLLERR)) != 0)
                        for (const auto h : std::vector<FdHandler> (fdHandlers))
                            if (h.fd == ready.fd && isRegistered (h))
                                h.handler->onFDIsSet (h.fd);

                for (auto t : std::vector<Timer> (timers))
                {
                    if (Clock::now() >= t.due)
                    {
                        for (auto& registered : timers)
                            if (registered.handler == t.handler)
                                registered.due = Clock::now() + registered.interval;

                        t.handler->onTimer();
                    }
                }
            }
        }

        size_t numRegisteredHandlers() const   { return fdHandlers.size() + timers.size(); }

    private:
        struct FdHandler { Linux::IEventHandler* handler; int fd; };
        struct Timer { Linux::ITimerHandler* handler; std::chrono::milliseconds interval; Clock::time_point due; };

        bool isRegistered (const FdHandler& h) const
        {
            return std::any_of (fdHandlers.begin(), fdHandlers.end(),
                                [&h] (const auto& other) { return other.handler == h.handler && other.fd == h.fd; });
        }

        ::Display* display;
        ::Window window;
        std::vector<FdHandler> fdHandlers;
        std::vector<Timer> timers;
    };

    //==============================================================================
    /** A block of a loud sine, so that the meter has a level to swing to. */
    AudioChannels loudBlock()
    {
        std::vector<float> sine (512);

        for (size_t i = 0; i < sine.size(); ++i)
            sine[i] = 0.7f * std::sin (0.13f * (float) i);

        return { sine, sine };
    }

    //==============================================================================
    /** Hosts install an X error handler, as GUI toolkits do: Xlib's default
        one ends the process. Without a window manager the framework sets a few
        window-manager properties whose atoms do not exist; those errors are
        harmless. */
    int ignoreXError (::Display*, XErrorEvent*)
    {
        return 0;
    }
}

//==============================================================================
TEST (EditorWindow, OpensInAHostsX11WindowAndPaints)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display";

    XSetErrorHandler (ignoreXError);
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        GTEST_SKIP() << "cannot open the X display";

    // The plug-in, playing, so that the meter has a level to show.
    Vst3TestHost host (bundleUnderTest());
    Vst3Plugin plugin (host);
    Vst3Processing playing (plugin, 48000.0, 512);
    playing.process (loudBlock());

    // The view, embedded into a window of ours.
    auto view = owned (plugin.getController().createView (Vst::ViewType::kEditor));
    ASSERT_NE (view, nullptr);
    EXPECT_EQ (view->isPlatformTypeSupported (kPlatformTypeX11EmbedWindowID), kResultTrue);

    ViewRect size;
    ASSERT_EQ (view->getSize (&size), kResultOk);
    EXPECT_EQ (size.getWidth(), 620);
    EXPECT_EQ (size.getHeight(), 360);

    const auto window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0,
                                             (unsigned) size.getWidth(), (unsigned) size.getHeight(), 0, 0, 0);
    XMapWindow (display, window);
    XSync (display, False);

    HostWindowFrame frame (display, window);
    ASSERT_EQ (view->setFrame (&frame), kResultOk);
    ASSERT_EQ (view->attached ((void*) window, kPlatformTypeX11EmbedWindowID), kResultOk);
    EXPECT_GT (frame.numRegisteredHandlers(), 0u);

    // Long enough to paint and for the meter's 30 Hz timer to bring the needle up.
    frame.runFor (std::chrono::milliseconds (1500));
    const auto image = windowpixels::grab (display, window, { size.getWidth(), size.getHeight() });
    EXPECT_TRUE (windowpixels::writePng (image, juce::File (EDITOR_WINDOW_PNG)));
    windowpixels::expectPaintedEditor (image);

    // The needle has left its rest position at -52 degrees.
    const juce::Point<float> pivot (487.5f, 188.0f);
    const auto rest = juce::degreesToRadians (-52.0f);
    const auto onRestNeedle = pivot + juce::Point<float> (std::sin (rest), -std::cos (rest)) * 60.0f;
    EXPECT_FALSE (windowpixels::isNear (image.getPixelAt ((int) onRestNeedle.x, (int) onRestNeedle.y), juce::Colour (0xff222222), 60));

    // Closing the window, as a host does; the plug-in shuts down as the
    // host objects go.
    EXPECT_EQ (view->removed(), kResultOk);
    EXPECT_EQ (frame.numRegisteredHandlers(), 0u);
    view->setFrame (nullptr);
    view = nullptr;

    XDestroyWindow (display, window);
    XCloseDisplay (display);
}
