#pragma once

#include "Bridge.h"
#include "Control.h"
#include "DisplayFeed.h"
#include "FrontEnd.h"
#include "KeyTracker.h"
#include "KickDetector.h"
#include "OutputStage.h"
#include "Params.h"
#include "PhoneCheck.h"
#include "PitchTracker.h"
#include "Saturation.h"
#include "Scales.h"
#include "Smoothers.h"
#include "TonalLayers.h"

#include <atomic>
#include <cstdint>

namespace kelv
{

/** The real-time bass engine.

    The dry input reaches the output untouched at full bandwidth; the engine adds new layers on
    top of it (a sub sine, harmonics 2..24 around a focus frequency, and a saturated low band),
    in tune with the tracked bass and pulled onto the key, ducked by a kick on the sidechain.
    Then output gain, a soft clip at 0.9, and the phone check: a high-pass with the soft clip
    again after it.

    The signal path is a chain of stages, each owning its state: front end (input, crossover,
    low band's envelope, the pitch tracker's feed), kick detector, parameter smoothers, control
    (hop step, gate, glide, octave, the bridge's mix), tonal layers, the bridge that stands in for
    the harmonics over note changes, saturation, output stage and phone check.
    process() runs them one after another over chunks of the block (Engine.cpp).

    Threads: prepare() runs while no block is processed; process(), reset() and resetState() on
    the audio thread. The display feed is written by the audio thread and read by the editor at
    any time (display()); requestRelearn() is called by the editor, and the next hop takes the
    request back.
*/
class Engine final
{
public:
    Engine() = default;
    Engine (const Engine&) = delete;
    Engine& operator= (const Engine&) = delete;

    /** The supported sample rates, in Hz. */
    static constexpr double lowestSampleRate = PitchTracker::lowestSampleRate;
    static constexpr double highestSampleRate = PitchTracker::highestSampleRate;

    /** Whether the engine runs at this rate: lowestSampleRate to highestSampleRate (false for NaN). */
    static constexpr bool supportsSampleRate (double rate) noexcept { return rate >= lowestSampleRate && rate <= highestSampleRate; }

    /** Sets every coefficient for the rate, prepares the pitch tracker and resets everything,
        learnt key included. A rate outside lowestSampleRate to highestSampleRate (zero,
        negative, absurdly high, or not finite) is taken as 44100. The only call that
        allocates. The block size is not needed. */
    void prepare (double sampleRate, int maxBlockSize);

    /** resetState() and forgets the learnt key. */
    void reset() noexcept;

    /** Clears the sound state; keeps coefficients, smoother values and the learnt key. */
    void resetState() noexcept;

    /** Processes one block. inR may be null (mono input), scL null (no sidechain),
        scR null (mono sidechain). Sample i of every input is read before sample i
        of the outputs is written, so outputs may alias inputs. Denormal numbers are flushed to
        zero during the call (and the caller's setting restored after it). */
    void process (const float* inL, const float* inR, const float* scL, const float* scR,
                  float* outL, float* outR, int numSamples, const Params& params) noexcept;

    /** A copy with every field finite and clamped to its range. */
    static Params sanitise (const Params& p) noexcept;

    /** Redesigns the crossover and saturation high-pass when xover moved by 0.01 Hz or more. */
    void updateFilters (const Params& p) noexcept;

    /** What the engine hears and builds, for the editor and the renderer: written by the audio
        thread, read from any thread. */
    const DisplayFeed& display() const noexcept { return feed; }

    /** Makes the key tracker start over at the next hop. Any thread may call it. */
    void requestRelearn() noexcept { relearnRequested.store (true); }

    /** Whether a relearn was asked for that no hop has taken back yet. */
    bool relearnPending() const noexcept { return relearnRequested.load(); }

    /** The pitch tracker, as the last analysis left it: for tools that follow its hops. Read it
        only on the thread that processes, or while none does. */
    const PitchTracker& pitchTracker() const noexcept { return tracker; }

    /** The rate prepare() set everything for: the one asked for, or 44100 where it was not supported. */
    double rate() const noexcept { return sampleRate; }

private:
    /** What the hop step of control reads and writes beside its own state. */
    Control::HopContext hopContext() noexcept { return { tracker, keyTracker, relearnRequested, feed, bridgeEnabled }; }

    double sampleRate = 44100.0;
    bool prepared = false;
    float lastXover = -1.0f; ///< the crossover the filters were last designed for

    // The stages, in the order the signal takes.
    FrontEnd frontEnd;
    KickDetector kick;
    Smoothers smoothers;
    PitchTracker tracker;
    KeyTracker keyTracker;
    Control control;
    TonalLayers layers;
    Bridge bridge;
    Saturation saturation;
    OutputStage output;
    PhoneCheck phoneCheck;

    /** What the engine hears and builds, for the editor. */
    DisplayFeed feed;

    /** Set by requestRelearn() to make the key tracker start over; taken back by the next hop. */
    std::atomic<bool> relearnRequested { false };

    /** process() for a prepared engine and a block of at least one sample; wide when the
        processor runs the AVX2 kernels, as processWide does. */
    template <bool wide>
    void processPrepared (const float* inL, const float* inR, const float* scL, const float* scR,
                          float* outL, float* outR, int numSamples, const Params& params) noexcept;

    /** The block through the stages, chunk by chunk. */
    template <bool wide>
    void runStages (const Params& sanitised, const float* inL, const float* inR, const float* scL, const float* scR,
                    float* outL, float* outR, int numSamples) noexcept;

    /** Whether the block is digital silence for a silent engine: the main input all +0, and
        every stage at rest, so that the whole path would leave its state as it is (but for the
        oscillator's phase, the hop timing and the sidechain's detector) and write zeros. */
    bool silentBlock (const float* inL, const float* inR, int numSamples, const Params& sanitised) noexcept;

    /** Such a block at a fraction of the cost: what the stages would do on it, and no more. */
    void passOverSilence (const float* scL, const float* scR, float* outL, float* outR, int numSamples) noexcept;

    /** processPrepared compiled for AVX2. */
    void processWide (const float* inL, const float* inR, const float* scL, const float* scR,
                      float* outL, float* outR, int numSamples, const Params& params) noexcept;

    /** Whether every state value that a non-finite input could poison is finite. */
    bool stateIsFinite() const noexcept;

    /** After each block that ran the stages, in one call apart from the hot loops: filter states
        that decayed below tuning::tinyFilterState become zero, then the guard: a non-finite state
        silences the block and resets the sound. */
    void finishStates (float* outL, float* outR, int numSamples) noexcept;

    /** The display feed at the end of a block. */
    void publishDisplay (const Params& sanitised, bool sidechainGiven) noexcept;

    /** The last block's parameter record, as the host gave it and as sanitise made it. */
    struct Sanitised
    {
        Params from, values;
        bool valid = false;
    } sanitised;

    /** The display values that each block publishes, as last stored, so that values that have
        not changed are not stored again (each store reaches the memory shared with the editor). */
    DisplayValues shown;

    /** What the harmonics' levels were last published from: the weights and the harm level. */
    struct LevelsShown
    {
        std::uint32_t weightsVersion = 0;
        float harm = -1.0f;
    } levelsShown;

    std::uint64_t silentBlocksPassed = 0; // blocks that took passOverSilence, for the tests

    /** The last block was passed over as digital silence, and the parameter record is the one
        it was checked with: passing over silence leaves every stage as silentBlock found it, so
        while the focus too stands where it stood then (focusOfSilence), the next block needs
        only its input checked. */
    bool silenceHolds = false;
    float focusOfSilence = 0.0f;

    bool bridgeEnabled = true; // the tests switch the bridge off to hear the engine without it

    bool wideLanes = false;    // kernels::wideLanesAvailable(), found by prepare

    friend struct EngineProbe; // lets the tests look into the stages, pick the narrower kernels, see the silent blocks and switch the bridge off
};

} // namespace kelv
