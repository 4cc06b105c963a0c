#pragma once

#include "QuilTape.h"

namespace testsupport
{
    /** Sets a parameter as a host does (normalised, through the parameter
        object, listeners told), from a value in the parameter's own units:
        decibels for "input" and "output", the choice index for "speed". */
    inline void setParameter (QuilTapeProcessor& processor, const juce::String& id, float value)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }
}
