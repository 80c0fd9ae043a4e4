#include "PluginEditor.h"

KelvaruneEditor::KelvaruneEditor (KelvaruneProcessor& p) : AudioProcessorEditor (p), proc (p)
{
    setSize (900, 600);
}

KelvaruneEditor::~KelvaruneEditor() = default;

void KelvaruneEditor::paint (juce::Graphics& g) { g.fillAll (juce::Colour (0xFF180D17)); }

void KelvaruneEditor::resized() {}
