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

    /** How long the output takes to cross between the processed sound and the dry input when
        the host's bypass is engaged or released. */
    static constexpr double bypassFadeSeconds = 0.005;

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
    kelv::HostRecord engineRecord; ///< readParams as the audio thread asks it, block after block

    /** The engine's inputs and outputs inside a host buffer. */
    struct Channels
    {
        const float* inL = nullptr;
        const float* inR = nullptr; // the left input again for a mono input
        const float* scL = nullptr;
        const float* scR = nullptr;
        float* outL = nullptr;
        float* outR = nullptr;
    };
    /** Null outputs when the buffer lacks the stereo output or the main input. */
    Channels channelsOf (juce::AudioBuffer<float>& buffer);
    void runEngine (const Channels& io, float* outL, float* outR, int numSamples) noexcept;

    // The host's bypass fades between the processed sound and the dry input over fadeLength
    // samples: fadePosition counts from 0 (all dry) to fadeLength (all processed). Once the output
    // has gone all dry, processing resumes from a freshly reset engine.
    int fadeLength = 1;
    int fadePosition = 1;
    bool wasBypassed = false;
    // Whether any processed sound has been heard since prepareToPlay: a bypass engaged before
    // then has nothing to fade out.
    bool processedSincePrepare = false;
    // The dry input while a release fades the processed sound in, and the processed sound while
    // an engaged bypass fades it out; one fade long, sized in prepareToPlay.
    juce::AudioBuffer<float> fadeScratch;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KelvaruneProcessor)
};
