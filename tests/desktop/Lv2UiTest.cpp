// The LV2 plug-in's editor as an LV2 host shows it: jalv, Debian's small LV2
// host, loads the bundle on a JACK server of the test's own and embeds the
// editor in its window.

#include "DesktopTestSupport.h"
#include "Lv2TestHost.h"
#include "WindowPixels.h"

TEST (Lv2Ui, OpensInJalvsWindowAndCloses)
{
    Desktop desktop;

    if (! desktop.isOpen())
        GTEST_SKIP() << "no X display";

    JackServer jack (48000, 1024);
    ASSERT_TRUE (jack.isReady()) << "jackd did not start";

    // The bundle alone on the LV2 path, beside the LV2 schemas jalv reads.
    TemporaryFolder lv2Path, home;
    juce::File (lv2BundleUnderTest()).createSymbolicLink (lv2Path.folder.getChildFile ("QuilTape.lv2"), true);

    Subprocess jalv ({ "jalv.gtk3", "urn:quil:quiltape" },
                     { { "LV2_PATH", lv2Path.folder.getFullPathName().toStdString() + ":/usr/lib/lv2" },
                       { "HOME", home.folder.getFullPathName().toStdString() },
                       { "NO_AT_BRIDGE", "1" } });

    const auto window = desktop.waitForWindow (jalv, "QuilTape", milliseconds (30000));
    ASSERT_NE (window, 0u) << "jalv showed no window";

    unsigned long editor = 0;
    ASSERT_TRUE (waitUntil (milliseconds (10000), [&] { return (editor = desktop.findInside (window, 620, 360)) != 0; }))
        << "no 620 x 360 editor inside jalv's window";

    const auto editorBounds = desktop.screenBoundsOf (editor);
    juce::Image editorImage;

    // Painted once its brass corner dots show.
    waitUntil (milliseconds (10000), [&]
    {
        editorImage = desktop.grabScreen (editorBounds);
        return windowpixels::isNear (editorImage.getPixelAt (18, 18), look::brass2, 1);
    });

    EXPECT_TRUE (windowpixels::writePng (desktop.grabScreen (desktop.screenBoundsOf (window)), juce::File (LV2_UI_PNG)));
    windowpixels::expectPaintedEditor (editorImage);

    desktop.close (window);
    EXPECT_EQ (jalv.waitForExit (milliseconds (10000)), std::optional<int> (0));
}
