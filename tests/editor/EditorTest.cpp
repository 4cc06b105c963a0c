/*
 * Google Test cases for the plugin editor, checked through one fixture processor that each test
 * opens an editor on with OpenEditor and reaches by child index. The knobCases table fixes the
 * child order, and speedBoxIndex and meterIndex follow it, so layout, look, binding and restore
 * tests all look children up by position. The tests cover the fixed size and bounds, which look
 * object each knob uses, two-way links between controls and parameters, text shown to hosts, and
 * state restored from a project. A heap check opens and closes the editor two hundred times inside
 * JUCE's message loop. Painting is checked twice: DrawingRecorder captures the editor's own
 * drawing calls, and snapshots give the resulting pixels.
 */
#include "DrawingRecorder.h"
#include "EditorTestSupport.h"
#include "../support/ParameterUnits.h"

#include <gtest/gtest.h>
#include <malloc.h>

namespace
{
    using Kind = DrawCall::Kind;

    // One row per knob, in child order: the parameter the knob is bound to, whether it should use
    // the brass-cap style, and its expected bounds in editor coordinates.
    struct KnobCase
    {
        const char* parameterID;
        bool brassCap;
        juce::Rectangle<int> bounds;
    };

    // In z-order: the knobs come first, in this order.
    const KnobCase knobCases[] = {
        { "input",  true,  { 40,  84,  92, 92 } },
        { "drive",  false, { 150, 84,  92, 92 } },
        { "bias",   false, { 260, 84,  92, 92 } },
        { "wow",    true,  { 40,  220, 92, 92 } },
        { "hiss",   false, { 150, 220, 92, 92 } },
        { "output", true,  { 260, 220, 92, 92 } },
    };

    // The speed box and meter come right after the six knobs, which is why the editor must have
    // exactly eight children.
    constexpr int speedBoxIndex = 6;
    constexpr int meterIndex = 7;

    // Google Test builds a fresh fixture for every test, so each test starts from a new processor
    // with default parameter values.
    class EditorTest : public ::testing::Test
    {
    protected:
        // Reads the value the audio path sees, so knob values are compared with the parameter
        // after its own snapping.
        float raw (const char* id) const   { return processor.parameters.getRawParameterValue (id)->load(); }

        /** Changes a parameter as a host does. */
        void hostSets (const char* id, float value)
        {
            testsupport::setParameter (processor, id, value);
        }

        // Calls only the editor's paint, not its children's, so the recorded list holds just the
        // background, text and corner dots. The image matches the editor's current size, so a
        // later setSize changes what paint is given.
        std::vector<DrawCall> paintEditorItself (juce::AudioProcessorEditor& editor)
        {
            juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
            DrawingRecorder recorder (image);
            juce::Graphics g (recorder);
            editor.paint (g);
            return recorder.calls;
        }

        // Declared in the fixture and so built before the test body, it outlives every OpenEditor
        // local that refers to it.
        QuilTapeProcessor processor;
    };

    // Dots are 8 by 8 and sit 14 in from each edge, so at 620 wide the right dot's x is 620 - 14 -
    // 8 = 598.
    void expectDot (const DrawCall& call, float x, float y)
    {
        EXPECT_EQ (call.kind, Kind::fillEllipse);
        EXPECT_EQ (call.area, juce::Rectangle<float> (x, y, 8.0f, 8.0f));
        EXPECT_EQ (call.fill.colour, look::brass2);
    }

    // Glyph positions are baseline origins after the transform. A baseline on the area's bottom
    // edge is accepted separately because the rectangle test excludes that edge.
    void expectText (const DrawCall& call, juce::Colour colour, float height, bool bold,
                     juce::Rectangle<int> area, juce::Justification justification)
    {
        ASSERT_EQ (call.kind, Kind::glyphs);
        EXPECT_EQ (call.fill.colour, colour);
        EXPECT_FLOAT_EQ (call.font.getHeight(), height);
        EXPECT_EQ (call.font.isBold(), bold);
        ASSERT_FALSE (call.glyphPositions.empty());

        for (const auto& position : call.glyphPositions)
        {
            EXPECT_TRUE (area.toFloat().contains (position) || position.y == (float) area.getBottom())
                << position.toString() << " outside " << area.toString();
        }

        const auto first = call.glyphPositions.front().x;
        const auto last = call.glyphPositions.back().x;

        // Centred text is judged by the gap before the first origin minus the gap after the last
        // one, within one font height. For area x 40, right 132, first 60 and last 110, that gives
        // 20 - 22 = -2.
        if (justification == juce::Justification::left)
            EXPECT_NEAR (first, (float) area.getX(), 0.5f);
        else
            EXPECT_NEAR ((first - (float) area.getX()) - ((float) area.getRight() - last), 0.0f, height);
    }

    // Compares channel by channel within the tolerance and demands full opacity, so a transparent
    // pixel fails even if its colour is near.
    bool isNear (juce::Colour actual, juce::Colour expected, int tolerance)
    {
        return std::abs (actual.getRed() - expected.getRed()) <= tolerance
            && std::abs (actual.getGreen() - expected.getGreen()) <= tolerance
            && std::abs (actual.getBlue() - expected.getBlue()) <= tolerance
            && actual.getAlpha() == 255;
    }
}

//==============================================================================
TEST_F (EditorTest, OpensAsAFixed620By360Window)
{
    OpenEditor editor (processor);

    // Checks that the concrete editor class is returned, not just some AudioProcessorEditor.
    EXPECT_NE (dynamic_cast<QuilTapeEditor*> (&*editor), nullptr);
    EXPECT_EQ (editor->getWidth(), 620);
    EXPECT_EQ (editor->getHeight(), 360);
    EXPECT_FALSE (editor->isResizable());
    EXPECT_EQ (processor.getActiveEditor(), &*editor);
}

TEST_F (EditorTest, ChildrenSitAtTheirFixedBoundsInZOrder)
{
    OpenEditor editor (processor);
    ASSERT_EQ (editor->getNumChildComponents(), 8);

    for (int i = 0; i < 6; ++i)
    {
        auto* knob = editor.child<juce::Slider> (i);
        ASSERT_NE (knob, nullptr) << i;
        EXPECT_EQ (knob->getBounds(), knobCases[i].bounds) << knobCases[i].parameterID;
    }

    auto* speedBox = editor.child<juce::ComboBox> (speedBoxIndex);
    auto* meter = editor.child<VuMeter> (meterIndex);
    ASSERT_NE (speedBox, nullptr);
    ASSERT_NE (meter, nullptr);
    EXPECT_EQ (speedBox->getBounds(), juce::Rectangle<int> (390, 220, 195, 30));
    EXPECT_EQ (meter->getBounds(), juce::Rectangle<int> (390, 84, 195, 110));

    for (auto* child : editor->getChildren())
        EXPECT_TRUE (child->isVisible());
}

TEST_F (EditorTest, KnobsAreRotaryDragKnobsWithoutTextBoxInTheirStyle)
{
    OpenEditor editor (processor);
    // A default slider supplies the default rotary angles that every knob must keep.
    const juce::Slider defaults;
    TapeLook* brassLook = nullptr;
    TapeLook* blackLook = nullptr;

    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE (knobCases[i].parameterID);
        auto* knob = editor.child<juce::Slider> (i);
        ASSERT_NE (knob, nullptr);

        EXPECT_EQ (knob->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (knob->getTextBoxPosition(), juce::Slider::NoTextBox);
        EXPECT_EQ (knob->getRotaryParameters().startAngleRadians, defaults.getRotaryParameters().startAngleRadians);
        EXPECT_EQ (knob->getRotaryParameters().endAngleRadians, defaults.getRotaryParameters().endAngleRadians);
        EXPECT_FALSE (knob->getVelocityBasedMode());

        // The cast fails, and the test stops, if a knob has no TapeLook.
        auto* look = dynamic_cast<TapeLook*> (&knob->getLookAndFeel());
        ASSERT_NE (look, nullptr);
        EXPECT_EQ (look->brassCap, knobCases[i].brassCap);

        // One look object per style, shared by its three knobs.
        auto*& shared = knobCases[i].brassCap ? brassLook : blackLook;

        if (shared == nullptr)
            shared = look;

        EXPECT_EQ (look, shared);
    }

    // Brass and black knobs must use two distinct look objects.
    EXPECT_NE (brassLook, blackLook);

    // The editor, the selector and the meter keep the default look.
    auto& defaultLook = juce::LookAndFeel::getDefaultLookAndFeel();
    EXPECT_EQ (&editor->getLookAndFeel(), &defaultLook);
    EXPECT_EQ (&editor->getChildComponent (speedBoxIndex)->getLookAndFeel(), &defaultLook);
    EXPECT_EQ (&editor->getChildComponent (meterIndex)->getLookAndFeel(), &defaultLook);
}

TEST_F (EditorTest, KnobsFollowTheirParametersBothWays)
{
    OpenEditor editor (processor);

    for (int i = 0; i < 6; ++i)
    {
        const auto* id = knobCases[i].parameterID;
        SCOPED_TRACE (id);
        auto* knob = editor.child<juce::Slider> (i);
        ASSERT_NE (knob, nullptr);

        const auto range = processor.parameters.getParameterRange (id);
        EXPECT_FLOAT_EQ ((float) knob->getMinimum(), range.start);
        EXPECT_FLOAT_EQ ((float) knob->getMaximum(), range.end);
        // On opening, each knob already shows the parameter's current value.
        EXPECT_FLOAT_EQ ((float) knob->getValue(), raw (id));

        // A host change moves the knob...
        const auto fromHost = range.start + (range.end - range.start) * 0.25f;
        hostSets (id, fromHost);
        // The tolerance is the parameter's step, since the host value is snapped before it reaches
        // the knob.
        EXPECT_NEAR (knob->getValue(), fromHost, range.interval);

        // ...and turning the knob sets the parameter.
        const auto fromKnob = range.start + (range.end - range.start) * 0.75f;
        // A synchronous notification lets the attachment write the parameter before the next line
        // reads it.
        knob->setValue (fromKnob, juce::sendNotificationSync);
        EXPECT_NEAR (raw (id), fromKnob, range.interval);
    }
}

TEST_F (EditorTest, KnobsBubbleTheValueAsTheHostShowsItWithItsUnit)
{
    // In knob order. The parameters themselves carry no unit, so hosts show
    // them as before; the bubble adds the decibels.
    struct TextCase { float value; const char* hostText; const char* bubbleText; };

    // Each row holds a value, the host's text for it and the knob bubble's text, in the same order
    // as knobCases.
    const TextCase cases[] = {
        { -3.0f,  "-3.0",  "-3.0 dB" },
        { 4.0f,   "4.00",  "4.00" },
        { -0.5f,  "-0.50", "-0.50" },
        { 0.25f,  "0.25",  "0.25" },
        { 0.15f,  "0.15",  "0.15" },
        { 12.0f,  "12.0",  "12.0 dB" },
    };

    OpenEditor editor (processor);

    for (int i = 0; i < 6; ++i)
    {
        const auto* id = knobCases[i].parameterID;
        SCOPED_TRACE (id);
        auto* knob = editor.child<juce::Slider> (i);
        ASSERT_NE (knob, nullptr);

        hostSets (id, cases[i].value);
        const auto* parameter = processor.parameters.getParameter (id);
        EXPECT_EQ (parameter->getCurrentValueAsText(), cases[i].hostText);
        // With an empty label, the decibel suffix can only come from the knob's own text
        // conversion.
        EXPECT_EQ (parameter->getLabel(), "");
        EXPECT_EQ (knob->getTextFromValue (knob->getValue()), cases[i].bubbleText);
    }
}

TEST_F (EditorTest, SpeedBoxListsTheTwoSpeedsInBrassOnPanel)
{
    OpenEditor editor (processor);
    auto* box = editor.child<juce::ComboBox> (speedBoxIndex);
    ASSERT_NE (box, nullptr);

    ASSERT_EQ (box->getNumItems(), 2);
    EXPECT_EQ (box->getItemText (0), "7.5 ips");
    // Item ids are the speed value plus one: id 1 is speed 0 and id 2 is speed 1.
    EXPECT_EQ (box->getItemId (0), 1);
    EXPECT_EQ (box->getItemText (1), "15 ips");
    EXPECT_EQ (box->getItemId (1), 2);
    EXPECT_TRUE (box->getName().isEmpty());

    EXPECT_EQ (box->findColour (juce::ComboBox::backgroundColourId), look::panel);
    EXPECT_EQ (box->findColour (juce::ComboBox::textColourId), look::brass);
    EXPECT_EQ (box->findColour (juce::ComboBox::outlineColourId), look::brass2);

    // These colours stay unset, so the default look draws the arrow, button and focus outline.
    for (auto id : { juce::ComboBox::arrowColourId, juce::ComboBox::buttonColourId, juce::ComboBox::focusedOutlineColourId })
        EXPECT_FALSE (box->isColourSpecified (id)) << id;
}

TEST_F (EditorTest, SpeedBoxShows15ipsByDefaultAndFollowsSpeedBothWays)
{
    OpenEditor editor (processor);
    auto* box = editor.child<juce::ComboBox> (speedBoxIndex);
    ASSERT_NE (box, nullptr);

    // The default speed of 1 selects id 2.
    EXPECT_EQ (box->getSelectedId(), 2);
    EXPECT_EQ (box->getText(), "15 ips");

    box->setSelectedId (1, juce::sendNotificationSync);
    // Choosing id 1 sets speed 0.
    EXPECT_EQ (raw ("speed"), 0.0f);

    box->setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (raw ("speed"), 1.0f);

    // A host change to speed 0 moves the box back to id 1.
    hostSets ("speed", 0.0f);
    EXPECT_EQ (box->getSelectedId(), 1);
    EXPECT_EQ (box->getText(), "7.5 ips");
}

TEST_F (EditorTest, OpensOnValuesRestoredFromASavedProject)
{
    {
        QuilTapeProcessor saved;
        // setValueNotifyingHost takes normalised values, and the trailing comments give the plain
        // values they map to.
        saved.parameters.getParameter ("drive")->setValueNotifyingHost (0.75f);    // 7.5
        saved.parameters.getParameter ("speed")->setValueNotifyingHost (0.0f);     // "7.5 ips"
        saved.parameters.getParameter ("output")->setValueNotifyingHost (0.5f);    // -6 dB

        juce::MemoryBlock project;
        saved.getStateInformation (project);
        // The saved processor is destroyed when this scope closes, so the editor below can only
        // show state restored into the fixture's processor.
        processor.setStateInformation (project.getData(), (int) project.getSize());
    }

    OpenEditor editor (processor);
    // Child 1 is the drive knob and child 5 the output knob.
    EXPECT_FLOAT_EQ ((float) editor.child<juce::Slider> (1)->getValue(), 7.5f);
    EXPECT_FLOAT_EQ ((float) editor.child<juce::Slider> (5)->getValue(), -6.0f);
    EXPECT_EQ (editor.child<juce::ComboBox> (speedBoxIndex)->getText(), "7.5 ips");
}

TEST_F (EditorTest, OpeningAndClosingAHundredTimesLeavesNothingBehind)
{
    // The heap is sampled after 100 warm-up rounds and compared after 100 more.
    constexpr int warmUpRounds = 100, rounds = 100;
    size_t heapAfterWarmUp = 0;
    int round = 0;

    // Each round sets drive to the round number mod 10 and alternates the speed, so every new
    // editor must pick up different values left by the one before.
    auto openUseAndClose = [this] (int roundNumber)
    {
        const auto drive = (float) (roundNumber % 10);
        const auto speedIndex = roundNumber % 2;

        {
            OpenEditor editor (processor);

            // Each new editor shows what the last one left.
            ASSERT_FLOAT_EQ ((float) editor.child<juce::Slider> (1)->getValue(), raw ("drive"));
            // The selected item index equals the raw speed, since ids run one above the speed
            // value.
            ASSERT_EQ (editor.child<juce::ComboBox> (speedBoxIndex)->getSelectedItemIndex(), (int) raw ("speed"));

            editor.child<juce::Slider> (1)->setValue (drive, juce::sendNotificationSync);
            editor.child<juce::ComboBox> (speedBoxIndex)->setSelectedItemIndex (speedIndex, juce::sendNotificationSync);
            // Ticking the meter and taking a snapshot make each round exercise the drawing paths
            // as well.
            tick (*editor.child<VuMeter> (meterIndex));
            (void) editor->createComponentSnapshot (editor->getLocalBounds());
        }

        // Once the OpenEditor scope has ended, the processor must report no active editor.
        ASSERT_EQ (processor.getActiveEditor(), nullptr);
        ASSERT_EQ (raw ("drive"), drive);
        ASSERT_EQ (raw ("speed"), (float) speedIndex);

        // With the window closed, host changes reach no control: an attachment
        // left alive would write into a destroyed knob or box here.
        for (const auto* id : { "input", "drive", "bias", "speed", "wow", "hiss", "output" })
            hostSets (id, processor.parameters.getParameterRange (id).start);
    };

    // Each round runs as one message, so that the loop delivers or drops what
    // the closed editor left queued before the heap is measured: a host's
    // loop does the same between two openings of the window.
    // Posted by reference: newer JUCE moves the function it is given into
    // the message, which would leave this one empty for the next round.
    std::function<void()> nextRound;
    // Captures nextRound by reference, so every posted message calls the same function object.
    const auto postNextRound = [&nextRound] { juce::MessageManager::callAsync ([&nextRound] { nextRound(); }); };

    // A failed ASSERT only returns from the lambda, so HasFatalFailure stops further rounds and
    // the loop is then stopped, which keeps runDispatchLoop from blocking.
    nextRound = [&]
    {
        openUseAndClose (round);

        if (++round == warmUpRounds)
            heapAfterWarmUp = mallinfo2().uordblks;

        if (round < warmUpRounds + rounds && ! HasFatalFailure())
            postNextRound();
        else
            juce::MessageManager::getInstance()->stopDispatchLoop();
    };

    postNextRound();
    // Blocks until stopDispatchLoop is called from the last round or after a failure.
    juce::MessageManager::getInstance()->runDispatchLoop();

    // Reaching 200 confirms that no fatal failure cut the rounds short.
    ASSERT_EQ (round, warmUpRounds + rounds);

    // The framework's caches (glyphs, fonts, queue capacity) settle during the
    // warm-up and then grow by some ten kilobytes per hundred rounds at most.
    // One editor's six slider attachments alone take more than a kilobyte, so
    // leaking any part of an editor per round would pass this limit.
    const auto growth = (long) mallinfo2().uordblks - (long) heapAfterWarmUp;
    // Allows 64 KiB of growth over the 100 measured rounds.
    EXPECT_LT (growth, 64 * 1024);
}

//==============================================================================
TEST_F (EditorTest, PaintsPanelTitleSubtitleCaptionsAndDotsInOrder)
{
    OpenEditor editor (processor);
    const auto calls = paintEditorItself (*editor);
    // Thirteen calls: one background, title, subtitle, six captions and four dots.
    ASSERT_EQ (calls.size(), 13u);

    EXPECT_EQ (calls[0].kind, Kind::fillAll);
    ASSERT_TRUE (calls[0].fill.isGradient());
    // A linear vertical gradient from panel at the top to bg at the editor's height.
    const auto& background = *calls[0].fill.gradient;
    EXPECT_FALSE (background.isRadial);
    EXPECT_EQ (background.getNumColours(), 2);
    EXPECT_EQ (background.getColour (0), look::panel);
    EXPECT_EQ (background.getColour (1), look::bg);
    EXPECT_EQ (background.point1, juce::Point<float> (0.0f, 0.0f));
    EXPECT_EQ (background.point2, juce::Point<float> (0.0f, 360.0f));

    {
        SCOPED_TRACE ("title");
        expectText (calls[1], look::brass, 26.0f, true, { 24, 14, 300, 32 }, juce::Justification::left);
        // One glyph per character, counting the space.
        EXPECT_EQ (calls[1].glyphPositions.size(), juce::String ("QUIL TAPE").length());
    }
    {
        SCOPED_TRACE ("subtitle");
        expectText (calls[2], look::dim, 12.0f, false, { 26, 44, 300, 16 }, juce::Justification::left);
        EXPECT_EQ (calls[2].glyphPositions.size(), juce::String ("analog tape machine").length());
    }

    const char* captions[] = { "INPUT", "DRIVE", "BIAS", "WOW", "HISS", "OUTPUT" };

    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE (captions[i]);
        const auto knob = knobCases[i].bounds;
        // A caption area starts 2 below its knob, is 16 tall and as wide as the knob, so input's
        // {40, 84, 92, 92} gives {40, 178, 92, 16}.
        expectText (calls[(size_t) (3 + i)], look::text, 13.0f, true,
                    { knob.getX(), knob.getBottom() + 2, knob.getWidth(), 16 }, juce::Justification::centred);
        EXPECT_EQ (calls[(size_t) (3 + i)].glyphPositions.size(), juce::String (captions[i]).length());
    }

    // Dots come in the order top-left, top-right, bottom-left, bottom-right.
    expectDot (calls[9], 14.0f, 14.0f);
    expectDot (calls[10], 598.0f, 14.0f);
    expectDot (calls[11], 14.0f, 338.0f);
    expectDot (calls[12], 598.0f, 338.0f);
}

TEST_F (EditorTest, AnotherHostSizeMovesOnlyTheGradientAndTheDots)
{
    OpenEditor editor (processor);
    // Sizing from outside skips the fixed size, yet the children must not move.
    editor->setSize (800, 720);

    // The children keep their fixed places.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (editor->getChildComponent (i)->getBounds(), knobCases[i].bounds);

    EXPECT_EQ (editor->getChildComponent (speedBoxIndex)->getBounds(), juce::Rectangle<int> (390, 220, 195, 30));
    EXPECT_EQ (editor->getChildComponent (meterIndex)->getBounds(), juce::Rectangle<int> (390, 84, 195, 110));

    const auto calls = paintEditorItself (*editor);
    ASSERT_EQ (calls.size(), 13u);
    EXPECT_EQ (calls[0].fill.gradient->point2, juce::Point<float> (0.0f, 720.0f));
    expectText (calls[1], look::brass, 26.0f, true, { 24, 14, 300, 32 }, juce::Justification::left);
    expectDot (calls[9], 14.0f, 14.0f);
    // 778 = 800 - 14 - 8, and 698 = 720 - 14 - 8.
    expectDot (calls[10], 778.0f, 14.0f);
    expectDot (calls[11], 14.0f, 698.0f);
    expectDot (calls[12], 778.0f, 698.0f);

    // In pixels: the gradient runs over the whole height, the dots sit 14 in
    // from the actual corners and the old corners are plain panel.
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds());
    // Row 360 of a 720-pixel gradient lies about halfway, so it should hold the even mix of the
    // two colours.
    const auto middle = look::panel.interpolatedWith (look::bg, 0.5f);
    EXPECT_TRUE (isNear (image.getPixelAt (700, 0), look::panel, 1));
    EXPECT_TRUE (isNear (image.getPixelAt (700, 360), middle, 1)) << image.getPixelAt (700, 360).toDisplayString (true);
    EXPECT_TRUE (isNear (image.getPixelAt (700, 719), look::bg, 1));

    // These points lie inside each 8-pixel dot, 4 in from its left and top edges (18 = 14 + 4, 781
    // = 778 + 3, 701 = 698 + 3), and must be exact brass2.
    for (const auto& dot : { juce::Point<int> (18, 18), juce::Point<int> (781, 18),
                             juce::Point<int> (18, 701), juce::Point<int> (781, 701) })
        EXPECT_TRUE (isNear (image.getPixelAt (dot.x, dot.y), look::brass2, 0)) << dot.toString();

    // These are the same points inside where the dots would sit at 620 by 360 (601 = 598 + 3, 341
    // = 338 + 3). A tolerance of 20 rejects anything even close to brass2.
    for (const auto& oldDot : { juce::Point<int> (601, 18), juce::Point<int> (18, 341), juce::Point<int> (601, 341) })
        EXPECT_FALSE (isNear (image.getPixelAt (oldDot.x, oldDot.y), look::brass2, 20)) << oldDot.toString();

    // The input knob's brass cap is still drawn where the knob always sits.
    EXPECT_GT (image.getPixelAt (86, 150).getRed(), 100);
}
