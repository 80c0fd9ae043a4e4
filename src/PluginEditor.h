#pragma once

#include "BrumeLookAndFeel.h"
#include "Knob.h"
#include "Listen.h"
#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <limits>
#include <memory>

/** The plug-in window: 900 x 600, not resizable. Five framed panels (LISTEN, KEY,
    SUB, HARMONICS, OUTPUT) under a header with the title, the preset box and INIT.
    A 30 Hz timer keeps the preset box, the enablement of the key and duck controls,
    the LISTEN display and the sidechain status in step with the processor.
    Message thread only. */
class KelvaruneEditor final : public juce::AudioProcessorEditor,
                              private juce::Timer
{
public:
    explicit KelvaruneEditor (KelvaruneProcessor&);
    ~KelvaruneEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    /** INIT: every parameter back to its default, no preset chosen, key learning restarted. */
    void initAll();

    /** The sidechain status line under the OUTPUT panel. */
    struct StatusLine
    {
        juce::String text;
        juce::Colour colour;
    };
    static StatusLine sidechainStatus (bool sidechainActive);

    static constexpr const char* lockHelp =
        "LOCK 100 snaps every new layer onto a clean note; in AUTO a note the bass plays in tune stays itself, "
        "even outside the key, and slides snap into the key. 0 follows the bass exactly as played. "
        "AUTO learns the key as the song plays; RELEARN starts over.";

private:
    static void paintPanelTitles (juce::Graphics&, juce::Rectangle<int> area, const juce::String& title,
                                  const juce::String& subtitle);
    juce::Rectangle<int> statusStrip() const noexcept;
    void followPresetState();

    KelvaruneProcessor& proc;
    BrumeLookAndFeel lnf;

public:
    // The controls are public so that tests and the snapshot tool can drive them.
    juce::ComboBox presetBox;
    juce::TextButton initButton { "INIT" };
    Listen listen;
    juce::ComboBox keyBox;
    juce::ComboBox scaleBox;
    Knob lockKnob;
    juce::TextButton relearnButton { "RELEARN" };
    Knob xoverKnob;
    Knob subKnob;
    juce::ToggleButton octaveDownButton { "OCTAVE DOWN" };
    Knob harmKnob;
    Knob focusKnob;
    Knob driveKnob;
    Knob colorKnob;
    Knob duckKnob;
    Knob mixKnob;
    Knob outputKnob;
    juce::ToggleButton phoneButton { "PHONE CHECK" };

private:
    using ComboAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    std::unique_ptr<ComboAttachment> keyAttachment;
    std::unique_ptr<ComboAttachment> scaleAttachment;
    std::unique_ptr<ButtonAttachment> subOctAttachment;
    std::unique_ptr<ButtonAttachment> phoneAttachment;

    juce::Rectangle<int> listenArea, keyArea, subArea, harmArea, outArea;
    juce::Path titlePath;
    juce::Path titleShadow;
    juce::Image ripple;
    int presetSeen = std::numeric_limits<int>::min(); // the preset state the box last followed

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KelvaruneEditor)
};
