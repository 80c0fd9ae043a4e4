#pragma once

#include "PluginProcessor.h"

namespace render
{

/** Applies a factory preset given by its index (0..7) or its name. Names match without
    regard to case, spaces or punctuation: "Phone Speaker", "phone-speaker", "808glue". */
juce::Result applyPreset (KelvaruneProcessor& processor, const juce::String& nameOrIndex);

/** Sets one parameter from "ID=VALUE" in the units a host shows: a number in the
    parameter's range, read as the editor's value boxes read it (valuetext::parse:
    optionally followed by its unit in either case, a frequency also with "k": "60",
    "520 Hz", "1.2k", "-6dB"); a choice by its name ("E", "major"); a switch by on/off,
    true/false, yes/no or 1/0. Out-of-range numbers and unknown names fail; nothing is
    clamped. */
juce::Result applySetting (KelvaruneProcessor& processor, const juce::String& assignment);

/** Every parameter's identifier and its current value as the parameter shows it. */
juce::StringPairArray parameterTexts (KelvaruneProcessor& processor);

} // namespace render
