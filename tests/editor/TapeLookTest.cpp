/*
 * Tests TapeLook's rotary knob drawing from two sides: the graphics calls it makes, and the pixels
 * those calls leave. drawKnob builds a fresh TapeLook, points a Graphics at a DrawingRecorder over
 * an image, and passes a slider's rotary start and end angles. Each test can therefore read both
 * the call list and the painted image from a single draw. Parameterised suites cross three knob
 * areas with two cap styles to check the order, rectangles, gradients and pointer bar of the four
 * calls, and the pointer's turn at the range's start, middle and end. Plain tests then compare
 * pixels across styles, slider states and areas too small to hold a knob.
 */
#include "DrawingRecorder.h"

#include <QuilTape.h>

#include <gtest/gtest.h>

namespace
{
    using Kind = DrawCall::Kind;

    /** Draws one knob the way a slider with the default rotary range asks for it. */
    std::vector<DrawCall> drawKnob (bool brassCap, juce::Rectangle<int> area, float sliderPos,
                                    juce::Image& image, juce::Slider& slider)
    {
        // A new look for each draw, so a brassCap setting never carries over from one call to the
        // next.
        TapeLook look;
        look.brassCap = brassCap;

        // The pixel tests read the image after this draw, so the recorder's drawing has to reach
        // it as well as being listed in calls.
        DrawingRecorder recorder (image);
        juce::Graphics g (recorder);
        // A default slider's angles; the pointer suite expects them to land at -144 and +144
        // degrees from straight up.
        const auto range = slider.getRotaryParameters();
        look.drawRotarySlider (g, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                               sliderPos, range.startAngleRadians, range.endAngleRadians, slider);
        return recorder.calls;
    }

    // For tests that only need the call list: a transparent 160 by 160 image, large enough for the
    // furthest geometry case, which reaches x 130 and y 140.
    std::vector<DrawCall> drawKnob (bool brassCap, juce::Rectangle<int> area, float sliderPos)
    {
        juce::Image image (juce::Image::ARGB, 160, 160, true);
        juce::Slider slider;
        return drawKnob (brassCap, area, sliderPos, image, slider);
    }

    // The end points are compared in drawing coordinates, which holds only because the fill
    // carries no transform, as the last check requires.
    void expectGradient (const juce::FillType& fill, juce::Colour first, juce::Point<float> from,
                         juce::Colour second, juce::Point<float> to, bool radial)
    {
        ASSERT_TRUE (fill.isGradient());
        const auto& gradient = *fill.gradient;
        EXPECT_EQ (gradient.isRadial, radial);
        ASSERT_EQ (gradient.getNumColours(), 2);
        EXPECT_EQ (gradient.getColour (0), first);
        EXPECT_EQ (gradient.getColour (1), second);
        EXPECT_NEAR (gradient.point1.x, from.x, 1e-4f);
        EXPECT_NEAR (gradient.point1.y, from.y, 1e-4f);
        EXPECT_NEAR (gradient.point2.x, to.x, 1e-4f);
        EXPECT_NEAR (gradient.point2.y, to.y, 1e-4f);
        EXPECT_TRUE (fill.transform.isIdentity());
    }

    //==============================================================================
    struct GeometryCase
    {
        const char* name;
        juce::Rectangle<int> area;
        // The knob square R is the largest square centred in the area, less 6 on each side: for
        // 120 by 80 at (10, 20), the side is 80 - 12 = 68, at x 10 + (120 - 68) / 2 = 36 and y 26.
        juce::Rectangle<float> knob;                   // R
        juce::Point<float> rimFrom, rimTo;
        juce::Point<float> capFrom, capTo;
        // The cap K is 0.74 of R, centred on it: 0.74 * 80 = 59.2 for the editor knob, giving 46 -
        // 29.6 = 16.4 for its corner.
        juce::Rectangle<float> cap;                    // K
        // A bar 0.04 of R wide, centred on x 0, running from 0.48 of K above the centre for 0.3 of
        // K: for the editor knob, 3.2 wide from y -28.416 to -10.656.
        juce::Rectangle<float> pointer;                // before rotation
        float pointerCorner;
    };

    // The gradient points lie at fixed fractions of R: the rim runs from 0.2 to 0.9 of its side,
    // and the cap from 0.25 to 0.8 across and 0.85 down. For the wide case, 36 + 0.2 * 68 = 49.6
    // and 26 + 0.85 * 68 = 83.8.
    const GeometryCase geometryCases[] = {
        { "editorKnob92x92", { 0, 0, 92, 92 }, { 6.0f, 6.0f, 80.0f, 80.0f },
          { 22.0f, 22.0f }, { 78.0f, 78.0f }, { 26.0f, 26.0f }, { 70.0f, 74.0f },
          { 16.4f, 16.4f, 59.2f, 59.2f }, { -1.6f, -0.48f * 59.2f, 3.2f, 0.3f * 59.2f }, 1.6f },
        { "wide120x80At10_20", { 10, 20, 120, 80 }, { 36.0f, 26.0f, 68.0f, 68.0f },
          { 49.6f, 39.6f }, { 97.2f, 87.2f }, { 53.0f, 43.0f }, { 90.4f, 83.8f },
          { 44.84f, 34.84f, 50.32f, 50.32f }, { -1.36f, -0.48f * 50.32f, 2.72f, 0.3f * 50.32f }, 1.36f },
        { "tall80x120At10_20", { 10, 20, 80, 120 }, { 16.0f, 46.0f, 68.0f, 68.0f },
          { 29.6f, 59.6f }, { 77.2f, 107.2f }, { 33.0f, 63.0f }, { 70.4f, 103.8f },
          { 24.84f, 54.84f, 50.32f, 50.32f }, { -1.36f, -0.48f * 50.32f, 2.72f, 0.3f * 50.32f }, 1.36f },
    };

    struct StyleCase
    {
        const char* name;
        bool brassCap;
        juce::Colour capBase;
        juce::Colour pointer;
    };

    const StyleCase styleCases[] = {
        { "brass", true,  look::brass, juce::Colour (0xff3a2e18) },
        { "black", false, look::black, look::cream },
    };

    // With these, GoogleTest prints a case by its name in failure messages rather than as raw
    // bytes.
    void PrintTo (const GeometryCase& geometry, std::ostream* os)   { *os << geometry.name; }
    void PrintTo (const StyleCase& style, std::ostream* os)         { *os << style.name; }

    // Each value is compared within 1e-4, since fractions such as 0.74 * 68 need not come out
    // exact in float.
    void expectRect (juce::Rectangle<float> actual, juce::Rectangle<float> expected)
    {
        EXPECT_NEAR (actual.getX(), expected.getX(), 1e-4f);
        EXPECT_NEAR (actual.getY(), expected.getY(), 1e-4f);
        EXPECT_NEAR (actual.getWidth(), expected.getWidth(), 1e-4f);
        EXPECT_NEAR (actual.getHeight(), expected.getHeight(), 1e-4f);
    }
}

//==============================================================================
class TapeLookGeometry : public ::testing::TestWithParam<std::tuple<GeometryCase, StyleCase>> {};

TEST_P (TapeLookGeometry, DrawsRimCapRingAndPointerInThatOrder)
{
    const auto& [geometry, style] = GetParam();
    // At half travel the pointer stands straight up.
    const auto calls = drawKnob (style.brassCap, geometry.area, 0.5f);

    ASSERT_EQ (calls.size(), 4u);
    EXPECT_EQ (calls[0].kind, Kind::fillEllipse);
    EXPECT_EQ (calls[1].kind, Kind::fillEllipse);
    EXPECT_EQ (calls[2].kind, Kind::drawEllipse);
    EXPECT_EQ (calls[3].kind, Kind::fillPath);

    // Rim: the same in both styles.
    expectRect (calls[0].area, geometry.knob);
    // Only the cap and pointer depend on the style; the rim takes both of its colours from the
    // look's brass tones in every case.
    expectGradient (calls[0].fill, look::brass.brighter (0.2f), geometry.rimFrom,
                    look::brass2.darker (0.6f), geometry.rimTo, true);

    // Cap.
    expectRect (calls[1].area, geometry.cap);
    expectGradient (calls[1].fill, style.capBase.brighter (0.35f), geometry.capFrom,
                    style.capBase.darker (0.7f), geometry.capTo, true);

    // Ring round the cap.
    expectRect (calls[2].area, geometry.cap);
    EXPECT_FLOAT_EQ (calls[2].size, 1.2f);
    // Black at alpha 0x59, so the cap's own tones show through the ring.
    EXPECT_EQ (calls[2].fill.colour.getARGB(), 0x59000000u);

    // Pointer bar, in knob coordinates before it is turned and moved.
    expectRect (calls[3].path.getBounds(), geometry.pointer);
    EXPECT_EQ (calls[3].fill.colour, style.pointer);

    // Ends rounded with the corner size: the bounding box's corner lies outside
    // the bar, the middle of each end inside.
    const auto bar = geometry.pointer;
    // For the editor knob the corner is 1.6, half the 3.2 width, so each end is a full semicircle
    // centred 1.6 inside it. The point 0.4 in from the box's corner is sqrt(1.2² + 1.2²) ≈ 1.70
    // from that centre, outside the curve, while the middle of the end at the same depth is
    // inside.
    const auto inset = geometry.pointerCorner * 0.25f;
    EXPECT_FALSE (calls[3].path.contains (bar.getX() + inset, bar.getY() + inset));
    EXPECT_FALSE (calls[3].path.contains (bar.getRight() - inset, bar.getBottom() - inset));
    EXPECT_TRUE (calls[3].path.contains (bar.getCentreX(), bar.getY() + inset));
    EXPECT_TRUE (calls[3].path.contains (bar.getCentreX(), bar.getBottom() - inset));
}

// Three areas by two styles give six cases, named from both parts, such as editorKnob92x92_brass.
INSTANTIATE_TEST_SUITE_P (Cases, TapeLookGeometry,
                          ::testing::Combine (::testing::ValuesIn (geometryCases), ::testing::ValuesIn (styleCases)),
                          [] (const auto& testCase)
                          {
                              return std::string (std::get<0> (testCase.param).name) + "_" + std::get<1> (testCase.param).name;
                          });

//==============================================================================
class TapeLookPointer : public ::testing::TestWithParam<std::tuple<std::pair<float, float>, StyleCase>> {};

TEST_P (TapeLookPointer, TurnsAboutTheCentreFromStartToEndAngle)
{
    // The slider position and where the pointer should then point, in degrees clockwise from up.
    const auto [position, degreesFromUp] = std::get<0> (GetParam());
    const auto calls = drawKnob (std::get<1> (GetParam()).brassCap, { 0, 0, 92, 92 }, position);

    ASSERT_EQ (calls.size(), 4u);
    const auto& transform = calls[3].transform;
    const juce::Point<float> centre (46.0f, 46.0f);

    // The knob's own origin lands on the centre, and a point above it swings
    // clockwise from straight up by the angle.
    const auto origin = juce::Point<float>().transformedBy (transform);
    EXPECT_NEAR (origin.x, centre.x, 1e-4f);
    EXPECT_NEAR (origin.y, centre.y, 1e-4f);

    // At position 0, -144 degrees sends the point 20 above the origin to (46 - 20 sin 144°, 46 +
    // 20 cos 36°) ≈ (34.2, 62.2), down and to the left.
    const auto radians = juce::degreesToRadians (degreesFromUp);
    const auto above = juce::Point<float> (0.0f, -20.0f).transformedBy (transform);
    EXPECT_NEAR (above.x, centre.x + 20.0f * std::sin (radians), 1e-3f);
    EXPECT_NEAR (above.y, centre.y - 20.0f * std::cos (radians), 1e-3f);
}

INSTANTIATE_TEST_SUITE_P (Cases, TapeLookPointer,
                          ::testing::Combine (::testing::Values (std::pair { 0.0f, -144.0f },
                                                                 std::pair { 0.5f, 0.0f },
                                                                 std::pair { 1.0f, 144.0f }),
                                              ::testing::ValuesIn (styleCases)));

//==============================================================================
TEST (TapeLook, CapAndPointerColoursShowInThePixels)
{
    for (const auto& style : styleCases)
    {
        SCOPED_TRACE (style.name);
        juce::Image image (juce::Image::ARGB, 92, 92, true);
        juce::Slider slider;
        drawKnob (style.brassCap, { 0, 0, 92, 92 }, 0.5f, image, slider);

        // Straight up, the bar covers x 44.4 to 47.6 from y 17.6 to 35.3.
        EXPECT_EQ (image.getPixelAt (45, 25), style.pointer);

        // Below the centre the cap shows its own tone, not the other style's.
        const auto cap = image.getPixelAt (46, 60);
        const auto other = style.brassCap ? look::black : look::brass;
        // The cap's gradient shades every pixel, so the test asks only that the pixel lies nearer
        // to its own base than to the other style's, as a sum of channel differences.
        const auto distance = [] (juce::Colour a, juce::Colour b)
        {
            return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen())
                 + std::abs (a.getBlue() - b.getBlue());
        };
        EXPECT_LT (distance (cap, style.capBase), distance (cap, other));

        // Nothing is drawn outside the knob square R.
        EXPECT_EQ (image.getPixelAt (3, 3).getAlpha(), 0);
        // R spans 6 to 86 in both directions, so (3, 3) and (88, 46) both lie outside it.
        EXPECT_EQ (image.getPixelAt (88, 46).getAlpha(), 0);
    }
}

// Each point lies 36 or 37 pixels from the centre: inside R, whose radius is 40, and outside the
// cap, whose radius is 29.6. The pointer, which reaches at most 28.4 from the centre, cannot cover
// them at any position.
TEST (TapeLook, RimIsTheSameInBothStyles)
{
    juce::Image brass (juce::Image::ARGB, 92, 92, true), black (juce::Image::ARGB, 92, 92, true);
    juce::Slider slider;
    drawKnob (true, { 0, 0, 92, 92 }, 0.2f, brass, slider);
    drawKnob (false, { 0, 0, 92, 92 }, 0.2f, black, slider);

    for (const auto& rimPoint : { juce::Point<int> (46, 9), juce::Point<int> (82, 46), juce::Point<int> (46, 83) })
        EXPECT_EQ (brass.getPixelAt (rimPoint.x, rimPoint.y), black.getPixelAt (rimPoint.x, rimPoint.y));
}

// A disabled slider with its own fill and thumb colours must draw exactly what a plain one draws;
// ASSERT stops at the first pixel that differs and names it.
TEST (TapeLook, IgnoresTheSlidersStateAndColours)
{
    juce::Image plain (juce::Image::ARGB, 92, 92, true);
    juce::Slider plainSlider;
    drawKnob (false, { 0, 0, 92, 92 }, 0.3f, plain, plainSlider);

    juce::Image styled (juce::Image::ARGB, 92, 92, true);
    juce::Slider styledSlider;
    styledSlider.setEnabled (false);
    styledSlider.setColour (juce::Slider::rotarySliderFillColourId, juce::Colours::red);
    styledSlider.setColour (juce::Slider::thumbColourId, juce::Colours::green);
    drawKnob (false, { 0, 0, 92, 92 }, 0.3f, styled, styledSlider);

    for (int y = 0; y < 92; ++y)
        for (int x = 0; x < 92; ++x)
            ASSERT_EQ (plain.getPixelAt (x, y), styled.getPixelAt (x, y)) << x << ", " << y;
}

// A shorter side of 12 or less leaves nothing of R once 6 is taken from each side, so every
// ellipse must collapse to an empty rectangle.
TEST (TapeLook, AnAreaOf12OrLessShrinksEverythingToTheCentre)
{
    for (const auto& area : { juce::Rectangle<int> (0, 0, 12, 12), juce::Rectangle<int> (5, 7, 12, 40),
                              juce::Rectangle<int> (0, 0, 3, 3), juce::Rectangle<int> (0, 0, 0, 0) })
    {
        SCOPED_TRACE (area.toString());
        juce::Image image (juce::Image::ARGB, 60, 60, true);
        juce::Slider slider;
        const auto calls = drawKnob (true, area, 0.7f, image, slider);

        // The expected centre is where reduced(6) places the empty rectangle: for (5, 7, 12, 40)
        // that is x 11, and y 13 + 28 / 2 = 27. Because the width is zero, getX gives the centre
        // across.
        const auto areaCentre = area.toFloat().reduced (6.0f);
        const juce::Point<float> centre (areaCentre.getX(), areaCentre.getCentreY());

        for (const auto& call : calls)
        {
            // Only the ellipses are checked for position; the pointer path is covered by the pixel
            // count below.
            if (call.kind == Kind::fillEllipse || call.kind == Kind::drawEllipse)
            {
                EXPECT_TRUE (call.area.isEmpty());
                EXPECT_NEAR (call.area.getCentreX(), centre.x, 1e-4f);
                EXPECT_NEAR (call.area.getCentreY(), centre.y, 1e-4f);
            }
        }

        // The 1.2-pixel ring may leave a faint trace; the knob itself is gone.
        int opaquePixels = 0;

        // A pixel counts as drawn only above half opacity, which lets faint antialiasing from the
        // ring pass.
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 60; ++x)
                opaquePixels += image.getPixelAt (x, y).getAlpha() > 128 ? 1 : 0;

        EXPECT_EQ (opaquePixels, 0);
    }
}
