/*  The CLAP plug-in's editor in a real window, opened the way a Linux CLAP host
    opens it: the GUI is created for X11, embedded into an X11 window of ours,
    and our event loop serves the plug-in's timers and file descriptors. The
    window's pixels are saved as a PNG and get the same checks as the VST3
    editor's window.
*/

#include "ClapTestHost.h"

#include "WindowPixels.h"

#include <cstdlib>

using namespace windowpixels;

namespace
{
    /** Without a window manager the framework sets a few window-manager
        properties whose atoms do not exist: harmless errors, which Xlib's
        default handler would end the process for. */
    int ignoreXError (::Display*, XErrorEvent*)
    {
        return 0;
    }
}

TEST (ClapEditor, OpensInAHostsX11WindowAndPaints)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display";

    XSetErrorHandler (ignoreXError);
    auto* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);

    {
        ClapTestHost host (clapPluginUnderTest());
        ClapPlugin plugin (host);
        const auto* gui = plugin.extension<clap_plugin_gui> (CLAP_EXT_GUI);
        ASSERT_NE (gui, nullptr);

        // Embedded in an X11 window, the window system of the platform it was built for; no other.
        EXPECT_TRUE (gui->is_api_supported (&plugin.get(), CLAP_WINDOW_API_X11, false));
        EXPECT_FALSE (gui->is_api_supported (&plugin.get(), CLAP_WINDOW_API_X11, true));
        EXPECT_FALSE (gui->is_api_supported (&plugin.get(), CLAP_WINDOW_API_COCOA, false));
        EXPECT_FALSE (gui->is_api_supported (&plugin.get(), CLAP_WINDOW_API_WIN32, false));

        ASSERT_TRUE (gui->create (&plugin.get(), CLAP_WINDOW_API_X11, false));

        uint32_t width = 0, height = 0;
        ASSERT_TRUE (gui->get_size (&plugin.get(), &width, &height));
        EXPECT_EQ (width, 620u);
        EXPECT_EQ (height, 360u);
        EXPECT_FALSE (gui->can_resize (&plugin.get()));

        const auto window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, width, height, 0, 0, 0);
        XMapWindow (display, window);
        XSync (display, False);

        clap_window parent {};
        parent.api = CLAP_WINDOW_API_X11;
        parent.x11 = window;
        ASSERT_TRUE (gui->set_parent (&plugin.get(), &parent));
        ASSERT_TRUE (gui->show (&plugin.get()));
        EXPECT_GT (plugin.numRegisteredHandlers(), 0u) << "the editor's timers and X connection on the host's loop";

        plugin.serve (std::chrono::milliseconds (1500));

        const auto image = grab (display, window, { 620, 360 });
        EXPECT_TRUE (writePng (image, juce::File (CLAP_WINDOW_PNG)));
        expectPaintedEditor (image);

        gui->hide (&plugin.get());
        gui->destroy (&plugin.get());
        plugin.serve (std::chrono::milliseconds (100));
        XDestroyWindow (display, window);
    }

    XCloseDisplay (display);
}
