#pragma once

#include "QuilTape.h"

#include <algorithm>
#include <cstring>
#include <iconv.h>
#include <map>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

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

    /** True when every value lies inside its parameter's range (so none is
        NaN or infinite) and on its grid of steps. */
    inline bool valuesAreLegal (QuilTapeProcessor& processor)
    {
        for (const auto& id : parameterIds)
        {
            const auto& range = processor.parameters.getParameter (id)->getNormalisableRange();
            const auto value = valueOf (processor, id);

            if (! (range.start <= value && value <= range.end && range.snapToLegalValue (value) == value))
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

    inline std::string repeated (const std::string& text, int times)
    {
        std::string result;

        for (int i = 0; i < times; ++i)
            result += text;

        return result;
    }

    inline juce::MemoryBlock wrapXml (const std::string& xmlBody)
    {
        return wrapText (R"(<?xml version="1.0" encoding="UTF-8"?> )" + xmlBody);
    }

    /** Whether text is UTF-8, as the C library's decoder sees it. */
    inline bool isUtf8 (std::string_view text)
    {
        const auto converter = iconv_open ("UTF-32LE", "UTF-8");
        std::vector<char> decoded (4 * text.size() + 4);
        auto* in = const_cast<char*> (text.data());
        auto* out = decoded.data();
        size_t inLeft = text.size(), outLeft = decoded.size();
        const auto result = iconv (converter, &in, &inLeft, &out, &outLeft);
        iconv_close (converter);
        return result != static_cast<size_t> (-1) && inLeft == 0;
    }

    /** Whether a blob carries XML that a restore must take, decided from the
        wrapper's layout alone: magic, a positive length (cut to the data), and
        text up to any zero byte that is UTF-8, does not end in an unfinished
        hexadecimal character reference (the XML reader steps past the end of
        one), holds no entity name that the reader would parse as XML ("&<")
        and no document type (whose entities it would), parses, holds no
        processing instruction but the leading declaration (the reader can
        loop forever on one) and no more than 256 tags (it recurses per level). */
    inline bool holdsWellFormedXml (const juce::MemoryBlock& blob)
    {
        const unsigned char magic[] { 0x56, 0x43, 0x32, 0x21 };

        if (blob.getSize() < 9 || std::memcmp (blob.getData(), magic, sizeof (magic)) != 0)
            return false;

        const auto length = lengthField (blob);

        if (length <= 0)
            return false;

        auto text = std::string_view (static_cast<const char*> (blob.getData()) + 8,
                                      std::min (static_cast<size_t> (length), blob.getSize() - 8));
        text = text.substr (0, text.find ('\0'));

        static const std::regex unfinishedHexReference ("&#[xX][0-9a-fA-F]*$");

        return isUtf8 (text)
            && ! std::regex_search (std::string (text), unfinishedHexReference)
            && text.find ("<?", 1) == std::string_view::npos
            && text.find ("&<") == std::string_view::npos
            && text.find ("<!DOCTYPE") == std::string_view::npos
            && std::count (text.begin(), text.end(), '<') <= 256
            && juce::parseXML (juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()))) != nullptr;
    }

    inline std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& block)
    {
        return juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8,
                                                       static_cast<int> (block.getSize()) - 9));
    }
}
