#include "Knob.h"

#include "Controls.h"
#include "PluginProcessor.h"
#include "ValueText.h"
#include "theme.h"

#include <algorithm>
#include <cmath>

namespace
{
juce::RangedAudioParameter& parameterOf (juce::AudioProcessorValueTreeState& state, const juce::String& id)
{
    auto* parameter = state.getParameter (id);
    jassert (parameter != nullptr);
    return *parameter;
}

/** The next point of a grid of the given step above (direction > 0) or below a value.
    A value within a hair of a grid point counts as on it. */
double nextOnGrid (double value, double step, int direction)
{
    const auto units = value / step;
    const auto k = direction > 0 ? std::floor (units + 1.0e-6) + 1.0 : std::ceil (units - 1.0e-6) - 1.0;
    return k * step;
}
} // namespace

//==============================================================================
KnobSlider::KnobSlider (juce::RangedAudioParameter& p, const juce::String& parameterId)
    : parameter (p), id (parameterId)
{
    // Drags are handled here; JUCE's velocity mode (which Ctrl-drags used to switch on) never runs.
    setVelocityModeParameters (1.0, 1, 0.0, false);
    controls::takeFocusFromKeyboardOnly (*this);
}

KnobSlider::~KnobSlider() = default;

double KnobSlider::stepFrom (const juce::String& parameterId, const juce::NormalisableRange<float>& range,
                             double value, int direction, bool fine)
{
    const auto interval = range.interval > 0.0f ? static_cast<double> (range.interval) : 1.0;
    double next = 0.0;

    if (parameterId == ids::focus && ! fine)
    {
        const auto semitones = 12.0 * std::log2 (std::max (value, 1.0) / 440.0);
        // Within a twentieth of a semitone of a note counts as on it: a note's frequency is
        // rounded to the hertz.
        const auto k = direction > 0 ? std::floor (semitones + 0.05) + 1.0 : std::ceil (semitones - 0.05) - 1.0;
        next = 440.0 * std::exp2 (k / 12.0);
    }
    else
    {
        const auto step = parameterId == ids::output && ! fine ? 0.5 : interval;
        next = nextOnGrid (value, step, direction);
    }

    next = std::clamp (next, static_cast<double> (range.start), static_cast<double> (range.end));
    return static_cast<double> (range.snapToLegalValue (static_cast<float> (next)));
}

void KnobSlider::nudge (int direction, bool fine)
{
    const auto& range = parameter.getNormalisableRange();
    const auto next = stepFrom (id, range, getValue(), direction, fine);

    if (juce::exactlyEqual (next, getValue()))
        return;

    if (drag != nullptr)
    {
        setValue (next, juce::sendNotificationSync);
        return;
    }

    ScopedDragNotification gesture (*this);
    setValue (next, juce::sendNotificationSync);
}

void KnobSlider::resetToDefault()
{
    const auto value = static_cast<double> (parameter.convertFrom0to1 (parameter.getDefaultValue()));

    if (drag != nullptr)
    {
        setValue (value, juce::sendNotificationSync);
        dragProportion = valueToProportionOfLength (getValue());
        return;
    }

    ScopedDragNotification gesture (*this);
    setValue (value, juce::sendNotificationSync);
}

void KnobSlider::endDrag()
{
    drag.reset();
    menuOnRelease = false;
}

juce::Label* KnobSlider::valueBox() const
{
    for (auto* child : getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;

    return nullptr;
}

void KnobSlider::lookAndFeelChanged()
{
    juce::Slider::lookAndFeelChanged();

    // The look makes a new value box: a right click on it shows the knob's menu too.
    if (auto* box = valueBox())
    {
        box->addMouseListener (this, false);
        box->setTooltip (getTooltip());
    }

    keepValueBoxOutOfTabOrder();
}

void KnobSlider::enablementChanged()
{
    juce::Slider::enablementChanged();
    keepValueBoxOutOfTabOrder();
}

// An editable label asks for the keyboard focus, and Tab would open it for typing: one Tab
// stop per knob is enough, and Return on the knob opens the box.
void KnobSlider::keepValueBoxOutOfTabOrder()
{
    if (auto* box = valueBox())
        box->setWantsKeyboardFocus (false);
}

//==============================================================================
void KnobSlider::mouseDown (const juce::MouseEvent& e)
{
    endDrag();

    const auto local = e.getEventRelativeTo (this);
    const auto onBox = e.eventComponent != this;

    // The menu also serves a knob that is disabled for now (KICK DUCK without a sidechain):
    // its parameter can still be automated.
    if (e.mods.isPopupMenu())
    {
        controls::showParameterMenu (*this, parameter, local.getPosition());
        return;
    }

    if (! isEnabled())
        return;

    // A left click on the value box opens it for typing (the box itself does that).
    if (onBox || ! e.mods.isLeftButtonDown())
        return;

    if (e.mods.isAltDown())
    {
        resetToDefault();
        return;
    }

    hideTextBox (true);
    menuOnRelease = e.mods.isCtrlDown();
    dragProportion = valueToProportionOfLength (getValue());
    lastDragPoint = local.position;
    drag = std::make_unique<ScopedDragNotification> (*this);
}

void KnobSlider::mouseDrag (const juce::MouseEvent& e)
{
    if (drag == nullptr)
        return;

    const auto point = e.getEventRelativeTo (this).position;
    const auto moved = static_cast<double> ((point.x - lastDragPoint.x) - (point.y - lastDragPoint.y));
    lastDragPoint = point;

    const auto fine = e.mods.isShiftDown() || e.mods.isCommandDown() || e.mods.isCtrlDown();
    const auto extent = static_cast<double> (std::max (1, getMouseDragSensitivity()));
    dragProportion = std::clamp (dragProportion + moved / extent * (fine ? fineRatio : 1.0), 0.0, 1.0);
    setValue (proportionOfLengthToValue (dragProportion), juce::sendNotificationSync);
}

void KnobSlider::mouseUp (const juce::MouseEvent& e)
{
    const auto showMenu = drag != nullptr && menuOnRelease && ! e.mouseWasDraggedSinceMouseDown();
    endDrag();

    if (showMenu)
        controls::showParameterMenu (*this, parameter, e.getEventRelativeTo (this).getPosition());
}

void KnobSlider::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (isEnabled() && e.eventComponent == this && e.mods.isLeftButtonDown() && ! e.mods.isCtrlDown())
        resetToDefault();
}

void KnobSlider::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (! isEnabled() || e.mods.isAnyMouseButtonDown())
    {
        juce::Component::mouseWheelMove (e, wheel);
        return;
    }

    const auto amount = (std::abs (wheel.deltaX) > std::abs (wheel.deltaY) ? -wheel.deltaX : wheel.deltaY)
                        * (wheel.isReversed ? -1.0f : 1.0f);
    int notches = 0;

    // A wheel that clicks sends one event per notch, whatever size the system gives it; a
    // smooth wheel or a touch pad sends many small ones, counted out in notch-sized pieces.
    if (! wheel.isSmooth)
    {
        notches = amount > 0.0f ? 1 : amount < 0.0f ? -1 : 0;
    }
    else
    {
        constexpr float notchSize = 0.125f;
        wheelAccumulator += amount;
        notches = static_cast<int> (wheelAccumulator / notchSize);
        wheelAccumulator -= static_cast<float> (notches) * notchSize;
    }

    if (notches == 0)
        return;

    hideTextBox (false);
    const auto fine = e.mods.isShiftDown();
    for (int i = 0; i < std::abs (notches); ++i)
        nudge (notches > 0 ? 1 : -1, fine);
}

bool KnobSlider::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    if (mods.isCommandDown() || mods.isCtrlDown() || mods.isAltDown() || ! isEnabled())
        return false;

    const auto fine = mods.isShiftDown();

    if (key.isKeyCode (juce::KeyPress::upKey) || key.isKeyCode (juce::KeyPress::rightKey))
    {
        nudge (1, fine);
        return true;
    }

    if (key.isKeyCode (juce::KeyPress::downKey) || key.isKeyCode (juce::KeyPress::leftKey))
    {
        nudge (-1, fine);
        return true;
    }

    if (key.isKeyCode (juce::KeyPress::returnKey) && ! fine)
    {
        showTextBox();
        return true;
    }

    return false;
}

//==============================================================================
Knob::Knob (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId, const juce::String& captionText)
    : slider (parameterOf (state, parameterId), parameterId),
      caption (captionText)
{
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 70, 16);
    addAndMakeVisible (slider);
    attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, parameterId, slider);

    // The attachment's own text conversion reads anything it cannot read as 0, and shows
    // no unit: the value boxes read and show values as the user types them.
    const auto unit = slider.parameter.getLabel().toStdString();
    const auto decimals = valuetext::decimalsFor (static_cast<double> (slider.parameter.getNormalisableRange().interval));
    const auto& range = slider.parameter.getNormalisableRange();

    slider.textFromValueFunction = [unit, decimals] (double value)
    {
        return juce::String (valuetext::format (value, decimals, unit));
    };
    slider.valueFromTextFunction = [this, unit, range] (const juce::String& text)
    {
        if (const auto value = valuetext::parse (text.toStdString(), unit))
            return std::clamp (*value, static_cast<double> (range.start), static_cast<double> (range.end));

        return slider.getValue();
    };
    slider.updateText();
}

Knob::~Knob()
{
    // The host must see the end of a gesture the user was still making.
    slider.endDrag();
}

void Knob::setHelp (const juce::String& text)
{
    slider.setTooltip (text);
    for (auto* child : slider.getChildren())
        if (auto* box = dynamic_cast<juce::Label*> (child))
            box->setTooltip (text);
}

void Knob::paint (juce::Graphics& g)
{
    g.setColour (isEnabled() ? theme::ink20 : theme::ink40);
    g.setFont (theme::mono (9.0f).withExtraKerningFactor (0.18f));
    const auto bounds = getLocalBounds();
    g.drawText (caption, bounds.withHeight (std::min (bounds.getHeight(), 13)), juce::Justification::centred, true);
}

void Knob::paintOverChildren (juce::Graphics& g)
{
    if (slider.hasKeyboardFocus (false))
        theme::drawFocusFrame (g, getLocalBounds().toFloat());
}

// Enabling or disabling a component does not repaint it, and the slider's own repaint
// stops short of the caption strip.
void Knob::enablementChanged()
{
    repaint();
}

void Knob::focusOfChildComponentChanged (FocusChangeType)
{
    repaint();
}

void Knob::resized()
{
    slider.setBounds (getLocalBounds().withTrimmedTop (std::min (14, getHeight())));
}
