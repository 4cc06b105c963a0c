/*
 * Feeds the processor's state restore a fixed set of damaged copies of one valid save and checks
 * what each leaves behind. mutationsOf builds the copies from the save's bytes. The test restores
 * each copy into one processor and sorts it by whether its bytes still hold well-formed XML. Those
 * that do must leave legal values that survive a save and a reload into a fresh processor. The
 * rest must leave both the values and the save exactly as they were. After an accepted copy the
 * original is restored, so every copy starts from the same state.
 */
#include "StateTestHelpers.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using namespace stateTest;

namespace
{
    // Three families of copies: every truncation, from 0 bytes up to one short of the whole; each
    // byte XORed with four masks; and the length field set to nine extreme or off-by-one values. A
    // 100-byte save, for example, gives 100 + 400 + 9 = 509 blobs.
    std::vector<juce::MemoryBlock> mutationsOf (const juce::MemoryBlock& valid)
    {
        std::vector<juce::MemoryBlock> mutants;

        for (size_t size = 0; size < valid.getSize(); ++size)
            mutants.emplace_back (valid.getData(), size);

        for (size_t index = 0; index < valid.getSize(); ++index)
        {
            for (const auto flip : { 0x01, 0x20, 0x80, 0xff })
            {
                auto mutant = valid;
                mutant[index] = static_cast<char> (mutant[index] ^ flip);
                mutants.push_back (mutant);
            }
        }

        const auto validLength = lengthField (valid);

        for (const auto length : { 0, -1, -validLength, std::numeric_limits<std::int32_t>::min(),
                                   1, validLength - 1, validLength + 1, validLength + 1000,
                                   std::numeric_limits<std::int32_t>::max() })
        {
            auto mutant = valid;
            setLengthField (mutant, length);
            mutants.push_back (mutant);
        }

        return mutants;
    }
}

TEST (BadState, MutatedBlobsChangeNothingUnlessTheyStillHoldXml)
{
    QuilTapeProcessor processor;
    setValues (processor, { { "input", -3.0f }, { "drive", 6.0f }, { "bias", 0.5f }, { "speed", 0.0f },
                            { "wow", 0.75f }, { "hiss", 0.05f }, { "output", 2.0f } });

    const auto original = saveState (processor);
    const auto originalValues = valuesOf (processor);
    int accepted = 0, rejected = 0;

    for (const auto& mutant : mutationsOf (original))
    {
        restoreState (processor, mutant);

        if (holdsWellFormedXml (mutant))
        {
            ++accepted;

            // Whatever it said, the values stay usable and the next save brings them back.
            ASSERT_TRUE (valuesAreLegal (processor)) << textOf (mutant);

            QuilTapeProcessor reloaded;
            restoreState (reloaded, saveState (processor));
            ASSERT_EQ (valuesOf (reloaded), valuesOf (processor)) << textOf (mutant);

            restoreState (processor, original);
        }
        else
        {
            ++rejected;
            // The blob is printed as base64 so a failing case can be pasted back in and replayed.
            ASSERT_EQ (valuesOf (processor), originalValues) << mutant.toBase64Encoding();
            ASSERT_EQ (saveState (processor), original) << mutant.toBase64Encoding();
        }
    }

    // Both outcomes must have been exercised for the test to mean anything.
    EXPECT_GT (accepted, 0);
    EXPECT_GT (rejected, 0);
}
