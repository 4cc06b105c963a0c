// The threads a host runs at once: the audio thread processes blocks without
// pause, a second thread saves state as some hosts do from a worker thread,
// and the message thread restores and saves state and opens and closes the
// editor, turning its knobs through their attachments. Built with
// -DQUILTAPE_SANITIZE=thread, ThreadSanitizer watches every access.

#include "StateTestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

using namespace stateTest;

namespace
{
    juce::MemoryBlock savedWith (const Values& values)
    {
        QuilTapeProcessor source;
        setValues (source, values);
        return saveState (source);
    }

    /** Whether a save made on another thread is whole: the root, every
        parameter once, each value legal for its parameter. */
    bool isCompleteState (QuilTapeProcessor& processor, const juce::MemoryBlock& save)
    {
        const auto xml = xmlOf (save);

        if (xml == nullptr || xml->getTagName() != "P" || xml->getNumChildElements() != parameterIds.size())
            return false;

        for (const auto& id : parameterIds)
        {
            const auto* child = xml->getChildByAttribute ("id", id);

            if (child == nullptr || ! child->hasAttribute ("value"))
                return false;

            const auto& range = processor.parameters.getParameter (id)->getNormalisableRange();
            const auto value = static_cast<float> (child->getDoubleAttribute ("value"));

            if (! (range.start <= value && value <= range.end && range.snapToLegalValue (value) == value))
                return false;
        }

        return true;
    }

    /** Turns every knob of an open editor, and picks a speed, as a user does. */
    void turnEveryControl (juce::Component& editor, juce::Random& random)
    {
        for (auto* child : editor.getChildren())
        {
            if (auto* knob = dynamic_cast<juce::Slider*> (child))
                knob->setValue (knob->proportionOfLengthToValue (random.nextDouble()), juce::sendNotificationSync);
            else if (auto* box = dynamic_cast<juce::ComboBox*> (child))
                box->setSelectedItemIndex (random.nextInt (box->getNumItems()), juce::sendNotificationSync);
        }
    }
}

TEST (ThreadStress, AudioSavingAndTheEditorRunAtOnce)
{
    const juce::ScopedJuceInitialiser_GUI gui;   // this thread is the message thread

    const juce::MemoryBlock states[] {
        savedWith ({ { "input", -6.5f }, { "drive", 7.25f }, { "bias", 0.3f }, { "speed", 0.0f },
                     { "wow", 1.0f }, { "hiss", 0.5f }, { "output", 3.0f } }),
        savedWith ({ { "input", 4.2f }, { "drive", 1.23f }, { "bias", -0.45f }, { "speed", 1.0f },
                     { "wow", 0.05f }, { "hiss", 0.0f }, { "output", -12.3f } }),
    };

    QuilTapeProcessor processor;
    constexpr int maximumBlock = 512;
    processor.setRateAndBufferSizeDetails (48000.0, maximumBlock);
    processor.prepareToPlay (48000.0, maximumBlock);

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 }, nonFiniteBlocks { 0 }, saves { 0 }, incompleteSaves { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, maximumBlock);
        juce::MidiBuffer midi;
        juce::Random random (7);

        for (int n = 0; running; ++n)
        {
            const int size = 1 + (n * 97) % maximumBlock;
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, size);

            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < size; ++i)
                    block.setSample (channel, i, 0.5f * (2.0f * random.nextFloat() - 1.0f));

            processor.processBlock (block, midi);

            const auto range = block.findMinMax (0, 0, size);
            nonFiniteBlocks += std::isfinite (range.getStart()) && std::isfinite (range.getEnd()) ? 0 : 1;
            ++blocks;
        }
    });

    std::thread saver ([&]
    {
        while (running)
        {
            incompleteSaves += isCompleteState (processor, saveState (processor)) ? 0 : 1;
            ++saves;
        }
    });

    // The message thread's work comes in steps with the dispatch loop running
    // in between, so that timers and asynchronous updates have their turn too.
    juce::Random random (11);
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    constexpr int stepsPerRound = 5, rounds = 60;
    int step = 0;

    std::function<void()> nextStep = [&]
    {
        const int round = step / stepsPerRound;

        if (step % stepsPerRound == 0)
        {
            // Whatever the other threads do, a restore followed by a save
            // gives back exactly the state restored.
            const auto& state = states[round % 2];
            restoreState (processor, state);
            EXPECT_EQ (saveState (processor), state) << "round " << round;

            editor.reset (processor.createEditorIfNeeded());
        }

        turnEveryControl (*editor, random);

        if (step % stepsPerRound == stepsPerRound - 1)
        {
            EXPECT_TRUE (valuesAreLegal (processor)) << "round " << round;
            processor.editorBeingDeleted (editor.get());
            editor.reset();
        }

        if (++step < stepsPerRound * rounds)
            juce::Timer::callAfterDelay (1, nextStep);
        else
            juce::MessageManager::getInstance()->stopDispatchLoop();
    };

    // Posted through a wrapper: newer JUCE moves the function it is given.
    juce::MessageManager::callAsync ([&nextStep] { nextStep(); });
    juce::MessageManager::getInstance()->runDispatchLoop();

    running = false;
    audio.join();
    saver.join();

    // Each thread must have had its turn while the others ran.
    EXPECT_GT (blocks.load(), 60);
    EXPECT_GT (saves.load(), 60);
    EXPECT_EQ (nonFiniteBlocks.load(), 0);
    EXPECT_EQ (incompleteSaves.load(), 0);
}
