#pragma once

/*  What a window on the X display shows, and the checks that the plug-in's
    editor is painted in it, for every test that opens the editor in a real
    window: through the VST3 interfaces, in an LV2 host, in the standalone app.
*/

#include <QuilTape.h>

#include <gtest/gtest.h>

// After GoogleTest and JUCE: Xlib's macros (None, Bool, Status) clash with their names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>

namespace windowpixels
{
    /** An area of a window's pixels, or of the screen's when the window is the
        root: XGetImage of a window includes the windows embedded in it. */
    inline juce::Image grab (::Display* display, ::Window window, juce::Rectangle<int> area)
    {
        XSync (display, False);
        auto* xImage = XGetImage (display, window, area.getX(), area.getY(),
                                  (unsigned) area.getWidth(), (unsigned) area.getHeight(), AllPlanes, ZPixmap);

        juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);

        if (xImage == nullptr)
            return image;

        for (int y = 0; y < area.getHeight(); ++y)
        {
            for (int x = 0; x < area.getWidth(); ++x)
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

    /** Writes a screenshot for people to look at, replacing an older one. */
    inline ::testing::AssertionResult writePng (const juce::Image& image, const juce::File& file)
    {
        file.deleteFile();
        juce::FileOutputStream stream (file);

        if (stream.openedOk() && juce::PNGImageFormat().writeImageToStream (image, stream))
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << "cannot write " << file.getFullPathName();
    }

    inline bool isNear (juce::Colour actual, juce::Colour expected, int tolerance)
    {
        return std::abs (actual.getRed() - expected.getRed()) <= tolerance
            && std::abs (actual.getGreen() - expected.getGreen()) <= tolerance
            && std::abs (actual.getBlue() - expected.getBlue()) <= tolerance;
    }

    /** True if some pixel of the area shows the colour: text is anti-aliased,
        but its stems cover whole pixels. */
    inline bool areaShows (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
    {
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (isNear (image.getPixelAt (x, y), colour, tolerance))
                    return true;

        return false;
    }

    inline ::testing::AssertionResult pixelIs (const juce::Image& image, int x, int y, juce::Colour expected, int tolerance)
    {
        const auto actual = image.getPixelAt (x, y);

        if (isNear (actual, expected, tolerance))
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << actual.toDisplayString (false)
                                             << ", expected " << expected.toDisplayString (false) << " within " << tolerance;
    }

    inline bool isBrassy (juce::Colour c)    { return c.getRed() > 90 && c.getRed() > c.getGreen() && c.getGreen() > c.getBlue(); }
    inline bool isBlackish (juce::Colour c)  { return c.getRed() < 80 && c.getGreen() < 80 && c.getBlue() < 80; }

    /** Checks that an image of the editor, 620 x 360, shows its panel, text,
        knobs, meter and selector where they belong. */
    inline void expectPaintedEditor (const juce::Image& image)
    {
        ASSERT_EQ (image.getBounds(), juce::Rectangle<int> (620, 360));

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

        // The meter at (390, 84): brass frame, cream face and "VU".
        EXPECT_TRUE (pixelIs (image, 391, 140, look::brass2, 1));
        EXPECT_TRUE (pixelIs (image, 400, 92, look::cream, 3));
        EXPECT_TRUE (areaShows (image, { 470, 114, 40, 40 }, juce::Colour (0xff3a3226), 30));

        // The selector at (390, 220): panel background, dark brass outline, brass text.
        EXPECT_TRUE (pixelIs (image, 395, 235, look::panel, 2));
        EXPECT_TRUE (pixelIs (image, 487, 220, look::brass2, 2));
        EXPECT_TRUE (pixelIs (image, 390, 235, look::brass2, 2));
        EXPECT_TRUE (areaShows (image, { 392, 222, 120, 26 }, look::brass, 12));
    }
}
