#include "StateTestHelpers.h"

#include <cstdlib>

/** libFuzzer entry: restores arbitrary bytes as saved state, then saves.
    Besides not crashing, garbage must change nothing, the values must stay in
    range, and the save must bring them back in a fresh instance. */
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    using namespace stateTest;

    const juce::MemoryBlock blob (data, size);

    static const auto freshSave = []
    {
        QuilTapeProcessor fresh;
        return saveState (fresh);
    }();

    QuilTapeProcessor processor;
    restoreState (processor, blob);
    const auto save = saveState (processor);

    if (! holdsWellFormedXml (blob) && save != freshSave)
        std::abort();

    if (! valuesAreInRange (processor))
        std::abort();

    QuilTapeProcessor reloaded;
    restoreState (reloaded, save);

    if (valuesOf (reloaded) != valuesOf (processor))
        std::abort();

    return 0;
}
