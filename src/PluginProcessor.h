#pragma once

#include "EditHistory.h"
#include "dsp/Engine.h"
#include "dsp/Params.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

//==============================================================================
/** Parameter identifiers, shared by the processor and the editor, from the parameter table. */
namespace ids
{
inline const juce::String xover { kelv::param::table[kelv::param::xover].id };
inline const juce::String sub { kelv::param::table[kelv::param::sub].id };
inline const juce::String subOct { kelv::param::table[kelv::param::subOct].id };
inline const juce::String harm { kelv::param::table[kelv::param::harm].id };
inline const juce::String focus { kelv::param::table[kelv::param::focus].id };
inline const juce::String drive { kelv::param::table[kelv::param::drive].id };
inline const juce::String color { kelv::param::table[kelv::param::color].id };
inline const juce::String key { kelv::param::table[kelv::param::key].id };
inline const juce::String scale { kelv::param::table[kelv::param::scale].id };
inline const juce::String lock { kelv::param::table[kelv::param::lock].id };
inline const juce::String duck { kelv::param::table[kelv::param::duck].id };
inline const juce::String mix { kelv::param::table[kelv::param::mix].id };
inline const juce::String output { kelv::param::table[kelv::param::output].id };
inline const juce::String phone { kelv::param::table[kelv::param::phone].id };

/** The fourteen identifiers in the table's order; every loop over the parameters uses it. */
inline const std::array<const juce::String*, kelv::param::count> all {
    &xover, &sub, &subOct, &harm, &focus, &drive, &color,
    &key, &scale, &lock, &duck, &mix, &output, &phone
};
} // namespace ids

//==============================================================================
/** The audio processor the host talks to: identity, buses, parameters, the audio
    callback into kelv::Engine, factory presets and saved state. */
class KelvaruneProcessor final : public juce::AudioProcessor,
                                 private juce::AudioProcessorValueTreeState::Listener
{
public:
    KelvaruneProcessor();
    ~KelvaruneProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using AudioProcessor::processBlock;
    using AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    /** The engine record for the current parameter values. Reads atomics only,
        so any thread may call it. */
    kelv::Params readParams() const noexcept;

    /** Applies factory preset `index` (0..7) as ten parameter gestures; any other
        index changes nothing. Message thread. */
    void applyPreset (int index);

    /** Whether a saved-state block's text can be handed to the XML reader (strict UTF-8, no
        zero byte inside it); blocks without the state header count as readable. */
    static bool holdsWellFormedText (const void* data, int sizeInBytes);

    /** While bypassed: a mono input is copied to the second output channel. */
    void passDry (juce::AudioBuffer<float>& buffer, int numSamples) const;

    //==============================================================================
    juce::AudioProcessorValueTreeState apvts;
    kelv::Engine engine;
    /** -2 none chosen, -1 custom (edited), 0..7 the factory preset in effect. */
    std::atomic<int> currentPreset { -2 };
    /** The factory preset last applied or restored (-1 none, also after INIT), which the
        preset box names with a "*" once the sound is edited. Shown only, never saved. */
    std::atomic<int> lastPreset { -1 };
    /** Undo and redo of the editor's edits (message thread). */
    EditHistory history { *this };

private:
    friend class EditHistory;

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    std::array<std::atomic<float>*, kelv::param::count> rawParams {};
    std::atomic<bool> applyingState { false };
    bool wasBypassed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KelvaruneProcessor)
};
