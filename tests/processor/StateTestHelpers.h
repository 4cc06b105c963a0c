#pragma once

#include "QuilTape.h"

#include <cstring>
#include <map>
#include <string>

/** Small helpers shared by the processor tests: reading and setting parameter
    values in real units, and building state blobs byte by byte. */
namespace stateTest
{
    inline const juce::StringArray parameterIds { "input", "drive", "bias", "speed", "wow", "hiss", "output" };

    using Values = std::map<juce::String, float>;

    inline float valueOf (QuilTapeProcessor& processor, const juce::String& id)
    {
        return processor.parameters.getRawParameterValue (id)->load();
    }

    inline Values valuesOf (QuilTapeProcessor& processor)
    {
        Values values;

        for (const auto& id : parameterIds)
            values[id] = valueOf (processor, id);

        return values;
    }

    /** Sets parameters the way a host does: normalised, through the parameter object. */
    inline void setValues (QuilTapeProcessor& processor, const Values& values)
    {
        for (const auto& [id, value] : values)
        {
            auto* parameter = processor.parameters.getParameter (id);
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        }
    }

    /** True when every value lies inside its parameter's range (so none is NaN). */
    inline bool valuesAreInRange (QuilTapeProcessor& processor)
    {
        for (const auto& id : parameterIds)
        {
            const auto& range = processor.parameters.getParameter (id)->getNormalisableRange();
            const auto value = valueOf (processor, id);

            if (! (range.start <= value && value <= range.end))
                return false;
        }

        return true;
    }

    inline juce::MemoryBlock saveState (QuilTapeProcessor& processor)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }

    inline void restoreState (QuilTapeProcessor& processor, const juce::MemoryBlock& block)
    {
        processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    }

    inline std::int32_t lengthField (const juce::MemoryBlock& block)
    {
        std::int32_t length = 0;
        std::memcpy (&length, static_cast<const char*> (block.getData()) + 4, sizeof (length));
        return juce::ByteOrder::swapIfBigEndian (length);
    }

    inline void setLengthField (juce::MemoryBlock& block, std::int32_t length)
    {
        length = juce::ByteOrder::swapIfBigEndian (length);
        std::memcpy (static_cast<char*> (block.getData()) + 4, &length, sizeof (length));
    }

    /** The text between the 8-byte header and the trailing zero byte. */
    inline std::string textOf (const juce::MemoryBlock& block)
    {
        return { static_cast<const char*> (block.getData()) + 8, block.getSize() - 9 };
    }

    /** Wraps text into a state blob: magic, little-endian length, text, zero byte. */
    inline juce::MemoryBlock wrapText (const std::string& text)
    {
        const unsigned char magic[] { 0x56, 0x43, 0x32, 0x21 };

        juce::MemoryBlock block;
        block.append (magic, sizeof (magic));
        block.append ("\0\0\0\0", 4);
        block.append (text.data(), text.size());
        block.append ("", 1);
        setLengthField (block, static_cast<std::int32_t> (text.size()));
        return block;
    }

    inline juce::MemoryBlock wrapXml (const std::string& xmlBody)
    {
        return wrapText (R"(<?xml version="1.0" encoding="UTF-8"?> )" + xmlBody);
    }

    inline std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& block)
    {
        return juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8,
                                                       static_cast<int> (block.getSize()) - 9));
    }
}
