#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <utility>

/** What the editor's controls share beyond the look: the parameter menu of a right click,
    and buttons and boxes that a right click never changes. Message thread only. */
namespace controls
{
/** True for a click that asks for the parameter's menu: the right button, or the left one
    with Ctrl held (on a Mac, also the system's own Ctrl-click). */
bool isMenuClick (const juce::MouseEvent&);

/** Shows the menu for a parameter at a point of the control. Inside a host that offers one
    (through the editor's host context), that is the host's own menu for the parameter:
    automation, MIDI learn and whatever else it has. Otherwise (the standalone program, or a
    host without such menus) a small menu of our own that can reset the parameter. */
void showParameterMenu (juce::Component& control, juce::RangedAudioParameter& parameter, juce::Point<int> where);

/** Sets the parameter to its default as one gesture (one undo step). */
void resetToDefault (juce::RangedAudioParameter& parameter);

/** Makes a control take keys only when the keyboard brings the focus to it (Tab), never
    from a click, so that keys never act on a control that shows no focus. */
void takeFocusFromKeyboardOnly (juce::Component&);

//==============================================================================
/** A control bound to a parameter: the left button works it as usual (toggles a button, opens
    a box's list), a menu click shows the parameter's menu instead and never reaches the control,
    nor does the drag and release that follow it. */
template <typename Control>
class ParameterControl final : public Control
{
public:
    template <typename... Args>
    explicit ParameterControl (Args&&... args) : Control (std::forward<Args> (args)...)
    {
        takeFocusFromKeyboardOnly (*this);
    }

    juce::RangedAudioParameter* parameter = nullptr;

    void mouseDown (const juce::MouseEvent& e) override
    {
        swallowing = isMenuClick (e);

        if (! swallowing)
            Control::mouseDown (e);
        else if (parameter != nullptr)
            showParameterMenu (*this, *parameter, e.getEventRelativeTo (this).getPosition());
    }

    void mouseDrag (const juce::MouseEvent& e) override
    {
        if (! swallowing)
            Control::mouseDrag (e);
    }

    void mouseUp (const juce::MouseEvent& e) override
    {
        if (! std::exchange (swallowing, false))
            Control::mouseUp (e);
    }

private:
    bool swallowing = false;
};

/** A toggle bound to a switch parameter. */
using ParameterToggle = ParameterControl<juce::ToggleButton>;

/** A combo box bound to a choice parameter. */
using ParameterComboBox = ParameterControl<juce::ComboBox>;

/** A text button (INIT, RELEARN) that only the left button presses. */
class ActionButton final : public juce::TextButton
{
public:
    explicit ActionButton (const juce::String& buttonText);

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

private:
    bool swallowing = false;
};
} // namespace controls
