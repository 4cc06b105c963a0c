#pragma once

#include <QuilTape.h>

#include <memory>

//==============================================================================
/** One step of the meter's 30 Hz timer. The meter keeps its timer base private
    so that its owner cannot stop it; the C-style cast is the one cast that can
    still reach a private base. */
inline void tick (VuMeter& meter, int times = 1)
{
    auto& timer = (juce::Timer&) meter;

    for (int i = 0; i < times; ++i)
        timer.timerCallback();
}

//==============================================================================
/** The editor as a plug-in wrapper opens and closes it. */
class OpenEditor
{
public:
    explicit OpenEditor (QuilTapeProcessor& p)
        : processor (p),
          editor (p.createEditorIfNeeded())
    {
    }

    ~OpenEditor()
    {
        processor.editorBeingDeleted (editor.get());
    }

    juce::AudioProcessorEditor& operator*() const   { return *editor; }
    juce::AudioProcessorEditor* operator->() const  { return editor.get(); }

    /** The child at the given z-order position if it has the given type, else null. */
    template <typename ComponentType>
    ComponentType* child (int index) const
    {
        return dynamic_cast<ComponentType*> (editor->getChildComponent (index));
    }

private:
    QuilTapeProcessor& processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};
