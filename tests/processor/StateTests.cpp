/*
 * Tests the processor's saved state. A fresh save must be the defaults in the binary wrapper:
 * magic, a length field, a one-line XML text and a trailing zero byte. Saving must change nothing.
 * A table of blobs, from round trips to truncated, patched or hostile XML, must each restore to
 * exactly the expected values. Every restore case starts from currentValues and records which
 * parameters announce a change through a listener standing in for the host. It then checks that
 * the next save reloads to the same values and carries unknown children over.
 */
#include "StateTestHelpers.h"

#include <gtest/gtest.h>

#include <set>

using namespace stateTest;

//==============================================================================
TEST (SavedState, FreshProcessorWritesTheDefaultsInTheBinaryWrapper)
{
    QuilTapeProcessor processor;
    const auto blob = saveState (processor);
    ASSERT_GT (blob.getSize(), 9u);

    const auto* bytes = static_cast<const unsigned char*> (blob.getData());
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    // The length counts the text alone, without the 8-byte header and the zero byte: a 300-byte
    // blob must hold 291.
    EXPECT_EQ (lengthField (blob), static_cast<std::int32_t> (blob.getSize() - 9));
    EXPECT_EQ (bytes[blob.getSize() - 1], 0);

    // One line: the declaration, one space, then the root element.
    const auto text = textOf (blob);
    EXPECT_EQ (text.rfind (R"(<?xml version="1.0" encoding="UTF-8"?> <P>)", 0), 0u) << text;
    EXPECT_EQ (text.substr (text.size() - 4), "</P>");
    // Built with an explicit length of 3 so the zero byte is part of the set searched for; a plain
    // literal would end before it.
    EXPECT_EQ (text.find_first_of (std::string ("\r\n\0", 3)), std::string::npos);

    const auto xml = xmlOf (blob);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "P");
    EXPECT_EQ (xml->getNumAttributes(), 0);
    // One child per parameter, and nothing else.
    ASSERT_EQ (xml->getNumChildElements(), 7);

    const Values defaults { { "input", 0.0f }, { "drive", 4.0f }, { "bias", 0.0f }, { "speed", 1.0f },
                            { "wow", 0.25f }, { "hiss", 0.15f }, { "output", 0.0f } };

    for (const auto& [id, defaultValue] : defaults)
    {
        SCOPED_TRACE (id);
        auto* child = xml->getChildByAttribute ("id", id);
        ASSERT_NE (child, nullptr);
        EXPECT_EQ (child->getTagName(), "PARAM");
        // Only the id and value attributes are written.
        EXPECT_EQ (child->getNumAttributes(), 2);
        EXPECT_EQ (child->getNumChildElements(), 0);
        EXPECT_FLOAT_EQ (static_cast<float> (child->getDoubleAttribute ("value")), defaultValue);
    }
}

TEST (SavedState, SavingChangesNothing)
{
    QuilTapeProcessor processor;
    setValues (processor, { { "drive", 6.5f }, { "speed", 0.0f } });
    const auto before = valuesOf (processor);

    const auto first = saveState (processor);
    // Saving reads the values without writing back to them, and a second save is byte for byte the
    // first.
    EXPECT_EQ (valuesOf (processor), before);
    EXPECT_EQ (saveState (processor), first);
}

//==============================================================================
namespace
{
    /** Stands in for the host: records which parameters announced a change. */
    struct ChangeRecorder final : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
        {
            // The index is looked up in parameterIds by position, so the processor's parameters
            // must come in that list's order.
            changed.insert (stateTest::parameterIds[index]);
        }

        // Changes other than to a parameter's value are not recorded.
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

        std::set<juce::String> changed;
    };

    // Every value but the speed differs from its default, so "kept" and
    // "defaulted" tell apart; the speed sits at 15 ips so that 0.4 can move it.
    const Values currentValues { { "input", -6.5f }, { "drive", 7.25f }, { "bias", 0.3f }, { "speed", 1.0f },
                                 { "wow", 0.6f }, { "hiss", 0.5f }, { "output", 3.0f } };

    // Differs from currentValues in all seven parameters, speed included, so a round trip must
    // move and announce every one.
    const Values otherValues { { "input", 4.2f }, { "drive", 1.23f }, { "bias", -0.45f }, { "speed", 0.0f },
                               { "wow", 0.05f }, { "hiss", 0.9f }, { "output", -12.3f } };

    // A fresh processor set as a host would set it, then saved.
    juce::MemoryBlock savedWith (const Values& values)
    {
        QuilTapeProcessor source;
        setValues (source, values);
        return saveState (source);
    }

    // Works on a copy; a count of 8 leaves the header alone, with no text after it.
    juce::MemoryBlock firstBytes (juce::MemoryBlock block, size_t count)
    {
        block.setSize (count);
        return block;
    }

    juce::MemoryBlock withByte (juce::MemoryBlock block, size_t index, char value)
    {
        // Works on a copy; index 3 is the last magic byte.
        block[index] = value;
        return block;
    }

    /** Re-wraps a saved blob's text, cut right after the given piece. */
    juce::MemoryBlock cutInsideTag (const juce::MemoryBlock& saved, const std::string& piece)
    {
        const auto text = textOf (saved);
        // The kept text ends inside an attribute value, so the wrapper is intact but the XML no
        // longer parses.
        return wrapText (text.substr (0, text.find (piece) + piece.size()));
    }

    std::string paramElements (const Values& values)
    {
        std::string text;

        for (const auto& [id, value] : values)
            text += "<PARAM id=\"" + id.toStdString() + "\" value=\"" + juce::String (value).toStdString() + "\"/>";

        return text;
    }

    Values without (Values values, const juce::String& id)
    {
        values.erase (id);
        return values;
    }

    // Entries in changes replace those in values; all other entries stay.
    Values with (Values values, const Values& changes)
    {
        for (const auto& [id, value] : changes)
            values[id] = value;

        return values;
    }
}

TEST (SavedState, RestoreCases)
{
    // A case with empty changes is one the restore must reject whole, keeping every value and
    // announcing nothing. The others expect clamping and snapping: input 40 becomes 12, drive
    // 4.567 becomes 4.57, speed 0.4 becomes 0, nan falls back to the default and inf to the top of
    // the range.
    const struct
    {
        const char* name;
        juce::MemoryBlock blob;
        // A parameter absent here must end at its currentValues value, as hiss does when its child
        // is missing.
        Values changes;                  // values expected to differ from currentValues afterwards
        // The root tag the next save must carry, which keeps a root other than P.
        juce::String nextRootTag = "P";
        juce::String keptUnknownId = {}; // a child the next save must carry over unchanged,
        std::string keptUnknownValue = {};  // with this "value" (UTF-8)
    } cases[] {
        { "round trip", savedWith (otherValues), otherValues },
        { "8-byte blob", firstBytes (savedWith (otherValues), 8), {} },
        { "wrong magic", withByte (savedWith (otherValues), 3, 0x22), {} },
        { "XML cut in the middle of a tag", cutInsideTag (savedWith (otherValues), "id=\"dri"), {} },
        { "root other than P", wrapXml ("<Other><PARAM id=\"drive\" value=\"2.5\"/></Other>"),
          { { "drive", 2.5f } }, "Other" },
        { "input above its range", wrapXml ("<P><PARAM id=\"input\" value=\"40\"/></P>"), { { "input", 12.0f } } },
        { "drive between steps", wrapXml ("<P><PARAM id=\"drive\" value=\"4.567\"/></P>"), { { "drive", 4.57f } } },
        { "speed 0.4 is 7.5 ips", wrapXml ("<P><PARAM id=\"speed\" value=\"0.4\"/></P>"), { { "speed", 0.0f } } },
        { "child without a value", wrapXml ("<P><PARAM id=\"drive\"/></P>"), { { "drive", 4.0f } } },
        { "missing child keeps its value",
          wrapXml ("<P>" + paramElements (without (otherValues, "hiss")) + "</P>"), without (otherValues, "hiss") },
        { "unknown id survives",
          wrapXml ("<P><PARAM id=\"tapeAge\" value=\"42\"/><PARAM id=\"bias\" value=\"-1\"/></P>"),
          { { "bias", -1.0f } }, "P", "tapeAge", "42" },
        { "unknown text in UTF-8 survives",
          wrapXml ("<P><PARAM id=\"reel\" value=\"Caf\u00e9 \u20ac5 \U0001f39e\"/><PARAM id=\"bias\" value=\"-1\"/></P>"),
          { { "bias", -1.0f } }, "P", "reel", "Caf\u00e9 \u20ac5 \U0001f39e" },
        { "processing instruction inside the root",
          wrapXml ("<P><PARAM id=\"drive\" value=\"2\"/><?tape speed?>text</P>"), {} },
        { "nested thousands deep", wrapXml ("<P><PARAM id=\"drive\" value=\"2\"/>" + repeated ("<a>", 50000)
                                            + repeated ("</a>", 50000) + "</P>"), {} },
        { "text that is not UTF-8", wrapXml ("<P><PARAM id=\"bias\" value=\"0.\xb5\"/></P>"), {} },
        { "text ending within a character reference", wrapXml ("<P><PARAM id=\"bias\" value=\"0.5\"/>&#x"), {} },
        { "entity name read as XML", wrapXml ("<P><PARAM id=\"bias\" value=\"0.5\"/>&<a>&#x41;</P>"), {} },
        { "document type declaring entities",
          wrapXml ("<!DOCTYPE P [<!ENTITY e \"<a>&#x41\">]><P><PARAM id=\"bias\" value=\"0.5\"/>&e;</P>"), {} },
        { "attributes given twice, the last counts",
          wrapXml ("<P><PARAM id=\"bias\" value=\"0.2\" value=\"-0.7\"/><PARAM id=\"wow\" id=\"hiss\" value=\"0.4\"/></P>"),
          { { "bias", -0.7f }, { "hiss", 0.4f } } },
        { "values that are not finite",
          wrapXml ("<P><PARAM id=\"wow\" value=\"nan\"/><PARAM id=\"hiss\" value=\"inf\"/></P>"),
          { { "wow", 0.25f }, { "hiss", 1.0f } } },
        // No save writes an exponent of more than two digits; from ten on,
        // the framework's number reader can overflow an int.
        { "exponents of more than three digits are unreadable",
          wrapXml ("<P><PARAM id=\"drive\" value=\"0.11e39499999910593033\"/><PARAM id=\"bias\" value=\"1E+1000\"/>"
                   "<PARAM id=\"wow\" value=\"5e-000000000000001\"/><PARAM id=\"hiss\" value=\"9.5367431640625e-7\"/></P>"),
          { { "drive", 4.0f }, { "bias", 0.0f }, { "wow", 0.5f }, { "hiss", 0.0f } } },
    };

    // Each case gets its own processor, so no case sees another's values.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        QuilTapeProcessor processor;
        setValues (processor, currentValues);
        saveState (processor);   // as in a session saved earlier: no value left to flush into the tree

        // The listener is attached only around the restore, so announcements from setValues are
        // not recorded.
        ChangeRecorder host;
        processor.addListener (&host);
        restoreState (processor, c.blob);
        processor.removeListener (&host);

        const auto expected = with (currentValues, c.changes);

        for (const auto& id : parameterIds)
            EXPECT_FLOAT_EQ (valueOf (processor, id), expected.at (id)) << id;

        std::set<juce::String> expectedAnnouncements;

        // Each parameter in changes must announce, and since the comparison is of sets, any other
        // announcement fails the case. In "missing child keeps its value" that is six parameters,
        // hiss left out.
        for (const auto& [id, value] : c.changes)
            expectedAnnouncements.insert (id);

        EXPECT_EQ (host.changed, expectedAnnouncements);

        // The next save holds everything needed to come back to the same values.
        const auto next = saveState (processor);
        const auto nextXml = xmlOf (next);
        ASSERT_NE (nextXml, nullptr);
        EXPECT_EQ (nextXml->getTagName(), c.nextRootTag);

        // A second fresh processor loads the next save, so that save alone must bring back every
        // value.
        QuilTapeProcessor reloaded;
        restoreState (reloaded, next);
        EXPECT_EQ (valuesOf (reloaded), valuesOf (processor));

        if (c.keptUnknownId.isNotEmpty())
        {
            // Decoded from UTF-8 so that characters beyond ASCII compare as characters, not bytes.
            const auto expectedText = juce::String::fromUTF8 (c.keptUnknownValue.data(), (int) c.keptUnknownValue.size());

            // The unknown child must survive two round trips: in the processor's save and in the
            // reloaded copy's save.
            for (const auto& save : { next, saveState (reloaded) })
            {
                const auto xml = xmlOf (save);
                auto* kept = xml->getChildByAttribute ("id", c.keptUnknownId);
                ASSERT_NE (kept, nullptr);
                EXPECT_EQ (kept->getStringAttribute ("value"), expectedText);
            }
        }
    }
}
