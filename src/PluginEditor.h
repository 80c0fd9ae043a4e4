#pragma once

#include "BrumeLookAndFeel.h"
#include "Controls.h"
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

    Keyboard: Tab moves a gold focus frame from control to control (a click never gives a
    control the focus, so keys only ever act on a control that shows the frame); Ctrl+Z
    undoes the last edit, Ctrl+Shift+Z and Ctrl+Y redo it (Cmd on a Mac).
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
    bool keyPressed (const juce::KeyPress&) override;
    void mouseDown (const juce::MouseEvent&) override;

    /** INIT: every parameter back to its default, no preset chosen, key learning restarted. */
    void initAll();

    /** The sidechain status line under the OUTPUT panel. */
    struct StatusLine
    {
        juce::String text;
        juce::Colour colour;
    };
    static StatusLine sidechainStatus (bool sidechainActive);

    /** What the preset box shows when no item is selected, for the processor's preset state
        (currentPreset) and the preset last applied (lastPreset): "PRESETS" when none is chosen,
        the last preset's name with a "*" once it is edited, "CUSTOM" for an edited sound
        whose preset is not known (a restored state that was already edited). */
    static juce::String presetPlaceholder (int currentPreset, int lastPreset);

    /** The notice the LISTEN display shows in the standalone program while no audio device
        is open; empty inside a host or while a device runs. */
    juce::String audioDeviceNotice() const;
    static constexpr const char* noDeviceNotice = "No audio device found: choose one under Options, Audio/MIDI Settings.";

    static constexpr const char* lockHelp =
        "LOCK 100 snaps every new layer onto a clean note; in AUTO a note the bass plays in tune stays itself, "
        "even outside the key, and slides snap into the key. 0 follows the bass exactly as played. "
        "AUTO learns the key as the song plays; RELEARN starts over.";

private:
    static void paintPanelTitles (juce::Graphics&, juce::Rectangle<int> area, const juce::String& title,
                                  const juce::String& subtitle);
    juce::Rectangle<int> statusStrip() const noexcept;
    void followPresetState();

    void setHelpTexts();
    void undoOrRedo (bool redo);

    KelvaruneProcessor& proc;
    BrumeLookAndFeel lnf;

public:
    // The controls are public so that tests and the snapshot tool can drive them.
    juce::ComboBox presetBox;
    controls::ActionButton initButton { "INIT" };
    Listen listen;
    controls::ParameterComboBox keyBox;
    controls::ParameterComboBox scaleBox;
    Knob lockKnob;
    controls::ActionButton relearnButton { "RELEARN" };
    Knob xoverKnob;
    Knob subKnob;
    controls::ParameterToggle octaveDownButton { "OCTAVE DOWN" };
    Knob harmKnob;
    Knob focusKnob;
    Knob driveKnob;
    Knob colorKnob;
    Knob duckKnob;
    Knob mixKnob;
    Knob outputKnob;
    controls::ParameterToggle phoneButton { "PHONE CHECK" };
    /** The tooltips, drawn inside the window in its own fonts and colours. */
    juce::TooltipWindow tooltips { this, 700 };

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
