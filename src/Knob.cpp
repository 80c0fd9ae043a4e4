#include "Knob.h"

#include "theme.h"

#include <algorithm>

Knob::Knob (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId, const juce::String& captionText)
    : caption (captionText)
{
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 70, 16);
    addAndMakeVisible (slider);
    attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, parameterId, slider);
}

Knob::~Knob() = default;

void Knob::paint (juce::Graphics& g)
{
    g.setColour (isEnabled() ? theme::ink20 : theme::ink40);
    g.setFont (theme::mono (9.0f).withExtraKerningFactor (0.18f));
    const auto bounds = getLocalBounds();
    g.drawText (caption, bounds.withHeight (std::min (bounds.getHeight(), 13)), juce::Justification::centred, true);
}

// Enabling or disabling a component does not repaint it, and the slider's own repaint
// stops short of the caption strip.
void Knob::enablementChanged()
{
    repaint();
}

void Knob::resized()
{
    slider.setBounds (getLocalBounds().withTrimmedTop (std::min (14, getHeight())));
}
