/*
 * Tests a VuMeter component by painting it into a DrawingRecorder and checking the recorded draw
 * calls, and by stepping its smoothing with tick. A fixture holds the atomic level the meter
 * reads, and each test sets a size and either a displayLevel or a level before painting. The
 * recorded calls come back in paint order: frame, face, legend, label and needle. Parameterised
 * suites sweep needle levels and component sizes.
 */
#include "DrawingRecorder.h"
#include "EditorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
    using Kind = DrawCall::Kind;

    // Needle and print colours are compared as raw ARGB words, not as named colours.
    constexpr juce::uint32 darkNeedle = 0xff222222;
    constexpr juce::uint32 redNeedle = 0xffc0392b;
    constexpr juce::uint32 printColour = 0xff3a3226;

    std::vector<DrawCall> paintMeter (VuMeter& meter)
    {
        // juce::Image needs positive dimensions, so a 0 x 0 meter still paints into a 1 x 1 image.
        juce::Image image (juce::Image::ARGB, juce::jmax (1, meter.getWidth()), juce::jmax (1, meter.getHeight()), true);
        DrawingRecorder recorder (image);
        juce::Graphics g (recorder);
        meter.paint (g);
        return recorder.calls;
    }

    DrawCall needleOf (const std::vector<DrawCall>& calls)
    {
        // The needle is the first line call; every other call is a fill or glyph run.
        for (const auto& call : calls)
            if (call.kind == Kind::line)
                return call;

        // This failure does not stop the test, so a default line is returned and the caller's own
        // checks fail on it too.
        ADD_FAILURE() << "no needle drawn";
        return { Kind::line };
    }

    /** The needle's angle from straight up, positive to the right. */
    float degreesFromUp (juce::Line<float> needle)
    {
        const auto delta = needle.getEnd() - needle.getStart();
        // Screen y grows downward, so -y points up; atan2(x, -y) gives 0 for upright and a
        // positive angle to the right.
        return juce::radiansToDegrees (std::atan2 (delta.x, -delta.y));
    }

    void expectRect (juce::Rectangle<float> actual, juce::Rectangle<float> expected)
    {
        EXPECT_FLOAT_EQ (actual.getX(), expected.getX());
        EXPECT_FLOAT_EQ (actual.getY(), expected.getY());
        EXPECT_FLOAT_EQ (actual.getWidth(), expected.getWidth());
        EXPECT_FLOAT_EQ (actual.getHeight(), expected.getHeight());
    }

    /** Every glyph's baseline origin lies in the rectangle. */
    void expectGlyphsWithin (const DrawCall& text, juce::Rectangle<float> area)
    {
        // An assertion here ends only this helper, not the calling test.
        ASSERT_FALSE (text.glyphPositions.empty());

        for (const auto& position : text.glyphPositions)
        {
            EXPECT_GE (position.x, area.getX());
            EXPECT_LE (position.x, area.getRight());
            // A baseline origin sitting exactly on the top edge would put the text above the area,
            // so the top bound is strict.
            EXPECT_GT (position.y, area.getY());
            EXPECT_LE (position.y, area.getBottom());
        }
    }

    // level is declared before meter because members are built in declaration order and meter is
    // constructed from level.
    class VuMeterTest : public ::testing::Test
    {
    protected:
        std::atomic<float> level { 0.0f };
        VuMeter meter { level };
    };
}

//==============================================================================
struct NeedleCase
{
    const char* name;
    float displayLevel;
    float degreesFromUp;
    juce::uint32 colour;
};

// GoogleTest uses this to print a case by its name in failure messages instead of its raw bytes.
void PrintTo (const NeedleCase& needleCase, std::ostream* os)   { *os << needleCase.name; }

class VuMeterNeedle : public VuMeterTest,
                      public ::testing::WithParamInterface<NeedleCase> {};

TEST_P (VuMeterNeedle, AngleAndColourFollowTheLevelInDecibels)
{
    const auto& expected = GetParam();
    meter.setSize (195, 110);
    meter.displayLevel = expected.displayLevel;

    const auto needle = needleOf (paintMeter (meter));

    // The expected angles fit -52 + 100n, where n is the needle's position: n = 0.52 gives
    // upright, and n = 1 gives the pinned +48.
    EXPECT_NEAR (degreesFromUp (needle.line), expected.degreesFromUp, 1e-3f);
    EXPECT_EQ (needle.fill.colour.getARGB(), expected.colour);
    EXPECT_FLOAT_EQ (needle.size, 2.0f);

    // It pivots 6 pixels above the bottom and is 0.82 of the meter's height long.
    EXPECT_FLOAT_EQ (needle.line.getStartX(), 97.5f);
    // At 195 x 110 the pivot is at 195 / 2 = 97.5 and 110 - 6 = 104, and the length is 0.82 * 110
    // = 90.2.
    EXPECT_FLOAT_EQ (needle.line.getStartY(), 104.0f);
    EXPECT_NEAR (needle.line.getLength(), 90.2f, 1e-4f);
}

// NaN, negative and tiny negative levels all rest at -52 with the dark needle, like silence; red
// starts between 0.88 and 0.89.
INSTANTIATE_TEST_SUITE_P (Levels, VuMeterNeedle, ::testing::Values (
    NeedleCase { "silence",            0.0f,    -52.0f,     darkNeedle },
    NeedleCase { "justBelowMinus26dB", 0.05f,   -52.0f,     darkNeedle },
    NeedleCase { "minus20dB",          0.1f,    -31.3100f,  darkNeedle },
    NeedleCase { "half",               0.5f,    16.8945f,   darkNeedle },
    NeedleCase { "lastDark",           0.88f,   33.8264f,   darkNeedle },
    NeedleCase { "firstRed",           0.89f,   34.1649f,   redNeedle },
    NeedleCase { "zeroDB",             1.0f,    37.6552f,   redNeedle },
    NeedleCase { "plus6dBPinned",      2.0f,    48.0f,      redNeedle },
    NeedleCase { "notANumber",         std::numeric_limits<float>::quiet_NaN(), -52.0f, darkNeedle },
    NeedleCase { "negative",           -0.5f,   -52.0f,     darkNeedle },
    NeedleCase { "cancelsTheOffset",   -1.0e-6f, -52.0f,    darkNeedle }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST_F (VuMeterTest, NeedleTipsAtRestUprightAndFullScale)
{
    meter.setSize (195, 110);

    struct Tip { float displayLevel; juce::Point<float> tip; };

    // 0.284445 is -10.92 dB, n = 0.52, where the needle stands upright.
    for (const auto& [displayLevel, tip] : { Tip { 0.0f, { 26.4214f, 48.4673f } },
                                             Tip { 0.284445f, { 97.5f, 13.8f } },
                                             Tip { 3.0f, { 164.5317f, 43.6444f } } })
    {
        SCOPED_TRACE (displayLevel);
        meter.displayLevel = displayLevel;
        const auto needle = needleOf (paintMeter (meter));
        // Worked rest tip: 97.5 + 90.2 * sin(-52°) ≈ 26.42 and 104 - 90.2 * cos(52°) ≈ 48.47;
        // upright is 104 - 90.2 = 13.8.
        EXPECT_NEAR (needle.line.getEndX(), tip.x, 2e-3f);
        EXPECT_NEAR (needle.line.getEndY(), tip.y, 2e-3f);
    }
}

//==============================================================================
TEST_F (VuMeterTest, PaintsFrameFaceLegendLabelAndNeedleInOrder)
{
    meter.setSize (195, 110);
    const auto calls = paintMeter (meter);

    // Exactly five calls: frame, face, legend, label and needle, in that order.
    ASSERT_EQ (calls.size(), 5u);

    EXPECT_EQ (calls[0].kind, Kind::fillRoundedRectangle);
    expectRect (calls[0].area, { 0.0f, 0.0f, 195.0f, 110.0f });
    EXPECT_FLOAT_EQ (calls[0].size, 8.0f);
    EXPECT_EQ (calls[0].fill.colour, look::brass2);

    EXPECT_EQ (calls[1].kind, Kind::fillRoundedRectangle);
    // The face is the frame inset by 4 on every side: 195 - 8 = 187 and 110 - 8 = 102.
    expectRect (calls[1].area, { 4.0f, 4.0f, 187.0f, 102.0f });
    EXPECT_FLOAT_EQ (calls[1].size, 6.0f);
    ASSERT_TRUE (calls[1].fill.isGradient());
    const auto& shading = *calls[1].fill.gradient;
    EXPECT_FALSE (shading.isRadial);
    EXPECT_EQ (shading.getNumColours(), 2);
    EXPECT_EQ (shading.getColour (0), look::cream);
    EXPECT_EQ (shading.getColour (1), look::cream.darker (0.15f));
    EXPECT_EQ (shading.point1, juce::Point<float> (4.0f, 4.0f));
    // The gradient runs vertically over the face, from its top at 4 to its bottom at 4 + 102 =
    // 106.
    EXPECT_EQ (shading.point2, juce::Point<float> (4.0f, 106.0f));

    const auto& legend = calls[2];
    EXPECT_EQ (legend.kind, Kind::glyphs);
    EXPECT_EQ (legend.fill.colour.getARGB(), printColour);
    EXPECT_FLOAT_EQ (legend.font.getHeight(), 11.0f);
    EXPECT_FALSE (legend.font.isBold());
    EXPECT_EQ (legend.font.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
    // The legend sits in an 18-pixel band along the top of the face.
    expectGlyphsWithin (legend, { 4.0f, 4.0f, 187.0f, 18.0f });

    const auto& label = calls[3];
    EXPECT_EQ (label.kind, Kind::glyphs);
    EXPECT_EQ (label.fill.colour.getARGB(), printColour);
    EXPECT_FLOAT_EQ (label.font.getHeight(), 15.0f);
    EXPECT_TRUE (label.font.isBold());
    EXPECT_EQ (label.glyphPositions.size(), 2u);
    // The label lies below y = 30, which is why meters 30 pixels high or less have no label.
    expectGlyphsWithin (label, { 0.0f, 30.0f, 195.0f, 80.0f });

    EXPECT_EQ (calls[4].kind, Kind::line);
}

TEST_F (VuMeterTest, TextsAreCentredAndTheLegendFitsUncut)
{
    meter.setSize (195, 110);
    const auto calls = paintMeter (meter);
    ASSERT_EQ (calls.size(), 5u);

    // One glyph per character, spaces included: an ellipsis would shorten the run.
    const auto& legend = calls[2].glyphPositions;
    const auto& label = calls[3].glyphPositions;
    // A truncated legend would have fewer glyphs than characters, so the count proves it was drawn
    // uncut.
    ASSERT_EQ (legend.size(), (size_t) juce::String ("-20  -10  -7 -5 -3 -1 0 +3").length());
    ASSERT_EQ (label.size(), 2u);

    // Centred: as much room left of the first glyph as right of the last one,
    // give or take the last glyph's own width.
    const auto legendFont = calls[2].font;
    // Glyph width is taken as 0.7 of the font height: 11 * 0.7 = 7.7 pixels, which is also the
    // tolerance.
    const auto lastWidth = legendFont.getHeight() * 0.7f;
    // The face spans x = 4 to 4 + 187 = 191, so the two margins are measured against those edges.
    EXPECT_NEAR (legend.front().x - 4.0f, 191.0f - (legend.back().x + lastWidth), lastWidth);
    // The label's midpoint, from its first glyph to the end of its last 10.5-pixel-wide glyph,
    // must sit within 6 pixels of 97.5.
    EXPECT_NEAR ((label.front().x + label.back().x + 15.0f * 0.7f) * 0.5f, 97.5f, 6.0f);
}

//==============================================================================
TEST_F (VuMeterTest, EachTickMovesEighteenPercentOfTheWayToTheLevel)
{
    // Rising from rest towards 1.0: 1 - 0.82^k after k ticks.
    level = 1.0f;

    for (int k = 1; k <= 40; ++k)
    {
        tick (meter);
        // Each tick moves 0.18 of the remaining gap: 0.18 after one tick, then 0.18 + 0.82 * 0.18
        // = 0.3276 after two.
        EXPECT_NEAR (meter.displayLevel, 1.0 - std::pow (0.82, k), 1e-6) << "tick " << k;
    }

    // Falling to silence: the same factor, 0.82 per tick.
    level = 0.0f;

    for (int k = 1; k <= 40; ++k)
    {
        const auto before = meter.displayLevel;
        tick (meter);
        // With the target at 0, the gap is the value itself, so each tick multiplies it by 0.82.
        EXPECT_FLOAT_EQ (meter.displayLevel, before * 0.82f) << "tick " << k;
    }
}

TEST_F (VuMeterTest, ReadsTheLevelOnlyOnATickAndSettlesOnIt)
{
    meter.setSize (195, 110);
    level = 1.0f;

    // Painting reads nothing from the processor.
    EXPECT_EQ (meter.displayLevel, 0.0f);
    // displayLevel changes only on tick, so a level of 1.0 still paints the needle at rest.
    EXPECT_FLOAT_EQ (degreesFromUp (needleOf (paintMeter (meter)).line), -52.0f);

    // A level that stops changing holds the needle there, with no fall-back to rest.
    level = 0.5f;
    // After this many ticks, 0.82 to that power leaves far less than 1e-6 of the gap. More ticks
    // must not move the needle, which shows there is no decay toward rest.
    tick (meter, 200);
    EXPECT_NEAR (meter.displayLevel, 0.5f, 1e-6f);
    tick (meter, 100);
    EXPECT_NEAR (meter.displayLevel, 0.5f, 1e-6f);
    // This matches the "half" needle case, which ties the smoothed value to the angle.
    EXPECT_NEAR (degreesFromUp (needleOf (paintMeter (meter)).line), 16.8945f, 1e-3f);
}

//==============================================================================
class VuMeterSize : public VuMeterTest,
                    public ::testing::WithParamInterface<juce::Point<int>> {};

TEST_P (VuMeterSize, FrameAndNeedleFollowTheBoundsAtAnySize)
{
    const auto w = GetParam().x, h = GetParam().y;
    meter.setSize (w, h);
    meter.displayLevel = 1.0f;

    const auto calls = paintMeter (meter);
    ASSERT_GE (calls.size(), 3u);

    EXPECT_EQ (calls.front().kind, Kind::fillRoundedRectangle);
    expectRect (calls.front().area, { 0.0f, 0.0f, (float) w, (float) h });

    EXPECT_EQ (calls[1].kind, Kind::fillRoundedRectangle);
    // The 4-pixel inset clamps at zero, so widths or heights of 8 or less give an empty face
    // rather than a negative one.
    expectRect (calls[1].area, { 4.0f, 4.0f, (float) juce::jmax (0, w - 8), (float) juce::jmax (0, h - 8) });

    const auto needle = needleOf (calls);
    EXPECT_FLOAT_EQ (needle.line.getStartX(), (float) w * 0.5f);
    EXPECT_FLOAT_EQ (needle.line.getStartY(), (float) h - 6.0f);
    // Pivot and length scale with the bounds: at 300 x 200 the pivot is at (150, 194) and the
    // length is 164.
    EXPECT_NEAR (needle.line.getLength(), 0.82f * (float) h, 1e-4f);

    // No "VU" without room below the legend's 30 pixels.
    if (h <= 30)
    {
        // Without a label the frame, face, legend and needle leave at most four calls.
        EXPECT_LE (calls.size(), 4u);
    }
}

// The sizes cover zero, the 8-pixel inset boundary, and the 30 / 31 boundary for the label.
INSTANTIATE_TEST_SUITE_P (Tiny, VuMeterSize, ::testing::Values (juce::Point<int> (0, 0), juce::Point<int> (1, 1),
                                                                  juce::Point<int> (8, 8), juce::Point<int> (9, 5),
                                                                  juce::Point<int> (40, 30), juce::Point<int> (195, 31),
                                                                  juce::Point<int> (300, 200)));
