/*
 * Tells menu clicks from ordinary ones, shows a parameter's menu and resets a parameter, and keeps
 * keyboard focus and stray mouse buttons away from buttons. A control's mouseDown decides what a
 * press is for, and the drag and release that follow obey that decision.
 */
#include "Controls.h"

namespace controls
{
bool isMenuClick (const juce::MouseEvent& e)
{
    // The second test is for systems where isPopupMenu covers the right button only.
    return e.mods.isPopupMenu() || (e.mods.isLeftButtonDown() && e.mods.isCtrlDown());
}

void resetToDefault (juce::RangedAudioParameter& parameter)
{
    // The gesture tells listeners, the edit history among them, where the change starts and ends.
    // Both values are normalised, from 0 to 1.
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (parameter.getDefaultValue());
    parameter.endChangeGesture();
}

void showParameterMenu (juce::Component& control, juce::RangedAudioParameter& parameter, juce::Point<int> where)
{
    if (auto* editor = control.findParentComponentOfClass<juce::AudioProcessorEditor>())
    {
        if (auto* host = editor->getHostContext())
        {
            if (auto menu = host->getContextMenuForParameter (&parameter))
            {
                // The host expects a point in the editor's coordinates, not the control's.
                menu->showNativeMenu (editor->getLocalPoint (&control, where));
                return;
            }
        }
    }

    juce::PopupMenu menu;
    // Reset is greyed out when it would change nothing.
    const auto isDefault = juce::exactlyEqual (parameter.getValue(), parameter.getDefaultValue());
    juce::Component::SafePointer<juce::Component> safeControl (&control);
    auto* target = &parameter;

    // The parameter lives as long as the processor, which outlives the editor; the menu may
    // outlive the editor, so the choice is applied only while the control still exists.
    menu.addItem ("Reset to default", ! isDefault, false, [safeControl, target]
                  {
                      if (safeControl != nullptr)
                          resetToDefault (*target);
                  });

    const auto screen = control.localPointToGlobal (where);
    menu.showMenuAsync (juce::PopupMenu::Options()
                            .withTargetScreenArea ({ screen.x, screen.y, 1, 1 })
                            .withMinimumWidth (140));
}

void takeFocusFromKeyboardOnly (juce::Component& c)
{
    c.setWantsKeyboardFocus (true);
    c.setMouseClickGrabsKeyboardFocus (false);
}

//==============================================================================
ActionButton::ActionButton (const juce::String& buttonText) : juce::TextButton (buttonText)
{
    takeFocusFromKeyboardOnly (*this);
}

void ActionButton::mouseDown (const juce::MouseEvent& e)
{
    // Decided once per press; drag and release only read the flag.
    swallowing = ! e.mods.isLeftButtonDown();

    if (! swallowing)
        juce::TextButton::mouseDown (e);
}

void ActionButton::mouseDrag (const juce::MouseEvent& e)
{
    if (! swallowing)
        juce::TextButton::mouseDrag (e);
}

void ActionButton::mouseUp (const juce::MouseEvent& e)
{
    // Clears the flag as it reads it, so the next press starts fresh.
    if (! std::exchange (swallowing, false))
        juce::TextButton::mouseUp (e);
}
} // namespace controls
