// What the open window costs: the meter repaints itself 30 times a second for
// as long as the window is open, and the whole editor repaints when it is
// shown or uncovered. Both are painted as the framework paints them, into a
// software image.

#include <QuilTape.h>

#include <benchmark/benchmark.h>

static void meterPaint (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    std::atomic<float> level { 0.5f };
    VuMeter meter (level);
    meter.setSize (195, 110);
    meter.displayLevel = 0.5f;

    juce::Image image (juce::Image::ARGB, meter.getWidth(), meter.getHeight(), true);

    for (auto _ : state)
    {
        juce::Graphics g (image);
        meter.paintEntireComponent (g, false);
    }
}
BENCHMARK (meterPaint)->Unit (benchmark::kMicrosecond);

static void editorPaint (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    QuilTapeProcessor processor;
    auto* editor = processor.createEditorIfNeeded();

    juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);

    for (auto _ : state)
    {
        juce::Graphics g (image);
        editor->paintEntireComponent (g, false);
    }

    processor.editorBeingDeleted (editor);
    delete editor;
}
BENCHMARK (editorPaint)->Unit (benchmark::kMicrosecond);
