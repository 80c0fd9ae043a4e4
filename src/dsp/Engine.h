#pragma once

#include "Biquad.h"
#include "DisplayFeed.h"
#include "KeyTracker.h"
#include "Params.h"
#include "PitchTracker.h"
#include "Tuning.h"

#include <atomic>
#include <cstdint>

namespace kelv
{

/** The real-time bass engine.

    The dry input reaches the output untouched at full bandwidth; the engine adds
    new layers on top of it (a sub sine, harmonics 2..24 around a focus frequency,
    and a saturated low band), in tune with the tracked bass and pulled onto the
    key, ducked by a kick on the sidechain. Then output gain, a soft clip at 0.9
    and the phone-check high-pass.

    Threads: prepare() runs while no block is processed; process(), reset() and
    resetState() on the audio thread. The display feed is written by the audio thread and read
    by the editor at any time; relearnRequested is set by the editor and consumed at the next hop.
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

    /** The hop step: runs on the sample at which the pitch tracker finished an analysis. */
    void onHop (const Params& p) noexcept;

    /** Fills weights[0..24] for harmonics 2..24 of f0: a bell over log-frequency around
        focus (0.8 octave deviation), tilted by 1/sqrt(k), zero above maxHz, summing to 1. */
    static void harmonicWeights (float f0, float focus, float maxHz, float* weights) noexcept;

    /** Twelve-bit mask of the pitch classes of a key (0..11) and scale (0 major, 1 minor,
        2 chromatic). A negative key or a scale of 2 or more gives 4095. */
    static int scaleMask (int key, int scale) noexcept;

    /** Moves a note by lock (0..1) toward the nearest whole note whose pitch class is in
        the mask (0 counts as all twelve); ties go to the lower note. */
    static float correctToMask (float note, int mask, float lock) noexcept;

    /** correctToMask with scaleMask (key, scale). */
    static float correctMidi (float note, int key, int scale, float lock) noexcept;

    //==============================================================================
    enum Slot { Sub, Harm, DriveMix, DriveGain, ColorBias, Mix, OutputGain, Duck, Phone, numSlots };

    double sampleRate = 44100.0;
    bool prepared = false;
    Biquad xoverLp1, xoverLp2;
    Biquad shapeHp1, shapeHp2;
    Biquad shapeLp;
    Biquad phoneL1, phoneL2;
    Biquad phoneR1, phoneR2;
    // Within process, the crossover run carries the low band's envelope and the tracker's
    // anti-alias sections along with its own: bodyEnv.value is brought up to date for each hop
    // (which reads it) and at the end of the block, and tracker.antiAlias1/2 at the end of the
    // block. Between those points, read them from the run, not from here.
    EnvFollower bodyEnv, kickFast, kickSlow;
    PitchTracker tracker;
    KeyTracker keyTracker;

    /** What the engine hears and builds, for the editor. */
    DisplayFeed feed;

    float lastXover = -1.0f;
    double phase = 0.0;
    float targetNote = 33.0f, currentNote = 33.0f;
    bool gateOpen = false, noteHeld = false;
    std::int32_t candidateNote = -1, heldNote = -1;
    float gate = 0.0f, gateAttack = 0.0f, gateRelease = 0.0f, glideCoef = 0.0f;
    float kickEnv = 0.0f, kickReleaseMul = 0.0f, scPeak = 0.0f, scPeakDecay = 0.0f;
    std::int32_t kickRampPos = -1, kickRampLen = 8;
    float kickRampStart = 0.0f;
    float weights[tuning::numHarmonicSlots] {};
    std::int32_t weightsCountdown = 0;
    std::atomic<bool> relearnRequested { false };
    float smoothA[numSlots] {};
    float smoothed[numSlots] {};
    float kickSmoothed = 0.0f, kickSmoothCoef = 0.0f;
    bool snapSmoothers = true;
    float smoothCoef = 0.0f, fastCoef = 0.0f;
    float octaveMix = 0.0f, octaveMixA = 0.0f;
    bool octaveDown = false;
    float focusHz = 400.0f;

private:
    /** process() for a prepared engine and a block of at least one sample; wide when the
        processor runs the AVX2 kernels, as processWide does. */
    template <bool wide>
    void processPrepared (const float* inL, const float* inR, const float* scL, const float* scR,
                          float* outL, float* outR, int numSamples, const Params& params) noexcept;

    /** One block through the signal path, stage by stage (Engine.cpp). */
    template <bool wide>
    struct BlockRun;

    /** Whether every state value that a non-finite input could poison is finite. */
    bool stateIsFinite() const noexcept;

    /** The guard after each block: a non-finite state silences the block and resets the sound. */
    void silenceIfNotFinite (float* outL, float* outR, int numSamples) noexcept;

    /** The display feed at the end of a block. */
    void publishDisplay (const Params& sanitised, bool sidechainGiven) noexcept;

    /** processPrepared compiled for AVX2. */
    void processWide (const float* inL, const float* inR, const float* scL, const float* scR,
                      float* outL, float* outR, int numSamples, const Params& params) noexcept;

    /** Values derived from others and slow to compute, kept from block to block: each is
        computed again whenever what it derives from has changed, so they never change a
        result. prepare and resetState clear them. */
    struct Derived
    {
        float noteOfHz = -1.0f, hz = 0.0f; // hz = noteToHz (noteOfHz)
        double phaseStep = 0.0;            // the oscillator's phase step at hz
        float weightsHz = -1.0f, weightsFocus = -1.0f; // the f and focus that weights were computed for
        float biasOf = 0.0f, tanhBias = 0.0f;           // tanhBias = tanh (biasOf)
        int focusBlockSize = -1;                        // the block size focusApproach is for
        float focusApproach = 0.0f;                     // 1 - e^(-n / (0.03 fs)) for that block size
        bool smoothersResting = false;                  // the smoothers ended the last block at rest...
        float restingTargets[numSlots] {};              // ... with these targets
    } derived;

    /** The display values that each block publishes, as last stored, so that values that have
        not changed are not stored again (each store is a full memory fence). */
    DisplayValues shown;

    bool useTanhSteps = false; // kernels::tanhStepsMatchLibrary(), found by prepare
    bool wideLanes = false;    // kernels::wideLanesAvailable(), found by prepare

    friend struct EngineProbe; // lets the tests pick the narrower kernels
};

} // namespace kelv
