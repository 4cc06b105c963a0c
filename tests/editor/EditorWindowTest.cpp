/*  The editor in a real window, opened the way a Linux VST3 host opens it: the
    built bundle is loaded, the view is created through the edit controller and
    embedded into an X11 window of ours, and our run loop serves the plug-in's
    file descriptors and timers. The window's pixels are saved as a PNG and
    checked at known places.
*/

#include "Vst3TestHost.h"

#include <QuilTape.h>

#include <pluginterfaces/gui/iplugview.h>

#include <gtest/gtest.h>

// After GoogleTest: Xlib's macros (None, Bool, Status) clash with its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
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
    /** The window's pixels: XGetImage of our window includes the embedded editor. */
    juce::Image grabWindow (::Display* display, ::Window window, int width, int height)
    {
        XSync (display, False);
        auto* xImage = XGetImage (display, window, 0, 0, (unsigned) width, (unsigned) height, AllPlanes, ZPixmap);

        juce::Image image (juce::Image::RGB, width, height, false);

        if (xImage == nullptr)
            return image;

        for (int y = 0; y < height; ++y)
        {
            for (int x = 0; x < width; ++x)
            {
                const auto pixel = XGetPixel (xImage, x, y);
                image.setPixelAt (x, y, juce::Colour ((juce::uint8) ((pixel & xImage->red_mask) >> 16),
                                                      (juce::uint8) ((pixel & xImage->green_mask) >> 8),
                                                      (juce::uint8) (pixel & xImage->blue_mask)));
            }
        }

        XDestroyImage (xImage);
        return image;
    }

    bool isNear (juce::Colour actual, juce::Colour expected, int tolerance)
    {
        return std::abs (actual.getRed() - expected.getRed()) <= tolerance
            && std::abs (actual.getGreen() - expected.getGreen()) <= tolerance
            && std::abs (actual.getBlue() - expected.getBlue()) <= tolerance;
    }

    /** True if some pixel of the area shows the colour: text is anti-aliased,
        but its stems cover whole pixels. */
    bool areaShows (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
    {
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (isNear (image.getPixelAt (x, y), colour, tolerance))
                    return true;

        return false;
    }

    ::testing::AssertionResult pixelIs (const juce::Image& image, int x, int y, juce::Colour expected, int tolerance)
    {
        const auto actual = image.getPixelAt (x, y);

        if (isNear (actual, expected, tolerance))
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << actual.toDisplayString (false)
                                             << ", expected " << expected.toDisplayString (false) << " within " << tolerance;
    }

    /** Hosts install an X error handler, as GUI toolkits do: Xlib's default
        one ends the process. Without a window manager the framework sets a few
        window-manager properties whose atoms do not exist; those errors are
        harmless. */
    int ignoreXError (::Display*, XErrorEvent*)
    {
        return 0;
    }

    bool isBrassy (juce::Colour c)    { return c.getRed() > 90 && c.getRed() > c.getGreen() && c.getGreen() > c.getBlue(); }
    bool isBlackish (juce::Colour c)  { return c.getRed() < 80 && c.getGreen() < 80 && c.getBlue() < 80; }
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
    const auto image = grabWindow (display, window, size.getWidth(), size.getHeight());

    const auto screenshot = juce::File (EDITOR_WINDOW_PNG);
    screenshot.deleteFile();
    {
        juce::FileOutputStream stream (screenshot);
        ASSERT_TRUE (stream.openedOk());
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, stream));
    }

    // The panel: its gradient from top to bottom, and the four brass dots.
    EXPECT_TRUE (pixelIs (image, 310, 1, look::panel, 2));
    EXPECT_TRUE (pixelIs (image, 310, 358, look::bg, 2));

    for (const auto& dot : { juce::Point<int> (18, 18), juce::Point<int> (601, 18),
                             juce::Point<int> (18, 341), juce::Point<int> (601, 341) })
        EXPECT_TRUE (pixelIs (image, dot.x, dot.y, look::brass2, 1));

    // Title, subtitle and a caption in their colours.
    EXPECT_TRUE (areaShows (image, { 24, 14, 300, 32 }, look::brass, 8));
    EXPECT_TRUE (areaShows (image, { 26, 44, 300, 16 }, look::dim, 8));
    EXPECT_TRUE (areaShows (image, { 40, 178, 92, 16 }, look::text, 8));

    // Knobs: the rim is the same in both styles, the caps differ. Input (brass)
    // is centred at (86, 130), drive (black) at (196, 130).
    const auto brassRim = image.getPixelAt (86, 93);
    EXPECT_TRUE (isBrassy (brassRim)) << brassRim.toDisplayString (false);
    EXPECT_TRUE (pixelIs (image, 196, 93, brassRim, 1));
    EXPECT_TRUE (isBrassy (image.getPixelAt (86, 152))) << image.getPixelAt (86, 152).toDisplayString (false);
    EXPECT_TRUE (isBlackish (image.getPixelAt (196, 152))) << image.getPixelAt (196, 152).toDisplayString (false);

    // The meter at (390, 84): brass frame, cream face, "VU", and a needle that
    // has left its rest position at -52 degrees.
    EXPECT_TRUE (pixelIs (image, 391, 140, look::brass2, 1));
    EXPECT_TRUE (pixelIs (image, 400, 92, look::cream, 3));
    EXPECT_TRUE (areaShows (image, { 470, 114, 40, 40 }, juce::Colour (0xff3a3226), 30));

    const juce::Point<float> pivot (487.5f, 188.0f);
    const auto rest = juce::degreesToRadians (-52.0f);
    const auto onRestNeedle = pivot + juce::Point<float> (std::sin (rest), -std::cos (rest)) * 60.0f;
    EXPECT_FALSE (isNear (image.getPixelAt ((int) onRestNeedle.x, (int) onRestNeedle.y), juce::Colour (0xff222222), 60));

    // The selector at (390, 220): panel background, dark brass outline, brass text.
    EXPECT_TRUE (pixelIs (image, 395, 235, look::panel, 2));
    EXPECT_TRUE (pixelIs (image, 487, 220, look::brass2, 2));
    EXPECT_TRUE (pixelIs (image, 390, 235, look::brass2, 2));
    EXPECT_TRUE (areaShows (image, { 392, 222, 120, 26 }, look::brass, 12));

    // Closing the window, as a host does; the plug-in shuts down as the
    // host objects go.
    EXPECT_EQ (view->removed(), kResultOk);
    EXPECT_EQ (frame.numRegisteredHandlers(), 0u);
    view->setFrame (nullptr);
    view = nullptr;

    XDestroyWindow (display, window);
    XCloseDisplay (display);
}
