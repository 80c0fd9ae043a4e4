#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The rotary slider inside a Knob, with the handling a user of a studio plug-in expects:
    - a left drag moves the value from where it stands (up or right raises it), 250 px for
      the whole range; with Shift (or Ctrl / Cmd) held it moves ten times finer, from the
      point where the key was pressed, without a jump;
    - a right click, or a Ctrl-click that does not drag, shows the parameter's menu and
      never changes the value; a double click or an Alt-click resets it to its default;
    - one wheel notch, or one arrow key while the knob has the keyboard focus, is one clean
      step of the parameter (see stepFrom); with Shift the smallest step; Return opens the
      value box for typing;
    - the value box shows the value with its unit, reads what is typed the way the renderer
      reads --set (valuetext::parse) and keeps the old value when it cannot read the text;
      a number outside the range is taken as the nearest end. */
class KnobSlider final : public juce::Slider
{
public:
    KnobSlider (juce::RangedAudioParameter&, const juce::String& parameterId);
    ~KnobSlider() override;

    /** The value one wheel notch or arrow key moves to from `value`, in the direction's
        sign: FOCUS from semitone to semitone (the frequencies of equal-tempered notes on
        A = 440 Hz, to the hertz), OUTPUT by 0.5 dB, every other knob by its own step (1 %,
        1 Hz for CROSSOVER). Each lands on the step's grid, so the values stay clean; `fine`
        takes the parameter's own smallest step. Kept inside the range. */
    static double stepFrom (const juce::String& parameterId, const juce::NormalisableRange<float>& range,
                            double value, int direction, bool fine);

    /** Moves one step up (+1) or down (-1) as one gesture. */
    void nudge (int direction, bool fine);

    /** Closes a drag left open (the knob going away under the mouse). */
    void endDrag();

    juce::RangedAudioParameter& parameter;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void lookAndFeelChanged() override;
    void enablementChanged() override;

    /** How much finer a drag with Shift, Ctrl or Cmd held moves. */
    static constexpr double fineRatio = 0.1;

private:
    juce::Label* valueBox() const;
    void keepValueBoxOutOfTabOrder();
    void resetToDefault();

    juce::String id;
    std::unique_ptr<ScopedDragNotification> drag;
    double dragProportion = 0.0;
    juce::Point<float> lastDragPoint;
    bool menuOnRelease = false;
    float wheelAccumulator = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KnobSlider)
};

//==============================================================================
/** A captioned rotary knob bound to one parameter of the tree: the caption on a
    13-px strip at the top, the rotary slider with its editable value box below.
    While the slider has the keyboard focus a gold frame is drawn around the knob. */
class Knob final : public juce::Component
{
public:
    Knob (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId, const juce::String& caption);
    ~Knob() override;

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    void enablementChanged() override;
    void focusOfChildComponentChanged (FocusChangeType) override;

    /** The sentence the tooltip shows over the knob and its value box. */
    void setHelp (const juce::String& text);

    KnobSlider slider;
    juce::String caption;

private:
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knob)
};
