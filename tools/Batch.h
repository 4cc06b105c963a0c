#pragma once

#include <juce_core/juce_core.h>

#include <iosfwd>

//==============================================================================
/** A batch: several input files rendered with the same settings into a folder. */
struct BatchOptions
{
    juce::Array<juce::File> inputs;
    juce::File folder;

    /** "wav", "aiff" or "flac"; empty keeps each input's type (WAV for a type
        this tool does not write). */
    juce::String outputType;

    /** The render options each file is rendered with (--set, --preset, --format ...). */
    juce::StringArray renderArguments;

    int jobs = 1;
    bool quiet = false;
};

/** The file an input is rendered into: the same name in the folder, with the
    extension of the output type. */
juce::File batchOutputFor (const juce::File& input, const BatchOptions&);

/**
    Renders every input into the folder, `jobs` files at a time, each by a
    process of its own (this tool, run for one file, with a plug-in instance of
    its own), with one progress line for the batch and a summary table at the
    end. A file that fails does not stop the others. An interrupt stops the
    running renders, which leave nothing half-written, and starts no more.

    Returns the exit code: 0 when every file was rendered, 1 when any failed,
    130 when interrupted. Throws ToolError for a batch that cannot start (two
    inputs with one output, a folder that cannot be made).
*/
int renderBatch (const BatchOptions&, std::ostream& report);
