/*
 * Turns parameter gestures into undo steps that also carry the preset state. A gesture or a Scope
 * opens an edit through begin and closes it through end; edits nest, and only the outermost end
 * compares values and hands a Step to the undo manager. Undo and redo come back through Step into
 * apply, which writes the values while restoring keeps its own gestures from being recorded.
 */
#include "EditHistory.h"

#include "PluginProcessor.h"

#include <vector>

//==============================================================================
class EditHistory::Step final : public juce::UndoableAction
{
public:
    Step (EditHistory& h, std::vector<Change> c, PresetState b, PresetState a)
        : history (h), changes (std::move (c)), presetBefore (b), presetAfter (a)
    {
    }

    bool perform() override
    {
        // Also runs when the step is first recorded; the parameters then normally hold these
        // values already, and apply skips them.
        history.apply (*this, true);
        return true;
    }

    bool undo() override
    {
        history.apply (*this, false);
        return true;
    }

    // Every step costs the same, so the manager's limit counts steps.
    int getSizeInUnits() override { return 1; }

    /** A later step on the same single parameter, folded into this one. */
    juce::UndoableAction* createCoalescedAction (juce::UndoableAction* next) override
    {
        const auto* later = dynamic_cast<Step*> (next);
        if (later == nullptr || changes.size() != 1 || later->changes.size() != 1 || changes[0].index != later->changes[0].index)
            return nullptr;

        // Keeps the oldest start and the newest end: 20 to 30 followed by 30 to 45 becomes 20 to
        // 45.
        return new Step (history, { { changes[0].index, changes[0].before, later->changes[0].after } }, presetBefore, later->presetAfter);
    }

    EditHistory& history;
    std::vector<Change> changes;
    PresetState presetBefore, presetAfter;
};

//==============================================================================
EditHistory::EditHistory (KelvaruneProcessor& p) : proc (p)
{
    // The per-parameter arrays are indexed by the processor's parameter order, so the counts must
    // agree.
    jassert (static_cast<size_t> (proc.getParameters().size()) == numParameters);

    for (auto* parameter : proc.getParameters())
        parameter->addListener (this);
}

EditHistory::~EditHistory()
{
    // The parameters hold plain pointers to this listener, so it must be taken off before it is
    // destroyed.
    for (auto* parameter : proc.getParameters())
        parameter->removeListener (this);
}

// Groups all gestures made during its lifetime into one step.
EditHistory::Scope::Scope (EditHistory& h) : history (h) { history.begin (true); }
EditHistory::Scope::~Scope() { history.end(); }

//==============================================================================
float EditHistory::plainValue (size_t index) const
{
    const auto* parameter = static_cast<juce::RangedAudioParameter*> (proc.getParameters()[static_cast<int> (index)]);
    return parameter->convertFrom0to1 (parameter->getValue());
}

EditHistory::PresetState EditHistory::presetState() const
{
    return { proc.currentPreset.load(), proc.lastPreset.load() };
}

void EditHistory::parameterGestureChanged (int parameterIndex, bool gestureIsStarting)
{
    const auto index = static_cast<size_t> (parameterIndex);
    // Skips changes made by apply itself and gestures from other threads, since the history's
    // state has no lock.
    if (restoring || index >= numParameters || ! juce::MessageManager::existsAndIsCurrentThread())
        return;

    // A gesture opened twice, or closed without being opened, is the caller's slip: it
    // must not leave the history waiting for an end that never comes.
    if (gestureIsStarting == inGesture[index])
        return;

    inGesture[index] = gestureIsStarting;

    if (gestureIsStarting)
    {
        begin (false);
        if (! touched[index])
        {
            touched[index] = true;
            // Taken at the first gesture only, so a parameter moved twice in one edit keeps its
            // original value.
            before[index] = plainValue (index);
        }
    }
    else
    {
        end();
    }
}

void EditHistory::begin (bool scoped)
{
    // Only the outermost edit takes the snapshot; nested ones join it.
    if (depth++ == 0)
    {
        presetBefore = presetState();
        touched.reset();
        scopedEdit = false;
    }

    scopedEdit = scopedEdit || scoped;
}

void EditHistory::end()
{
    // An end without a begin is ignored, so depth cannot go below zero.
    if (depth == 0 || --depth > 0)
        return;

    std::vector<Change> changes;
    for (size_t i = 0; i < numParameters; ++i)
        if (touched[i])
            if (const auto now = plainValue (i); ! juce::exactlyEqual (now, before[i]))
                changes.push_back ({ i, before[i], now });

    // A change of preset alone is also a step, even if no parameter moved.
    const auto presetAfter = presetState();
    if (changes.empty() && presetAfter == presetBefore)
        return;

    const auto now = juce::Time::getMillisecondCounterHiRes() * 0.001;
    const auto single = changes.size() == 1 ? static_cast<int> (changes[0].index) : -1;
    // Repeated edits of one parameter merge while each follows the last within mergeSeconds.
    // Scoped edits and preset changes stand alone.
    const auto merge = mayMerge && ! scopedEdit && single >= 0 && single == lastSingle && presetAfter == presetBefore
                       && now - lastStepTime < mergeSeconds;

    // Staying in the open transaction is what lets the manager call createCoalescedAction.
    if (! merge)
        manager.beginNewTransaction();

    // The manager takes ownership of the step.
    manager.perform (new Step (*this, std::move (changes), presetBefore, presetAfter));
    mayMerge = true;
    lastSingle = scopedEdit ? -1 : single;
    lastStepTime = now;
}

void EditHistory::apply (const Step& step, bool forward)
{
    const juce::ScopedValueSetter<bool> quiet (restoring, true);
    auto& parameters = proc.getParameters();

    // The former value is put back afterwards, so a caller that had already set the flag keeps it.
    const auto wasApplying = proc.applyingState.exchange (true);
    for (const auto& change : step.changes)
    {
        const auto target = forward ? change.after : change.before;
        if (juce::exactlyEqual (plainValue (change.index), target))
            continue;

        auto* parameter = static_cast<juce::RangedAudioParameter*> (parameters[static_cast<int> (change.index)]);
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (target));
        parameter->endChangeGesture();
    }
    proc.applyingState.store (wasApplying);

    const auto& preset = forward ? step.presetAfter : step.presetBefore;
    // Written after the parameters, so the stored preset state has the last word over anything
    // their listeners did to it.
    proc.currentPreset.store (preset.current);
    proc.lastPreset.store (preset.last);
}

//==============================================================================
bool EditHistory::undo()
{
    // Refused during an edit, whose starting values would no longer be true.
    if (depth > 0)
        return false;

    // The next edit must open its own transaction, not fold into a step from before the undo.
    mayMerge = false;
    return manager.undo();
}

bool EditHistory::redo()
{
    if (depth > 0)
        return false;

    mayMerge = false;
    return manager.redo();
}

bool EditHistory::canUndo() const { return manager.canUndo(); }
bool EditHistory::canRedo() const { return manager.canRedo(); }

void EditHistory::clear()
{
    manager.clearUndoHistory();
    // There is no earlier step left to merge with.
    mayMerge = false;
}
