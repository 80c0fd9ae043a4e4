#pragma once

#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The plug-in window. */
class KelvaruneEditor final : public juce::AudioProcessorEditor
{
public:
    explicit KelvaruneEditor (KelvaruneProcessor&);
    ~KelvaruneEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    KelvaruneProcessor& proc;
};
