#pragma once

#include "dsp/Biquad.h"
#include "dsp/Bridge.h"
#include "dsp/VoiceCheck.h"
#include "dsp/DisplayFeed.h"
#include "dsp/KeyTracker.h"
#include "dsp/Params.h"
#include "dsp/PitchTracker.h"
#include "dsp/Tuning.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace kelvtest
{

/** The whole signal path of the bass engine written plainly: one sample at a time, one stage
    after another in the order the signal takes, with the engine's own float sine, cosine, tanh
    and harmonic sum (dsp/Approximations.h), which its kernels run lane by lane.

    It keeps the whole state in one place, named as the engine's stages name it, reads the same
    tuning numbers (dsp/Tuning.h) and publishes the same display feed, so that the fast
    kelv::Engine can be held against it sample by sample, bit for bit. Speed is no concern here;
    only readability and the exact arithmetic are. It borrows the core's plain building blocks
    (Biquad, EnvFollower, PitchTracker::push, KeyTracker, the scale masks, the harmonic weights,
    the bridge's Phase and the engine's parameter repair) and none of the engine's vector kernels
    but that one-value tanh. It has no cheaper path for silence: every sample goes through every stage.
*/
class ReferenceEngine final
{
public:
    /** The values one sample passed through, for telling where two renders part. */
    struct Stages
    {
        float mono = 0, low = 0, body = 0, gate = 0, note = 0, f = 0, duck = 0;
        double phase = 0;
        float sine = 0, crossFade = 0, harmonics = 0;
        float sub = 0, harm = 0, shaped = 0, layer = 0, wetL = 0, wetR = 0;
        float bridgeMix = 0, bridgeHarmonics = 0;
        bool hop = false;
    };

    ReferenceEngine() = default;
    ReferenceEngine (const ReferenceEngine&) = delete;
    ReferenceEngine& operator= (const ReferenceEngine&) = delete;

    /** Coefficients for the rate (an invalid rate becomes 44100), then reset(). */
    void prepare (double sampleRate);

    /** resetState() and forgets the learnt key. */
    void reset() noexcept;

    /** Clears the sound state; keeps coefficients, smoother values and the learnt key. */
    void resetState() noexcept;

    /** One block, with the engine's conventions for null channels. When stages is given, it
        receives numSamples entries. Runs with denormals flushed to zero, as the engine does. */
    void process (const float* inL, const float* inR, const float* scL, const float* scR, float* outL, float* outR,
                  int numSamples, const kelv::Params& params, Stages* stages = nullptr) noexcept;

    //==============================================================================
    enum Slot { Sub, Harm, DriveMix, DriveGain, ColorBias, Mix, OutputGain, Duck, Phone, numSlots };

    double sampleRate = 44100.0;
    bool prepared = false;
    kelv::Biquad xoverLp1, xoverLp2;
    kelv::Biquad shapeHp1, shapeHp2, shapeLp;
    kelv::Biquad phoneL1, phoneL2, phoneR1, phoneR2;
    kelv::EnvFollower bodyEnv, kickFast, kickSlow;
    kelv::PitchTracker tracker;
    kelv::KeyTracker keyTracker;

    // Display feed, as the engine publishes it.
    kelv::DisplayFeed feed;
    std::atomic<bool> relearnRequested { false };

    // Sound state.
    float lastXover = -1.0f;
    double phase = 0.0;
    float targetNote = 33.0f, currentNote = 33.0f;
    bool gateOpen = false, noteHeld = false;
    std::int32_t candidateNote = -1, heldNote = -1;
    float gate = 0.0f;
    float kickEnv = 0.0f, scPeak = 0.0f, kickRampStart = 0.0f, kickSmoothed = 0.0f;
    std::int32_t kickRampPos = -1;
    float weights[kelv::tuning::numHarmonicSlots] {};
    std::int32_t weightsCountdown = 0;
    float smoothA[numSlots] {}, smoothed[numSlots] {};
    bool snapSmoothers = true;
    float octaveMix = 0.0f, octaveMixA = 0.0f;
    bool octaveDown = false;
    float focusHz = 400.0f;

    // The bridge over note changes (dsp/Bridge.h).
    bool bridgeOpen = false;
    std::int32_t unvoicedRun = 0;
    float bridgeMix = 0.0f;
    kelv::Bridge::MixCurve bridgeCurve; // the mix heading for its aim
    std::vector<float> lowHistory; // the low band at the kept rate, a ring of the warm-up's length
    std::int32_t lowHistoryPos = 0, sinceKept = 0;
    bool keptNow = false;     // this sample went into the history
    bool keptWaiting = true;  // the history waits for sound after digital silence
    std::int32_t keptZeros = 0;
    kelv::Bridge::Phase bridgePhase;
    bool bridgePhaseRunning = false;
    float bridgeWeights[kelv::tuning::numHarmonicSlots] {};
    float bridgeWeightsHz = 0.0f, bridgeWeightsFocus = 0.0f;
    std::int32_t bridgeCountdown = 0;
    kelv::VoiceCheck voiceCheck;       // whether the low band is one voice...
    bool oneVoice = false;             // ... as it last said
    std::int32_t voiceCountdown = 0;   // kept samples until it is asked again
    bool bridgeFresh = false;          // the bridge opened at this sample: it asks at once, afresh
    std::vector<float> recentLow;      // the history's latest stretch in order, for the checks

    kelv::VoiceCheck openingCheck;     // whether the low band is one voice at a note the layers open on

    // The envelope the pitched layers follow, held to where the low band was one voice at their note.
    bool bridgeSounds = false;         // the bridge stands in on one voice at this sample
    bool heldLift = false;             // this sample's hop found the layers' note: the envelope is the note's
    kelv::VoiceCheck heldCheck;        // whether the low band is one voice at the layers' note...
    kelv::VoiceCheck clarityCheck;     // how clearly the low band repeats, at the layers' note and at all
    float clarityGain = 1.0f, clarityAim = 1.0f; // the harmonic layer's clarity gain, and where it heads
    float pitchPeriod = 0.0f;          // the period (kept samples) at which the low band was last clear, 0 for none
    float newPeriod = 0.0f;            // a clear period off that pitch at the last question, 0 for none
    float clearLevel = 0.0f;           // the low band's level where it was last clear...
    std::int32_t sinceClear = 0;       // ... and how many kept samples ago
    std::int32_t clearRun = 0;         // clear answers in a row (up to 2)
    std::int32_t blurs = 0;            // blurs of the pitch under which the note went on (up to clarityBlurs)
    bool wasClear = false, blurring = false;
    std::int32_t clarityCountdown = 0, clarityEvery = 1, clarityInterval = 1;
    float clarityFall = 0.0f, clarityRise = 0.0f;
    std::vector<float> clarityHistory; // the low band at the kept rate, a ring as long as the engine's
    std::int32_t clarityHistoryPos = 0, clarityHistoryMask = 0;

    /** The low band kept i samples ago (1: the latest). */
    float keptLow (std::int32_t i) const noexcept
    {
        return clarityHistory[static_cast<std::size_t> ((clarityHistoryPos - i) & clarityHistoryMask)];
    }

    /** The clarity gain's question every 5 ms, with the layers at f (Hz). */
    void askAboutClarity (float f, std::int32_t elapsed) noexcept;

    /** Whether the low band's latest window goes on in phase with the low band a whole number of
        periods before, since kept samples or more back. */
    bool continuesFrom (double period, int window, std::int32_t since) const noexcept;
    std::int32_t heldCountdown = 0;    // ... asked again after this many kept samples
    float heldBody = 0.0f;             // the note's envelope, held, decaying slowly
    float heldCeiling = 0.0f;          // heldReach x heldBody, followed in heldSeconds

    // Coefficients.
    float gateAttack = 0.0f, gateRelease = 0.0f, glideCoef = 0.0f;
    float kickReleaseMul = 0.0f, scPeakDecay = 0.0f, kickSmoothCoef = 0.0f;
    std::int32_t kickRampLen = 8;
    float smoothCoef = 0.0f, fastCoef = 0.0f;
    float bridgeAttack = 0.0f, bridgeRelease = 0.0f, bridgeAside = 0.0f;
    float heldCoef = 0.0f, heldDecay = 1.0f;
    double keptRate = 6000.0;
    double bridgePhaseCoef = 0.0;
    std::int32_t keptEvery = 1, warmUpSteps = 0, voiceEvery = 1;

private:
    /** What stays fixed through a block. */
    struct Block
    {
        kelv::Params p;               // sanitised
        float targets[numSlots] {};   // where the smoothers head
        float coefs[numSlots] {};     // their speeds
        float maxHz = 0.0f;           // highest harmonic allowed
        bool stereo = false;          // a right input channel
        bool sidechain = false;       // a sidechain (at least its left channel)
        bool stereoSidechain = false; // and its right one
    };

    void updateFilters (const kelv::Params& p) noexcept;
    Block startBlock (const kelv::Params& params, int numSamples) noexcept;

    /** One sample through every stage: the input samples in, the left and right output out. */
    void processSample (const Block& b, const float* in, float* out, Stages& st) noexcept;

    void smoothParameters (const Block& b) noexcept;
    float crossoverLowBand (float mono) noexcept;
    void hopStep (const kelv::Params& p) noexcept;
    void gateAndGlide() noexcept;
    void refreshWeights (float f, float maxHz) noexcept;
    float duckGain (float sidechain) noexcept;
    void advancePhase (float f) noexcept;
    void octaveCrossFade (float f, bool subOct) noexcept;
    /** The bridge's phase (while it is open or its mix above 0), the voice check (while it is
        open) and its mix, which follows the hop's decision where the low band is one voice. */
    void bridgeFollower (float low) noexcept;

    /** The low band's latest kept stretch, in order, into recentLow. */
    void copyRecentLow() noexcept;

    /** Whether the low band is one voice at about hz. */
    bool oneVoiceAt (float hz) noexcept;

    /** The envelope the pitched layers follow at this sample, for the layers at f. */
    float heldEnvelope (float body, float f) noexcept;

    void keepLowBand (float low) noexcept;

    /** The bridge's harmonics at this sample (0 while it does not stand in), and its level. */
    struct Bridge
    {
        float harmonics, level;
    };
    Bridge bridgeLayer (float body, float duck, float maxHz) noexcept;
    static float harmonicSum (float s, float twoC, const float* weights) noexcept;

    /** The two oscillators at the current phase: the sub (cross-faded toward the octave below)
        and the weighted sum of harmonics 2..24. */
    struct Oscillators
    {
        float sine, sub, harmonics;
    };
    Oscillators oscillators() const noexcept;

    float saturate (float low, float driveGain, float bias) noexcept;

    bool stateFinite() const noexcept;
    void publishFeed (const kelv::Params& p, bool sidechain) noexcept;
};

} // namespace kelvtest
