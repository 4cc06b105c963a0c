#include "StateTestHelpers.h"

#include <cstdlib>

namespace
{
    /** Notes any change to a value tree, or its replacement by another. */
    struct TreeWatcher final : juce::ValueTree::Listener
    {
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override  { touched = true; }
        void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override             { touched = true; }
        void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override      { touched = true; }
        void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override              { touched = true; }
        void valueTreeParentChanged (juce::ValueTree&) override                            { touched = true; }
        void valueTreeRedirected (juce::ValueTree&) override                               { touched = true; }

        bool touched = false;
    };

    /** One processor for the whole run, since building one per input is what
        took the time, and what it holds between inputs: its defaults. */
    struct FuzzedProcessor
    {
        FuzzedProcessor()   { processor.parameters.state.addListener (&watcher); }
        ~FuzzedProcessor()  { processor.parameters.state.removeListener (&watcher); }

        /** A save is made of the state tree and the values: while the tree
            stays untouched and the values are the defaults, so is the save. */
        bool mayHaveChanged()
        {
            return watcher.touched || stateTest::valuesOf (processor) != defaultValues;
        }

        QuilTapeProcessor processor;
        const juce::MemoryBlock defaults = stateTest::saveState (processor);
        const stateTest::Values defaultValues = stateTest::valuesOf (processor);
        TreeWatcher watcher;
    };
}

/** libFuzzer entry: restores arbitrary bytes as saved state, then checks what
    must hold after any restore: every value in range, on its grid and finite;
    a save that restores to the same save; and no change at all from bytes
    that do not hold well-formed XML. Each input starts from the defaults (an
    input that changed something is undone at its end), so a finding replays
    on its own. */
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    using namespace stateTest;

    static FuzzedProcessor fuzzed;
    auto& processor = fuzzed.processor;

    const juce::MemoryBlock blob (data, size);
    restoreState (processor, blob);

    if (fuzzed.mayHaveChanged())
    {
        if (! valuesAreLegal (processor))
            std::abort();

        const auto save = saveState (processor);

        if (save != fuzzed.defaults)
        {
            if (! holdsWellFormedXml (blob))
                std::abort();

            restoreState (processor, save);

            if (saveState (processor) != save)
                std::abort();

            restoreState (processor, fuzzed.defaults);
        }

        fuzzed.watcher.touched = false;
    }

    // The framework's global string pool keeps every name an input made up
    // until it next collects, half a minute later: by then it holds many
    // thousands, and each new name costs a search and an insertion among
    // them. Collected after each input, the pool stays small, and each
    // input frees what it allocated (else libFuzzer suspects a leak).
    juce::StringPool::getGlobalPool().garbageCollect();

    return 0;
}
