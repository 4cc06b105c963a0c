#pragma once

#include "TestAudio.h"
#include "Vst3TestHost.h"
#include "QuilTape.h"

#include <string>
#include <utility>
#include <vector>

/** Plug-in settings by parameter ID, in each parameter's own units. */
using Settings = std::vector<std::pair<std::string, float>>;

/** The VST3 bundle's output for the input, in blocks of 512 samples with
    nothing compensated: the settings are sent before the first block, their
    values normalised as a VST3 host does, and, if any, a second set before
    block laterAt. */
inline AudioChannels renderVst3 (double sampleRate, const AudioChannels& input, const Settings& first,
                                 const Settings& later = {}, size_t laterAt = 0)
{
    QuilTapeProcessor reference;
    Vst3TestHost host (bundleUnderTest());
    Vst3Plugin plugin (host);
    Vst3Processing processing (plugin, sampleRate, 512);

    auto changes = [&] (const Settings& settings)
    {
        std::vector<ParameterChange> result;

        for (const auto& [id, value] : settings)
        {
            const auto& parameter = *reference.parameters.getParameter (id);
            result.push_back ({ plugin.findParameter (parameter.getName (64).toStdString()),
                                parameter.convertTo0to1 (value) });
        }

        return result;
    };

    size_t block = 0;

    return renderInBlocks (input, 512, [&] (const AudioChannels& in)
    {
        const auto blockChanges = changes (block == 0 ? first : block == laterAt ? later : Settings {});
        ++block;
        return processing.process (in, blockChanges);
    });
}
