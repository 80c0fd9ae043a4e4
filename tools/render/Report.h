#pragma once

#include "Renderer.h"

namespace render
{

/** The JSON report of a finished render: files and sizes, the preset and every parameter
    as the plug-in shows it, the display feed at each hop, the key in use at the end and
    the band levels and loudness of input and output. */
juce::String reportJson (const Options& options, const RenderResult& result,
                         const juce::StringPairArray& parameterTexts, const juce::String& presetName);

} // namespace render
