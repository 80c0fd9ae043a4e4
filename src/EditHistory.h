#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <bitset>
#include <cstdint>

class KelvaruneProcessor;

/** Undo and redo for the edits made in the editor: a knob dragged, typed into, wheeled or
    nudged from the keyboard, a box or toggle changed, a parameter reset, a preset picked,
    INIT. An edit is what happens inside the parameter gestures that the editor's controls
    open and close (and inside a Scope, which groups several into one step). The host never
    opens a gesture on this side when it automates a parameter, so automation is not
    recorded, and an undo puts back only the parameters that the edit itself changed.
    Each step also holds the preset state before and after it, so undoing a preset pick
    or an edit brings back the name the preset box showed.

    Message thread only: gestures opened on any other thread are ignored, and nothing here
    runs on the audio thread. */
class EditHistory final : private juce::AudioProcessorParameter::Listener
{
public:
    explicit EditHistory (KelvaruneProcessor&);
    ~EditHistory() override;

    /** Everything done while a Scope lives is one step: a preset pick, INIT. Scopes nest. */
    class Scope
    {
    public:
        explicit Scope (EditHistory&);
        ~Scope();

    private:
        EditHistory& history;
        JUCE_DECLARE_NON_COPYABLE (Scope)
    };

    /** Steps back or forward; false when there is nothing to undo or redo. */
    bool undo();
    bool redo();
    bool canUndo() const;
    bool canRedo() const;

    /** Forgets every step (a state loaded by the host starts a new history). */
    void clear();

    /** Consecutive steps on the same single parameter that come within this time of each
        other, and leave the preset state as they found it, make one step: a run of wheel
        notches or arrow keys is undone at once. A preset pick or INIT is never merged. */
    static constexpr double mergeSeconds = 0.7;

private:
    struct PresetState
    {
        int current = -2;
        int last = -1;
        bool operator== (const PresetState&) const = default;
    };

    struct Change
    {
        size_t index;
        float before, after;
    };

    class Step;
    friend class Step;

    static constexpr size_t numParameters = 14;

    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;

    void begin (bool scoped);
    void end();
    void apply (const Step&, bool forward);
    float plainValue (size_t index) const;
    PresetState presetState() const;

    KelvaruneProcessor& proc;
    juce::UndoManager manager;

    // The edit in progress: how deep the open gestures and scopes go, the preset state at its
    // start, and for each parameter it touched, the value before its first gesture.
    int depth = 0;
    bool scopedEdit = false;
    PresetState presetBefore;
    std::bitset<numParameters> touched;
    std::array<float, numParameters> before {};
    std::bitset<numParameters> inGesture;

    bool restoring = false;
    bool mayMerge = false;
    int lastSingle = -1;
    double lastStepTime = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditHistory)
};
