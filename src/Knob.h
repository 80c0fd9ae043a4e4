#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** A captioned rotary knob bound to one parameter of the tree: the caption on a
    13-px strip at the top, the rotary slider with its editable value box below. */
class Knob final : public juce::Component
{
public:
    Knob (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId, const juce::String& caption);
    ~Knob() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void enablementChanged() override;

    juce::Slider slider;
    juce::String caption;

private:
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knob)
};
