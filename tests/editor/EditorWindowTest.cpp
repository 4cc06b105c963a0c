/*  The editor in a real window, opened the way a Linux VST3 host opens it: the
    built bundle is loaded, the view is created through the edit controller and
    embedded into an X11 window of ours, and our run loop serves the plug-in's
    file descriptors and timers. The knobs are played with pointer and key
    events synthesised through the XTEST extension, as a hand would play them;
    the host's side hears of the edits through its component handler. The
    window's pixels are saved as PNGs and checked at known places.
*/

#include "Vst3TestHost.h"

#include <pluginterfaces/gui/iplugview.h>

#include "WindowPixels.h"

// After WindowPixels.h, which takes Xlib in after GoogleTest and JUCE.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include <poll.h>

using namespace Steinberg;
using namespace windowpixels;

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

    /** The editor at rest, as in every window that shows it, with a needle
        that has left its rest position at -52 degrees. */
    void expectRestingLook (const juce::Image& image)
    {
        expectPaintedEditor (image);

        const juce::Point<float> pivot (487.5f, 188.0f);
        const auto rest = juce::degreesToRadians (-52.0f);
        const auto onRestNeedle = pivot + juce::Point<float> (std::sin (rest), -std::cos (rest)) * 60.0f;
        EXPECT_FALSE (isNear (image.getPixelAt ((int) onRestNeedle.x, (int) onRestNeedle.y), juce::Colour (0xff222222), 60));
    }

    //==============================================================================
    /** A knob bubble's text as it should look: the captions' font in dark
        brown, centred on the brass body, which is as large as the framework's
        slider bubble makes it for that text. */
    juce::Image bubbleText (const juce::String& text)
    {
        const juce::Font font (juce::FontOptions (13.0f, juce::Font::bold));
        const auto width = juce::GlyphArrangement::getStringWidthInt (font, text) + 18;
        const auto height = (int) (font.getHeight() * 1.6f);

        juce::Image image (juce::Image::RGB, width, height, false);
        juce::Graphics g (image);
        g.fillAll (look::brass);
        g.setFont (font);
        g.setColour (look::bg);
        g.drawFittedText (text, image.getBounds(), juce::Justification::centred, 1);
        return image;
    }

    /** The mean difference per colour channel between the picture and the
        image's pixels under it, with its top left corner at the given place.
        The picture's edges are left out: there the bubble has its outline,
        its rounded corners and its arrow. */
    double meanDifference (const juce::Image& image, juce::Point<int> at, const juce::Image& picture)
    {
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData expected (picture, juce::Image::BitmapData::readOnly);
        const auto inside = picture.getBounds().reduced (5, 2);
        long sum = 0;

        for (int y = inside.getY(); y < inside.getBottom(); ++y)
        {
            for (int x = inside.getX(); x < inside.getRight(); ++x)
            {
                const auto a = pixels.getPixelColour (at.x + x, at.y + y);
                const auto b = expected.getPixelColour (x, y);
                sum += std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen())
                     + std::abs (a.getBlue() - b.getBlue());
            }
        }

        return (double) sum / (3.0 * inside.getWidth() * inside.getHeight());
    }

    /** Where a knob's bubble may show: above the knob, reaching a little past its sides. */
    juce::Rectangle<int> areaAbove (juce::Rectangle<int> knob)
    {
        return juce::Rectangle<int>::leftTopRightBottom (knob.getX() - 40, 0, knob.getRight() + 40, knob.getY())
                   .getIntersection ({ 0, 0, 620, 360 });
    }

    /** Whether the screenshot shows a bubble with this text above the knob,
        centred on it: the rendering of the text is compared with every place
        above the knob, and the best place must match it closely. */
    ::testing::AssertionResult showsBubble (const juce::Image& image, juce::Rectangle<int> knob, const juce::String& text)
    {
        const auto picture = bubbleText (text);
        const auto above = areaAbove (knob);

        auto best = std::numeric_limits<double>::max();
        juce::Point<int> bestPlace;

        for (int y = above.getY(); y + picture.getHeight() <= above.getBottom(); ++y)
        {
            for (int x = above.getX(); x + picture.getWidth() <= above.getRight(); ++x)
            {
                if (const auto difference = meanDifference (image, { x, y }, picture); difference < best)
                {
                    best = difference;
                    bestPlace = { x, y };
                }
            }
        }

        // The plug-in and this test draw text with the same framework and
        // fonts: the right text matches to the pixel, a wrong one differs by
        // about ten on average.
        if (best > 3.0)
            return ::testing::AssertionFailure() << "no bubble reads \"" << text << "\" above the knob: the best place, "
                                                 << bestPlace.toString() << ", differs by " << best << " on average";

        if (std::abs (bestPlace.x + picture.getWidth() / 2.0 - knob.getCentreX()) > 1.0)
            return ::testing::AssertionFailure() << "the bubble at " << bestPlace.toString() << " is not centred on the knob";

        return ::testing::AssertionSuccess() << "\"" << text << "\" at " << bestPlace.toString() << ", differing by " << best;
    }

    /** Whether the two images agree in the area. Text that the window redraws
        after a bubble over it leaves may come out a level apart. */
    bool sameArea (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
    {
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (! isNear (a.getPixelAt (x, y), b.getPixelAt (x, y), 2))
                    return false;

        return true;
    }

    //==============================================================================
    /** The host's component handler: records each edit the controller reports. */
    class EditRecorder : public Vst::IComponentHandler
    {
    public:
        enum class Kind { begin, perform, end };
        struct Edit { Kind kind; Vst::ParamID id; Vst::ParamValue value; };

        tresult PLUGIN_API queryInterface (const TUID requested, void** object) override
        {
            const auto known = FUnknownPrivate::iidEqual (requested, Vst::IComponentHandler::iid)
                            || FUnknownPrivate::iidEqual (requested, FUnknown::iid);
            *object = known ? static_cast<Vst::IComponentHandler*> (this) : nullptr;
            return known ? kResultOk : kNoInterface;
        }

        // The recorder lives in the test fixture and outlives the controller.
        uint32 PLUGIN_API addRef() override   { return 1; }
        uint32 PLUGIN_API release() override  { return 1; }

        tresult PLUGIN_API beginEdit (Vst::ParamID id) override                         { return add (Kind::begin, id, 0.0); }
        tresult PLUGIN_API performEdit (Vst::ParamID id, Vst::ParamValue value) override  { return add (Kind::perform, id, value); }
        tresult PLUGIN_API endEdit (Vst::ParamID id) override                           { return add (Kind::end, id, 0.0); }
        tresult PLUGIN_API restartComponent (int32) override                            { return kResultOk; }

        /** The values that each of the parameter's gestures performed, for
            the gestures that performed any: a click that moves nothing
            begins and ends an empty one. An edit outside a gesture, or a
            gesture inside another, fails the test. */
        std::vector<std::vector<double>> changingGestures (Vst::ParamID id) const
        {
            std::vector<std::vector<double>> gestures;
            bool inGesture = false;

            for (const auto& edit : edits)
            {
                if (edit.id != id)
                    continue;

                if (edit.kind == Kind::begin)
                {
                    EXPECT_FALSE (inGesture) << "a gesture began inside another";
                    inGesture = true;
                    gestures.emplace_back();
                }
                else if (edit.kind == Kind::perform)
                {
                    EXPECT_TRUE (inGesture) << "a value changed outside a gesture";

                    if (! gestures.empty())
                        gestures.back().push_back (edit.value);
                }
                else
                {
                    EXPECT_TRUE (inGesture) << "a gesture ended that had not begun";
                    inGesture = false;
                }
            }

            EXPECT_FALSE (inGesture) << "a gesture never ended";
            gestures.erase (std::remove_if (gestures.begin(), gestures.end(), [] (const auto& g) { return g.empty(); }),
                            gestures.end());
            return gestures;
        }

        std::vector<Edit> edits;

    private:
        tresult add (Kind kind, Vst::ParamID id, Vst::ParamValue value)
        {
            edits.push_back ({ kind, id, value });
            return kResultOk;
        }
    };

    // The drive knob's place in the editor, and so in the window. Drive runs
    // from 0 to 10 with a default of 4, on a grid of 0.01.
    const juce::Rectangle<int> driveKnob { 150, 84, 92, 92 };
}

//==============================================================================
/** The plug-in playing, its editor embedded into an X11 window of ours at the
    top left of the screen, so that window and screen coordinates agree, and
    the means to play it as a hand and to watch it as a host. */
class EditorWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (std::getenv ("DISPLAY") == nullptr)
            GTEST_SKIP() << "no X display";

        XSetErrorHandler (ignoreXError);
        display = XOpenDisplay (nullptr);

        if (display == nullptr)
            GTEST_SKIP() << "cannot open the X display";
    }

    void TearDown() override
    {
        if (view != nullptr && frame != nullptr)
            close();

        view = nullptr;

        if (window != 0)
            XDestroyWindow (display, window);

        if (display != nullptr)
            XCloseDisplay (display);

        // The plug-in shuts down as the host objects go.
        processing.reset();
        plugin.reset();
        host.reset();
    }

    /** Loads the plug-in, plays a loud block so that the meter has a level to
        swing to, and opens the editor in our window, as a host does. */
    void open()
    {
        host = std::make_unique<Vst3TestHost> (bundleUnderTest());
        plugin = std::make_unique<Vst3Plugin> (*host);
        ASSERT_EQ (plugin->getController().setComponentHandler (&recorder), kResultOk);
        processing = std::make_unique<Vst3Processing> (*plugin, 48000.0, 512);
        processing->process (loudBlock());

        // The view, embedded into a window of ours.
        view = owned (plugin->getController().createView (Vst::ViewType::kEditor));
        ASSERT_NE (view, nullptr);
        EXPECT_EQ (view->isPlatformTypeSupported (kPlatformTypeX11EmbedWindowID), kResultTrue);

        ViewRect size;
        ASSERT_EQ (view->getSize (&size), kResultOk);
        EXPECT_EQ (size.getWidth(), 620);
        EXPECT_EQ (size.getHeight(), 360);
        windowSize = { size.getWidth(), size.getHeight() };

        window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0,
                                      (unsigned) size.getWidth(), (unsigned) size.getHeight(), 0, 0, 0);
        XMapWindow (display, window);
        XSync (display, False);

        frame = std::make_unique<HostWindowFrame> (display, window);
        ASSERT_EQ (view->setFrame (frame.get()), kResultOk);
        ASSERT_EQ (view->attached ((void*) window, kPlatformTypeX11EmbedWindowID), kResultOk);
        EXPECT_GT (frame->numRegisteredHandlers(), 0u);

        // Long enough to paint and for the meter's 30 Hz timer to bring the needle up.
        serve (1500);
    }

    /** Closes the window as a host does. */
    void close()
    {
        EXPECT_EQ (view->removed(), kResultOk);
        EXPECT_EQ (frame->numRegisteredHandlers(), 0u);
        view->setFrame (nullptr);
        view = nullptr;
    }

    /** The window's pixels, also saved as editor-window<suffix>.png beside the test. */
    juce::Image screenshot (const juce::String& suffix)
    {
        const auto image = grab (display, window, { windowSize.x, windowSize.y });
        const auto reference = juce::File (EDITOR_WINDOW_PNG);
        EXPECT_TRUE (writePng (image, reference.getSiblingFile (reference.getFileNameWithoutExtension() + suffix + ".png")));
        return image;
    }

    void serve (int milliseconds)
    {
        frame->runFor (std::chrono::milliseconds (milliseconds));
    }

    //==============================================================================
    /** Puts the pointer at a place at once, as when it comes from elsewhere. */
    void placePointer (juce::Point<int> place)
    {
        pointer = place;
        XTestFakeMotionEvent (display, -1, place.x, place.y, CurrentTime);
        XFlush (display);
        serve (60);
    }

    /** Moves the pointer there in steps of at most 5 pixels, as a hand does. */
    void movePointerTo (juce::Point<int> place)
    {
        while (pointer != place)
        {
            pointer += { juce::jlimit (-5, 5, place.x - pointer.x), juce::jlimit (-5, 5, place.y - pointer.y) };
            XTestFakeMotionEvent (display, -1, pointer.x, pointer.y, CurrentTime);
            XFlush (display);
            serve (15);
        }

        serve (60);
    }

    /** Button 1 is the left button; buttons 4 and 5 are the wheel's notches up and down. */
    void setButton (unsigned int button, bool down)
    {
        XTestFakeButtonEvent (display, button, down ? True : False, CurrentTime);
        XFlush (display);
        serve (40);
    }

    void click()                { setButton (1, true); setButton (1, false); }
    void turnWheel (bool up)    { setButton (up ? 4 : 5, true); setButton (up ? 4 : 5, false); }

    void setShift (bool down)
    {
        XTestFakeKeyEvent (display, XKeysymToKeycode (display, XK_Shift_L), down ? True : False, CurrentTime);
        XFlush (display);
        serve (40);
    }

    //==============================================================================
    /** The parameter's current normalised value, as the host reads it back. */
    Vst::ParamValue hostValue (Vst::ParamID id) const
    {
        return plugin->getController().getParamNormalized (id);
    }

    /** The parameter's current value as the host shows it. */
    juce::String hostText (Vst::ParamID id) const
    {
        Vst::String128 text {};
        plugin->getController().getParamStringByValue (id, hostValue (id), text);
        return toUtf8 (text);
    }

    ::Display* display = nullptr;
    ::Window window = 0;
    juce::Point<int> windowSize, pointer;

    EditRecorder recorder;   // before the plug-in, which holds on to it
    std::unique_ptr<Vst3TestHost> host;
    std::unique_ptr<Vst3Plugin> plugin;
    std::unique_ptr<Vst3Processing> processing;
    std::unique_ptr<HostWindowFrame> frame;
    IPtr<IPlugView> view;
};

//==============================================================================
TEST_F (EditorWindow, OpensInAHostsX11WindowAndPaints)
{
    ASSERT_NO_FATAL_FAILURE (open());
    expectRestingLook (screenshot (""));
}

TEST_F (EditorWindow, DraggingAKnobShowsItsValueInABubbleAndSetsItForTheHost)
{
    ASSERT_NO_FATAL_FAILURE (open());

    // 30 pixels up, of the 250 that sweep the whole range. The bubble shows
    // the value as the host shows it, with the unit where there is one.
    struct DragCase
    {
        const char* title;
        juce::Rectangle<int> knob;
        double valueAfter;           // normalised
        const char* hostTextAfter;
        const char* bubbleBefore;
        const char* bubbleAfter;
    };

    const DragCase cases[] = {
        { "Drive", driveKnob,            0.52,                 "5.20", "4.00",   "5.20" },      // 4 -> 5.2 of 0 to 10
        { "Input", { 40, 84, 92, 92 },   (4.3 + 24.0) / 36.0,  "4.3",  "0.0 dB", "4.3 dB" },    // 0 -> 4.3 dB of -24 to 12, on a 0.1 grid
    };

    for (const auto& drag : cases)
    {
        SCOPED_TRACE (drag.title);
        const auto id = plugin->findParameter (drag.title);
        const auto suffix = "-drag-" + juce::String (drag.title).toLowerCase();

        // Resting on the knob shows no bubble.
        placePointer (drag.knob.getCentre());
        const auto hovering = screenshot ("-hover");
        EXPECT_FALSE (showsBubble (hovering, drag.knob, drag.bubbleBefore));

        setButton (1, true);
        movePointerTo (drag.knob.getCentre() - juce::Point<int> (0, 30));
        serve (100);
        const auto dragging = screenshot (suffix);

        EXPECT_NEAR (hostValue (id), drag.valueAfter, 1e-6);
        EXPECT_EQ (hostText (id), drag.hostTextAfter);
        EXPECT_TRUE (showsBubble (dragging, drag.knob, drag.bubbleAfter));
        EXPECT_FALSE (showsBubble (dragging, drag.knob, drag.bubbleBefore));

        // Letting go takes the bubble away.
        setButton (1, false);
        serve (300);
        const auto released = screenshot (suffix + "-released");

        EXPECT_NEAR (hostValue (id), drag.valueAfter, 1e-6);
        EXPECT_TRUE (sameArea (hovering, released, areaAbove (drag.knob)));

        // The host saw the drag as one gesture, ending where the knob stopped.
        const auto gestures = recorder.changingGestures (id);
        ASSERT_EQ (gestures.size(), 1u);
        EXPECT_NEAR (gestures[0].back(), drag.valueAfter, 1e-6);
    }

    // And the editor is at rest as ever.
    expectRestingLook (screenshot ("-after-drags"));
}

TEST_F (EditorWindow, DoubleClickReturnsDriveToItsDefaultInOneGesture)
{
    ASSERT_NO_FATAL_FAILURE (open());
    const auto drive = plugin->findParameter ("Drive");

    placePointer (driveKnob.getCentre());
    setButton (1, true);
    movePointerTo (driveKnob.getCentre() - juce::Point<int> (0, 20));
    setButton (1, false);
    ASSERT_NEAR (hostValue (drive), 0.48, 1e-6);

    recorder.edits.clear();
    click();
    click();
    serve (200);

    EXPECT_NEAR (hostValue (drive), 0.4, 1e-6);
    EXPECT_EQ (hostText (drive), "4.00");

    const auto gestures = recorder.changingGestures (drive);
    ASSERT_EQ (gestures.size(), 1u);
    ASSERT_EQ (gestures[0].size(), 1u);
    EXPECT_NEAR (gestures[0][0], 0.4, 1e-6);
}

TEST_F (EditorWindow, WheelTurnsDriveByGridSnappedNotchesAndShowsTheBubbleForAMoment)
{
    ASSERT_NO_FATAL_FAILURE (open());
    const auto drive = plugin->findParameter ("Drive");

    placePointer (driveKnob.getCentre());
    const auto resting = screenshot ("-hover");

    // A notch turns the knob by about a 34th of its range, snapped to the
    // 0.01 grid: from 4 to 4.29.
    turnWheel (true);
    serve (100);
    const auto turned = screenshot ("-wheel");

    const auto driveValue = hostValue (drive) * 10.0;
    EXPECT_NEAR (driveValue, 4.29, 1e-5);
    EXPECT_NEAR (driveValue * 100.0, std::round (driveValue * 100.0), 1e-3);
    EXPECT_TRUE (showsBubble (turned, driveKnob, hostText (drive)));

    // Each notch is a gesture of its own for the host.
    const auto gestures = recorder.changingGestures (drive);
    ASSERT_EQ (gestures.size(), 1u);
    EXPECT_EQ (gestures[0].size(), 1u);

    // The bubble goes a moment after the last notch.
    serve (TapeKnob::wheelBubbleMilliseconds + 400);
    EXPECT_TRUE (sameArea (resting, screenshot ("-wheel-later"), areaAbove (driveKnob)));

    // A notch down comes back onto the grid point it left.
    turnWheel (false);
    serve (100);
    EXPECT_NEAR (hostValue (drive), 0.4, 1e-6);
}

TEST_F (EditorWindow, ShiftDragMovesDriveEightTimesMoreFinelyWithoutAJump)
{
    ASSERT_NO_FATAL_FAILURE (open());
    const auto drive = plugin->findParameter ("Drive");
    const auto start = driveKnob.getCentre();

    // A pixel moves drive by 10 / 250 = 0.04, or by 0.005 with Shift held.
    placePointer (start);
    setButton (1, true);
    movePointerTo (start - juce::Point<int> (0, 10));
    EXPECT_NEAR (hostValue (drive) * 10.0, 4.4, 1e-5);

    setShift (true);
    movePointerTo (start - juce::Point<int> (0, 50));
    EXPECT_NEAR (hostValue (drive) * 10.0, 4.6, 1e-5);

    setShift (false);
    movePointerTo (start - juce::Point<int> (0, 60));
    EXPECT_NEAR (hostValue (drive) * 10.0, 5.0, 1e-5);

    setButton (1, false);
    EXPECT_EQ (hostText (drive), "5.00");
}
