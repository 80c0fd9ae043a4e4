// The engine frame: lifecycle, parameter repair and smoothing, and the per-sample signal path.
#include "Engine.h"
#include "Kernels.h"
#include "Notes.h"
#include "Tuning.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace kelv
{

using namespace kernels;
using namespace tuning;

namespace
{
    constexpr double twoPi = 6.283185307179586476925286766559;
    constexpr double fourPi = 2.0 * twoPi;

    float repairSample (float x) noexcept
    {
        return std::isfinite (x) ? std::clamp (x, -sampleLimit, sampleLimit) : 0.0f;
    }

    float finiteClamped (float x, float fallback, float lo, float hi) noexcept
    {
        return std::clamp (std::isfinite (x) ? x : fallback, lo, hi);
    }

    /** Transparent up to 0.9, then a tanh knee that never exceeds 1. */
    float softClip (float y, bool tanhSteps) noexcept
    {
        const float mag = std::abs (y);
        if (mag <= clipKnee)
            return y;

        const float clipped = clipKnee + clipWidth * kernels::tanhOf ((mag - clipKnee) / clipWidth, tanhSteps);
        return y < 0.0f ? -clipped : clipped;
    }

    float onePoleCoef (double seconds, double fs) noexcept
    {
        return static_cast<float> (1.0 - std::exp (-1.0 / (seconds * fs)));
    }

    /** x - x is 0 for every finite x and NaN for infinities and NaN, so a sum of such
        differences is 0 exactly when every value is finite: one test, no branch per value. */
    double nonFiniteMark (double x) noexcept { return x - x; }

    double nonFiniteMarks (const float* values, int count) noexcept
    {
        double sum = 0.0;
        for (int i = 0; i < count; ++i)
            sum += nonFiniteMark (static_cast<double> (values[i]));
        return sum;
    }

    /** The crossover and the tracker's anti-alias low-pass as two pairs of sections, the second
        one sample behind the first so that within a step the two do not wait for each other,
        and the envelope of the low band. start, then step (j) for j = 1 .. n - 1, then finish. */
    struct CrossoverRun
    {
        SectionPair first, second;
        float env, attack, release;
        const float* mono;
        float *low, *aliasFree, *body;
        Double2 fromFirst {};

        void start() noexcept
        {
            const auto m = static_cast<double> (mono[0]);
            fromFirst = first.process (Double2 { m, m });
        }

        void step (int j) noexcept
        {
            const auto m = static_cast<double> (mono[j]);
            const Double2 next = first.process (Double2 { m, m });
            secondSection (j - 1);
            fromFirst = next;
        }

        void finish (int n) noexcept { secondSection (n - 1); }

        void secondSection (int j) noexcept { output (j, second.process (throughFloat (fromFirst))); }

        /** Sample j of the second pair: the low band with its envelope, and the alias-free signal. */
        void output (int j, Double2 y) noexcept
        {
            const auto lowSample = static_cast<float> (y[0]);
            low[j] = lowSample;
            aliasFree[j] = static_cast<float> (y[1]);

            envelopeStep (env, std::abs (lowSample), attack, release);
            body[j] = env;
        }
    };

    /** The phone check's two pairs of sections (left and right side by side), the second one
        sample behind the first; stepped like CrossoverRun. */
    struct PhoneRun
    {
        SectionPair first, second;
        const float *left, *right;
        float *highL, *highR;
        Double2 fromFirst {};

        void start() noexcept { fromFirst = first.process (Double2 { static_cast<double> (left[0]), static_cast<double> (right[0]) }); }

        void step (int j) noexcept
        {
            const Double2 next = first.process (Double2 { static_cast<double> (left[j]), static_cast<double> (right[j]) });
            secondSection (j - 1);
            fromFirst = next;
        }

        void finish (int n) noexcept { secondSection (n - 1); }

        void secondSection (int j) noexcept { output (j, second.process (throughFloat (fromFirst))); }

        /** Sample j of the second pair, left and right. */
        void output (int j, Double2 highPassed) noexcept
        {
            highL[j] = static_cast<float> (highPassed[0]);
            highR[j] = static_cast<float> (highPassed[1]);
        }
    };

    bool same (float a, float b) noexcept { return std::bit_cast<std::uint32_t> (a) == std::bit_cast<std::uint32_t> (b); }

    /** Stores a display value unless it is the one stored last (shown). */
    template <typename T>
    void publish (std::atomic<T>& feed, T& shown, T value) noexcept
    {
        if (std::memcmp (&shown, &value, sizeof (T)) != 0)
        {
            shown = value;
            feed.store (value);
        }
    }

    /** The running control values, as locals for the chunk's sample loop. Like the smoothers,
        the gate, the glide and the octave cross-fade come to rest at a fixed point of their
        arithmetic; while their goals stay, their steps are skipped. */
    struct ControlState
    {
        float gate, note, target;
        bool open, down;
        float mixA, mixB;
        double phase;
        std::int32_t countdown;
        float fNote, f, weightsF;
        double phaseStep;
        bool gateResting = false, noteResting = false, mixResting = false;
        bool allResting = false; // all three

        /** The engine's running values, and the fundamental f of fNote with its phase step, and
            the f that the weights are for. */
        [[gnu::always_inline]] ControlState (const Engine& e, float noteOfHz, float hz, double step, float weightsHz) noexcept
            : gate (e.gate), note (e.currentNote), target (e.targetNote), open (e.gateOpen), down (e.octaveDown),
              mixA (e.octaveMixA), mixB (e.octaveMix), phase (e.phase), countdown (e.weightsCountdown),
              fNote (noteOfHz), f (hz), weightsF (weightsHz), phaseStep (step)
        {
        }

        [[gnu::always_inline]] void store (Engine& e) const noexcept
        {
            e.gate = gate;
            e.currentNote = note;
            e.octaveDown = down;
            e.octaveMixA = mixA;
            e.octaveMix = mixB;
            e.phase = phase;
            e.weightsCountdown = countdown;
        }

        /** The layer fundamental for a new note. */
        [[gnu::always_inline]] void noteMoved (double sampleRate) noexcept
        {
            fNote = note;
            f = noteToHz (note);
            phaseStep = twoPi * static_cast<double> (f) / sampleRate;
        }

        /** Oscillator phase: it runs over two periods so that half of it is continuous too. */
        [[gnu::always_inline]] void advancePhase() noexcept
        {
            phase += phaseStep;
            if (phase >= fourPi)
                phase -= fourPi;
        }
    };

    /** The kick detector: a fast and a slow envelope of the sidechain, an onset where the fast
        one stands well above the slow one, a 2 ms S-curve rise to full depth, a 90 ms fall, and
        a 0.5 ms smoother. Runs on copies of the engine's duck state (stored back by store), and
        writes the smoothed kick envelope of each sample (the duck gain is 1 minus it times the
        duck depth). It needs only the sidechain, so it runs in the front end. */
    class KickDetector
    {
    public:
        [[gnu::always_inline]] KickDetector (const Engine& e, bool sidechainGiven, const float* sidechain, float* kickLevel) noexcept
            : ducking (sidechainGiven), side (sidechain), level (kickLevel),
              peakDecay (e.scPeakDecay), releaseMul (e.kickReleaseMul), smoothCoef (e.kickSmoothCoef), rampLen (e.kickRampLen),
              peak (e.scPeak), envelope (e.kickEnv), smooth (e.kickSmoothed), rampStart (e.kickRampStart), rampPos (e.kickRampPos),
              fast (e.kickFast), slow (e.kickSlow)
        {
        }

        [[gnu::always_inline]] void step (int j) noexcept
        {
            if (! ducking)
                return;

            const float a = std::abs (side[j]);
            peak = std::max (a, peak * peakDecay);
            fast.process (a);
            slow.process (a);
            const bool kick = fast.value > kickFloor && fast.value > kickRatio * slow.value;

            bool advanceRise = rampPos >= 0;
            if (! advanceRise)
            {
                if (! kick)
                    envelope *= releaseMul;
                else if (envelope >= kickFull)
                    envelope = 1.0f;
                else
                {
                    rampStart = envelope;
                    rampPos = 0;
                    advanceRise = true;
                }
            }

            if (advanceRise)
            {
                ++rampPos;
                const float t = std::min (1.0f, static_cast<float> (rampPos) / static_cast<float> (rampLen));
                envelope = rampStart + (1.0f - rampStart) * (t * t * t) * (t * (6.0f * t - 15.0f) + 10.0f);
                if (rampPos >= rampLen)
                    rampPos = -1;
            }

            smooth += (envelope - smooth) * smoothCoef;
            level[j] = smooth;
        }

        bool ducks() const noexcept { return ducking; }

        [[gnu::always_inline]] void store (Engine& e) const noexcept
        {
            if (! ducking)
                return;

            e.scPeak = peak;
            e.kickEnv = envelope;
            e.kickSmoothed = smooth;
            e.kickRampStart = rampStart;
            e.kickRampPos = rampPos;
            e.kickFast.value = fast.value;
            e.kickSlow.value = slow.value;
        }

    private:
        bool ducking;
        const float* side;
        float* level;
        float peakDecay, releaseMul, smoothCoef;
        std::int32_t rampLen;
        float peak, envelope, smooth, rampStart;
        std::int32_t rampPos;
        EnvFollower fast, slow;
    };
} // namespace

//==============================================================================
void Engine::prepare (double newSampleRate, int /*maxBlockSize*/)
{
    useTanhSteps = kernels::tanhStepsMatchLibrary();
    wideLanes = kernels::wideLanesAvailable();

    const bool supported = newSampleRate >= lowestSampleRate && newSampleRate <= highestSampleRate; // false for NaN
    sampleRate = supported ? newSampleRate : 44100.0;
    const double fs = sampleRate;

    bodyEnv.prepare (fs, bodyEnvelope.attackMs, bodyEnvelope.releaseMs);
    kickFast.prepare (fs, kickFastEnvelope.attackMs, kickFastEnvelope.releaseMs);
    kickSlow.prepare (fs, kickSlowEnvelope.attackMs, kickSlowEnvelope.releaseMs);

    tracker.prepare (fs);

    shapeLp.lowpass (fs, shapeLowPassHz, sectionQ);
    for (auto* section : { &phoneL1, &phoneL2, &phoneR1, &phoneR2 })
        section->highpass (fs, phoneHighPassHz, sectionQ);

    gateAttack = onePoleCoef (gateAttackSeconds, fs);
    gateRelease = onePoleCoef (gateReleaseSeconds, fs);
    glideCoef = onePoleCoef (glideSeconds, fs);
    kickReleaseMul = static_cast<float> (std::exp (-1.0 / (kickReleaseSeconds * fs)));
    scPeakDecay = static_cast<float> (std::exp (-1.0 / (sidechainPeakSeconds * fs)));
    smoothCoef = onePoleCoef (smoothSeconds, fs);
    fastCoef = onePoleCoef (fastSmoothSeconds, fs);
    kickSmoothCoef = onePoleCoef (kickSmoothSeconds, fs);

    kickRampLen = std::max<std::int32_t> (kickRiseMinSamples, static_cast<std::int32_t> (std::lround (kickRiseSeconds * fs)));

    lastXover = -1.0f;
    prepared = true;

    reset();
}

void Engine::reset() noexcept
{
    resetState();
    keyTracker.reset();

    for (auto& c : feed.chroma)
        c.store (0.0f);

    feed.keyIndex.store (-1);
}

void Engine::resetState() noexcept
{
    for (auto* section : { &xoverLp1, &xoverLp2, &shapeHp1, &shapeHp2, &shapeLp,
                           &phoneL1, &phoneL2, &phoneR1, &phoneR2 })
        section->reset();

    bodyEnv.value = 0.0f;
    kickFast.value = 0.0f;
    kickSlow.value = 0.0f;
    tracker.reset();

    phase = 0.0;
    gate = 0.0f;
    kickEnv = 0.0f;
    scPeak = 0.0f;
    gateOpen = false;
    noteHeld = false;
    candidateNote = -1;
    heldNote = -1;
    kickRampPos = -1;
    kickRampStart = 0.0f;
    kickSmoothed = 0.0f;
    targetNote = restingNote;
    currentNote = restingNote;
    std::fill (std::begin (weights), std::end (weights), 0.0f);
    weightsCountdown = 0;
    octaveDown = false;
    octaveMix = 0.0f;
    octaveMixA = 0.0f;
    snapSmoothers = true;

    derived = {};

    feed.subLevel.store (0.0f);
    shown.subLevel = 0.0f;
    for (int k = 0; k < numHarmonicSlots; ++k)
    {
        feed.harmonicLevels[k].store (0.0f);
        shown.harmonicLevels[k] = 0.0f;
    }

    feed.pitchValid.store (0);
}

//==============================================================================
Params Engine::sanitise (const Params& p) noexcept
{
    Params s = p;
    s.xover = finiteClamped (p.xover, 110.0f, 30.0f, 400.0f);
    s.sub = finiteClamped (p.sub, 0.0f, 0.0f, 1.0f);
    s.harm = finiteClamped (p.harm, 0.0f, 0.0f, 1.0f);
    s.focus = finiteClamped (p.focus, 400.0f, 100.0f, 2000.0f);
    s.drive = finiteClamped (p.drive, 0.0f, 0.0f, 1.0f);
    s.color = finiteClamped (p.color, 0.0f, 0.0f, 1.0f);
    s.key = std::clamp<std::int32_t> (p.key, 0, 12);
    s.scale = std::clamp<std::int32_t> (p.scale, 0, 2);
    s.lock = finiteClamped (p.lock, 1.0f, 0.0f, 1.0f);
    s.duck = finiteClamped (p.duck, 0.0f, 0.0f, 1.0f);
    s.mix = finiteClamped (p.mix, 0.0f, 0.0f, 1.0f);
    s.outputGain = finiteClamped (p.outputGain, 1.0f, 0.0f, 8.0f);
    return s;
}

void Engine::updateFilters (const Params& p) noexcept
{
    if (std::abs (p.xover - lastXover) < redesignStepHz)
        return;

    lastXover = p.xover;
    const double xover = static_cast<double> (p.xover);

    // New coefficients on running state: a moving crossover glides instead of restarting.
    xoverLp1.lowpass (sampleRate, xover, sectionQ);
    xoverLp2.lowpass (sampleRate, xover, sectionQ);
    shapeHp1.highpass (sampleRate, shapeHighPassRatio * xover, sectionQ);
    shapeHp2.highpass (sampleRate, shapeHighPassRatio * xover, sectionQ);
}

//==============================================================================
void Engine::process (const float* inL, const float* inR, const float* scL, const float* scR,
                      float* outL, float* outR, int numSamples, const Params& params) noexcept
{
    if (numSamples <= 0)
        return;

    if (! prepared)
    {
        const float* right = inR != nullptr ? inR : inL;
        for (int i = 0; i < numSamples; ++i)
        {
            const float l = inL[i];
            const float r = right[i];
            outL[i] = l;
            outR[i] = r;
        }
        return;
    }

    const ScopedFlushDenormals flushDenormals;

#if KELV_WIDE_LANES
    if (wideLanes)
    {
        processWide (inL, inR, scL, scR, outL, outR, numSamples, params);
        return;
    }
#endif
    processPrepared<false> (inL, inR, scL, scR, outL, outR, numSamples, params);
}

//==============================================================================
/*  One block through the signal path, stage by stage.

    The block runs in chunks of up to 64 samples. Each stage runs over the whole chunk in a
    tight loop and needs only what the stages before it left, so every sample still sees
    exactly the arithmetic of the plain per-sample order: front end (input repair, crossover
    and low-band envelope, the tracker's anti-alias low-pass, the kick detector), parameter
    smoothers, control (hops, gate, glide, weights, phase, octave), duck gain, the tonal
    layers (sub sine, harmonics), the saturation layer (tanh and its filters), output stage
    (layers onto the dry signal, gain, soft clip) and phone check. Independent filter
    sections run side by side in vector lanes, and cascaded ones a sample apart, so that they
    do not wait for each other; the next chunk's front end needs only the input, so it runs
    beside this chunk's phone check, the two sharing their registers. The harmonic weights are
    refreshed every 32 samples; where they change, a new stretch of the chunk starts, and the
    harmonic recurrence runs once per stretch.

    Running values that the per-sample loops update are copied into locals for the loop and
    back after it, so that they stay in registers.
*/
template <bool wide>
struct Engine::BlockRun
{
    static constexpr int chunkMax = 2 * weightsPeriod;
    static constexpr int maxStretches = 4; // the weights in force, two refreshes within 64 samples, one where layers start from silence
    using Gains = const float (*)[chunkMax];

    Engine& e;
    const Params& P;
    const float *const inL, *const inR, *const scL, *const scR;
    float *const outL, *const outR;
    const int numSamples;

    float targets[numSlots], coefs[numSlots];
    float maxHz = 0.0f;

    float tanhBiasOf = 0.0f, tanhBias = 0.0f; // tanhBias = tanh (tanhBiasOf), from chunk to chunk
    bool smoothersAtRest = false, restingGainsFilled = false;

    // The chunk's signals, from stage to stage.
    float dryL[chunkMax], dryR[chunkMax], mono[chunkMax] {}, side[chunkMax];
    float movingGains[numSlots][chunkMax], restingGains[numSlots][chunkMax];
    float low[chunkMax], aliasFree[chunkMax], body[chunkMax];
    float kickLevel[chunkMax], duck[chunkMax];
    float driveIn[chunkMax], driveOffset[chunkMax], driven[chunkMax], overtones[chunkMax];
    double phases[chunkMax];
    float gates[chunkMax], crossFade[chunkMax], level[chunkMax];
    float sinPh[chunkMax], twoCos[chunkMax], halfSin[chunkMax], subPart[chunkMax], harmonics[chunkMax];
    float wetL[chunkMax], wetR[chunkMax], phoneL[chunkMax], phoneR[chunkMax];
    float stretchWeights[maxStretches][numHarmonicSlots];
    int stretchStart[maxStretches] = {}, numStretches = 1;

    CrossoverRun crossover;
    KickDetector kick;

    [[gnu::always_inline]] BlockRun (Engine& engine, const Params& sanitised, const float* l, const float* r, const float* sl, const float* sr,
              float* ol, float* orr, int n) noexcept
        : e (engine), P (sanitised), inL (l), inR (r), scL (sl), scR (sr), outL (ol), outR (orr), numSamples (n),
          crossover { SectionPair (e.xoverLp1, e.tracker.antiAlias1), SectionPair (e.xoverLp2, e.tracker.antiAlias2),
                      e.bodyEnv.value, e.bodyEnv.attack, e.bodyEnv.release, mono, low, aliasFree, body },
          kick (e, scL != nullptr, side, kickLevel)
    {
        setUpSmoothers();

        smoothFocus();
        maxHz = std::min (maxHzRatio * static_cast<float> (e.sampleRate), tuning::maxHz);

        auto& d = e.derived;
        if (! same (d.noteOfHz, e.currentNote))
        {
            d.noteOfHz = e.currentNote;
            d.hz = noteToHz (e.currentNote);
            d.phaseStep = twoPi * static_cast<double> (d.hz) / e.sampleRate;
        }
        if (! same (d.biasOf, e.smoothed[ColorBias]))
        {
            d.biasOf = e.smoothed[ColorBias];
            d.tanhBias = kernels::tanhOf (d.biasOf, e.useTanhSteps);
        }
        tanhBiasOf = d.biasOf;
        tanhBias = d.tanhBias;

        // Smoothers that came to rest stay at rest while their targets stay.
        smoothersAtRest = d.smoothersResting && std::equal (std::begin (targets), std::end (targets), d.restingTargets, same);
    }

    /** focusHz approaches the focus geometrically, 30 ms time constant, once per block. */
    [[gnu::always_inline]] void smoothFocus() noexcept
    {
        if (same (P.focus, e.focusHz))
            return; // the approach would multiply by 1^x = 1

        auto& d = e.derived;
        if (d.focusBlockSize != numSamples)
        {
            d.focusBlockSize = numSamples;
            d.focusApproach = 1.0f - std::exp (-static_cast<float> (numSamples) / (focusSeconds * static_cast<float> (e.sampleRate)));
        }
        e.focusHz = e.focusHz * std::pow (P.focus / e.focusHz, d.focusApproach);
    }

    [[gnu::always_inline]] void run() noexcept
    {
        int count = std::min (numSamples, chunkMax);
        frontEnd (0, count);

        for (int chunkStart = 0; chunkStart < numSamples;)
        {
            const Gains gains = smoothers (count);
            control (count);
            duckGain (gains, count);
            tonalLayers (gains, count);
            saturation (gains, count);
            shaping (count);
            outputStage (gains, count);

            // The phone check; the next chunk's front end runs beside it.
            const int nextStart = chunkStart + count;
            const int nextCount = std::min (chunkMax, numSamples - nextStart);
            phoneCheck (gains, chunkStart, count, nextStart, nextCount);
            chunkStart = nextStart;
            count = nextCount;
        }

        crossover.first.storeState (e.xoverLp1, e.tracker.antiAlias1);
        crossover.second.storeState (e.xoverLp2, e.tracker.antiAlias2);
        e.bodyEnv.value = crossover.env;
        kick.store (e);

        e.derived.smoothersResting = smoothersAtRest;
        std::copy (std::begin (targets), std::end (targets), e.derived.restingTargets);
    }

    //==============================================================================
    [[gnu::always_inline]] void setUpSmoothers() noexcept
    {
        targets[Sub] = P.sub * subLevel;
        targets[Harm] = P.harm * harmonicLevel;
        targets[DriveMix] = driveMixScale * std::sqrt (P.drive);
        targets[DriveGain] = driveGainBase + driveGainRange * P.drive;
        targets[ColorBias] = colorBiasScale * P.color;
        targets[Mix] = P.mix;
        targets[OutputGain] = P.outputGain;
        targets[Duck] = P.duck;
        targets[Phone] = P.phone ? 1.0f : 0.0f;

        std::fill (std::begin (coefs), std::end (coefs), e.smoothCoef);
        coefs[Phone] = e.fastCoef;

        if (e.snapSmoothers)
        {
            std::copy (std::begin (targets), std::end (targets), e.smoothA);
            std::copy (std::begin (targets), std::end (targets), e.smoothed);
            e.focusHz = P.focus;
            e.snapSmoothers = false;
        }
    }

    /** Front end, for count samples from start: the repaired input (the dry path carries it),
        its mono sum and the sidechain's, then the crossover with its envelope and the
        tracker's anti-alias low-pass, and the kick detector on the sidechain. */
    [[gnu::always_inline]] void frontEnd (int start, int count) noexcept
    {
        readInputs (start, count);
        KickDetector k = kick; // a local, so that its state stays in registers
        crossover.start();
        k.step (0);
        for (int j = 1; j < count; ++j)
        {
            crossover.step (j);
            k.step (j);
        }
        crossover.finish (count);
        kick = k;
    }

    [[gnu::always_inline]] void readInputs (int start, int n) noexcept
    {
        if (inR != nullptr)
        {
            for (int j = 0; j < n; ++j)
            {
                const float L = repairSample (inL[start + j]);
                const float R = repairSample (inR[start + j]);
                dryL[j] = L;
                dryR[j] = R;
                mono[j] = (L + R) * 0.5f;
            }
        }
        else
        {
            for (int j = 0; j < n; ++j)
            {
                const float L = repairSample (inL[start + j]);
                dryL[j] = L;
                dryR[j] = L;
                mono[j] = L;
            }
        }

        if (scL != nullptr)
        {
            if (scR != nullptr)
                for (int j = 0; j < n; ++j)
                    side[j] = (repairSample (scL[start + j]) + repairSample (scR[start + j])) * 0.5f;
            else
                for (int j = 0; j < n; ++j)
                    side[j] = repairSample (scL[start + j]);
        }
    }

    /** Parameter smoothers, two one-pole stages each. Once a step changes none of them they sit
        at a fixed point of their arithmetic, and stay there until the targets move; from then
        on every chunk reads the same resting values. */
    [[gnu::always_inline]] Gains smoothers (int count) noexcept
    {
        Gains gains = restingGains;
        if (! smoothersAtRest)
        {
            int firstResting = 0; // from this sample of the chunk on, the smoothers rest
            bool atRest = false;
            for (; firstResting < count && ! atRest; ++firstResting)
            {
                bool moved = false;
                for (int slot = 0; slot < numSlots; ++slot)
                {
                    const float a = e.smoothA[slot] + (targets[slot] - e.smoothA[slot]) * coefs[slot];
                    const float b = e.smoothed[slot] + (a - e.smoothed[slot]) * coefs[slot];
                    moved = moved || a != e.smoothA[slot] || b != e.smoothed[slot];
                    e.smoothA[slot] = a;
                    e.smoothed[slot] = b;
                    movingGains[slot][firstResting] = b;
                }
                atRest = ! moved;
            }
            smoothersAtRest = atRest;

            // Resting from the first sample on (so at each block's start when nothing moves):
            // the chunk reads the resting values too.
            if (firstResting > 1)
            {
                for (int slot = 0; slot < numSlots; ++slot)
                    std::fill (movingGains[slot] + firstResting, movingGains[slot] + count, e.smoothed[slot]);
                gains = movingGains;
            }
        }

        if (gains == restingGains && ! restingGainsFilled)
        {
            const int longest = std::min (numSamples, chunkMax);
            for (int slot = 0; slot < numSlots; ++slot)
                std::fill (restingGains[slot], restingGains[slot] + longest, e.smoothed[slot]);
            restingGainsFilled = true;
        }
        return gains;
    }

    //==============================================================================
    /** Control, sample by sample: the tracker's hops, then the gate and the glide, the weights,
        the oscillator phase and the octave switch. */
    [[gnu::always_inline]] void control (int count) noexcept
    {
        auto& d = e.derived;
        ControlState c (e, d.noteOfHz, d.hz, d.phaseStep, d.weightsHz);
        numStretches = 1;
        std::copy (std::begin (e.weights), std::end (e.weights), stretchWeights[0]);

        for (int j = 0; j < count; ++j)
        {
            if (e.tracker.keep (aliasFree[j]))
                hop (c, j);

            // With everything at rest only the phase moves: f, and with it the octave
            // decision, stays.
            if (c.allResting && c.countdown > 0)
                --c.countdown;
            else
                followers (c, j);

            c.advancePhase();
            phases[j] = c.phase;
            crossFade[j] = c.mixB;
            gates[j] = c.gate;
        }

        c.store (e);
        d.noteOfHz = c.fNote;
        d.hz = c.f;
        d.phaseStep = c.phaseStep;
        d.weightsHz = c.weightsF;
    }

    /** The hop step, on the sample that completed a pitch analysis; it reads the envelope as
        it stands at this sample and sets the note and the gate from here on. */
    [[gnu::always_inline]] void hop (ControlState& c, int j) noexcept
    {
        e.bodyEnv.value = body[j];
        e.onHop (P);
        c.noteResting = c.noteResting && same (e.targetNote, c.target);
        c.gateResting = c.gateResting && e.gateOpen == c.open;
        c.allResting = c.gateResting && c.noteResting && c.mixResting;
        c.target = e.targetNote;

        // Layers that come back after a rest come back on their note: the release tail does
        // not glide over from the note the bass has left (the phase runs on, so nothing
        // clicks). From silence they also start clean: from phase zero, with fresh weights
        // and the octave already where it belongs, so nothing of what ran through the
        // silence (how long it lasted, where the oscillator had turned to) reaches the sound.
        const bool reopened = e.gateOpen && ! c.open;
        c.open = e.gateOpen;
        if (reopened)
        {
            c.note = c.target;
            c.noteMoved (e.sampleRate);
            c.noteResting = c.allResting = false;

            if (c.gate < silentGate)
            {
                c.gate = 0.0f;
                c.phase = 0.0;
                c.countdown = 0;
                c.down = P.subOct && c.f * 0.5f >= octaveEngageHz;
                c.mixA = c.mixB = c.down ? 1.0f : 0.0f;
                c.gateResting = c.mixResting = false;
            }
        }
    }

    /** Gate, glide, weights refresh and octave switch for one sample. */
    [[gnu::always_inline]] void followers (ControlState& c, int j) noexcept
    {
        if (! c.gateResting)
        {
            const float next = c.gate + ((c.open ? 1.0f : 0.0f) - c.gate) * (c.open ? e.gateAttack : e.gateRelease);
            c.gateResting = same (next, c.gate);
            c.gate = next;
        }

        if (! c.noteResting)
        {
            const float next = c.note + (c.target - c.note) * e.glideCoef;
            c.noteResting = same (next, c.note);
            c.note = next;
            if (c.note != c.fNote)
                c.noteMoved (e.sampleRate);
        }

        if (c.countdown-- <= 0)
            refreshWeights (c, j);

        octaveSwitch (c);
        c.allResting = c.gateResting && c.noteResting && c.mixResting;
    }

    /** Every 32 samples: the weights for this sample's f; new weights start a stretch of the chunk. */
    [[gnu::always_inline]] void refreshWeights (ControlState& c, int j) noexcept
    {
        c.countdown = weightsPeriod - 1;
        // maxHz is fixed between prepares, so an unchanged f and focus give the same weights,
        // and the stretch running on needs no new one.
        if (c.f == c.weightsF && same (e.focusHz, e.derived.weightsFocus))
            return;

        c.weightsF = c.f;
        e.derived.weightsFocus = e.focusHz;
        harmonicWeights (c.f, e.focusHz, maxHz, e.weights);

        if (j > 0)
        {
            assert (numStretches < maxStretches);
            stretchStart[numStretches++] = j;
        }
        std::copy (std::begin (e.weights), std::end (e.weights), stretchWeights[numStretches - 1]);
    }

    /** The octave-down switch with its hysteresis on f / 2, and its two-stage cross-fade. */
    [[gnu::always_inline]] void octaveSwitch (ControlState& c) noexcept
    {
        const float halfF = c.f * 0.5f;
        const bool wasDown = c.down;
        if (! P.subOct)
            c.down = false;
        else if (! c.down && halfF >= octaveEngageHz)
            c.down = true;
        else if (c.down && halfF < octaveLeaveHz)
            c.down = false;

        c.mixResting = c.mixResting && c.down == wasDown;
        if (! c.mixResting)
        {
            const float nextA = c.mixA + ((c.down ? 1.0f : 0.0f) - c.mixA) * e.fastCoef;
            const float nextB = c.mixB + (nextA - c.mixB) * e.fastCoef;
            c.mixResting = same (nextA, c.mixA) && same (nextB, c.mixB);
            c.mixA = nextA;
            c.mixB = nextB;
        }
    }

    //==============================================================================
    /** The kick duck: the gain that the detector's envelope leaves at this duck depth. */
    [[gnu::always_inline]] void duckGain (Gains gains, int count) noexcept
    {
        if (kick.ducks())
            for (int j = 0; j < count; ++j)
                duck[j] = 1.0f - kickLevel[j] * gains[Duck][j];
        else
            std::fill (duck, duck + count, 1.0f);
    }

    /** The sub and harmonic layers: level from the low band, gate and duck; the sub sine
        cross-faded toward the octave below; sin (k phase) for k = 2..24, weighted. */
    [[gnu::always_inline]] void tonalLayers (Gains gains, int count) noexcept
    {
        for (int j = 0; j < count; ++j)
            level[j] = body[j] * gates[j] * duck[j];

        kernels::oscillatorSines (phases, count, sinPh, twoCos, halfSin, wide);
        for (int j = 0; j < count; ++j)
        {
            const float s = sinPh[j];
            const float faded = s + crossFade[j] * (halfSin[j] - s);
            const float x0 = crossFade[j] > octaveFadeFloor ? faded : s;

            twoCos[j] = 2.0f * twoCos[j];
            subPart[j] = gains[Sub][j] * (level[j] * x0);
        }

        for (int stretch = 0; stretch < numStretches; ++stretch)
        {
            const int start = stretchStart[stretch];
            const int end = stretch + 1 < numStretches ? stretchStart[stretch + 1] : count;
            kernels::harmonicSum (sinPh + start, twoCos + start, stretchWeights[stretch], harmonics + start, end - start, wide);
        }
    }

    /** The low band driven into tanh; subtracting tanh (bias) keeps silence silent at any colour. */
    [[gnu::always_inline]] void saturation (Gains gains, int count) noexcept
    {
        if (gains == restingGains && tanhBiasOf == restingGains[ColorBias][0])
        {
            // A resting bias: one offset for the chunk.
            for (int j = 0; j < count; ++j)
                driveIn[j] = low[j] * gains[DriveGain][j] + gains[ColorBias][j];
            kernels::tanhOf (driveIn, driven, count, e.useTanhSteps, wide);
            for (int j = 0; j < count; ++j)
                driven[j] -= tanhBias;
            return;
        }

        float biasOf = tanhBiasOf, offset = tanhBias;
        for (int j = 0; j < count; ++j)
        {
            const float bias = gains[ColorBias][j];
            if (bias != biasOf)
            {
                biasOf = bias;
                offset = kernels::tanhOf (bias, e.useTanhSteps);
            }
            driveOffset[j] = offset;
            driveIn[j] = low[j] * gains[DriveGain][j] + bias;
        }
        tanhBiasOf = biasOf;
        tanhBias = offset;
        kernels::tanhOf (driveIn, driven, count, e.useTanhSteps, wide);
        for (int j = 0; j < count; ++j)
            driven[j] -= driveOffset[j];
    }

    /** The overtones of the saturation, high-passed above the crossover and softened at the
        top. The second high-pass section runs beside the first, one sample behind it (two
        lanes), and the low-pass one more sample behind, so that within a step none waits. */
    [[gnu::always_inline]] void shaping (int count) noexcept
    {
        Biquad hp1 = e.shapeHp1, hp2 = e.shapeHp2, lp = e.shapeLp; // local, so their state stays in registers

        float fromHp1 = hp1.process (driven[0]);
        if (count == 1)
        {
            overtones[0] = lp.process (hp2.process (fromHp1));
        }
        else
        {
            SectionPair highPass (hp1, hp2);
            Double2 y = highPass.process (Double2 { static_cast<double> (driven[1]), static_cast<double> (fromHp1) });
            float fromHp2 = static_cast<float> (y[1]);
            fromHp1 = static_cast<float> (y[0]);

            for (int j = 2; j < count; ++j)
            {
                y = highPass.process (Double2 { static_cast<double> (driven[j]), static_cast<double> (fromHp1) });
                overtones[j - 2] = lp.process (fromHp2);
                fromHp1 = static_cast<float> (y[0]);
                fromHp2 = static_cast<float> (y[1]);
            }

            highPass.storeState (hp1, hp2);
            overtones[count - 2] = lp.process (fromHp2);
            overtones[count - 1] = lp.process (hp2.process (fromHp1));
        }

        e.shapeHp1.z1 = hp1.z1, e.shapeHp1.z2 = hp1.z2;
        e.shapeHp2.z1 = hp2.z1, e.shapeHp2.z2 = hp2.z2;
        e.shapeLp.z1 = lp.z1, e.shapeLp.z2 = lp.z2;
    }

    /** The layers onto the dry signal, output gain and soft clip. */
    [[gnu::always_inline]] void outputStage (Gains gains, int count) noexcept
    {
        int overKnee = 0;
        for (int j = 0; j < count; ++j)
        {
            const float shapedPart = overtones[j] * gains[DriveMix][j] * duck[j];
            const float harmPart = gains[Harm][j] * (level[j] * harmonics[j]);
            const float layer = (subPart[j] + harmPart + shapedPart) * gains[Mix][j];
            const float yL = (dryL[j] + layer) * gains[OutputGain][j];
            const float yR = (dryR[j] + layer) * gains[OutputGain][j];
            wetL[j] = yL;
            wetR[j] = yR;
            overKnee |= static_cast<int> (! (std::abs (yL) <= clipKnee)) | static_cast<int> (! (std::abs (yR) <= clipKnee)); // NaN too
        }

        if (overKnee != 0)
        {
            for (int j = 0; j < count; ++j)
            {
                wetL[j] = softClip (wetL[j], e.useTanhSteps);
                wetR[j] = softClip (wetR[j], e.useTanhSteps);
            }
        }
    }

    /** Phone check, left and right side by side, cross-faded in by its switch; the next
        chunk's front end (nextCount samples from nextStart) runs beside it. */
    [[gnu::always_inline]] void phoneCheck (Gains gains, int chunkStart, int count, int nextStart, int nextCount) noexcept
    {
        PhoneRun phone { SectionPair (e.phoneL1, e.phoneR1), SectionPair (e.phoneL2, e.phoneR2), wetL, wetR, phoneL, phoneR };

        phone.start();
        int j = 1;
        if (nextCount > 0)
        {
            readInputs (nextStart, nextCount);
            KickDetector k = kick; // a local, so that its state stays in registers
            crossover.start();
            k.step (0);
            if constexpr (wide)
                j = phoneAndFrontEndFourWide (phone, k, std::min (count, nextCount));
            for (; j < std::min (count, nextCount); ++j)
            {
                phone.step (j);
                crossover.step (j);
                k.step (j);
            }
            for (int i = j; i < nextCount; ++i)
            {
                crossover.step (i);
                k.step (i);
            }
            crossover.finish (nextCount);
            kick = k;
        }
        for (; j < count; ++j)
            phone.step (j);
        phone.finish (count);

        phone.first.storeState (e.phoneL1, e.phoneR1);
        phone.second.storeState (e.phoneL2, e.phoneR2);

        for (int i = 0; i < count; ++i)
        {
            const float amount = gains[Phone][i];
            outL[chunkStart + i] = wetL[i] + (phoneL[i] - wetL[i]) * amount;
            outR[chunkStart + i] = wetR[i] + (phoneR[i] - wetR[i]) * amount;
        }
    }

    /** With AVX2, the four sections of each stage share one register: lanes 0 and 1 the
        crossover pair, 2 and 3 the phone check's left and right. Steps samples 1 .. both - 1
        of both runs and of the kick detector; returns the sample to go on from. */
    [[gnu::always_inline]] int phoneAndFrontEndFourWide (PhoneRun& phone, KickDetector& k, int both) noexcept
    {
        if (both <= 1)
            return 1;

        SectionQuad first, second;
        first.join (crossover.first, phone.first);
        second.join (crossover.second, phone.second);
        Double4 fromFirst { crossover.fromFirst[0], crossover.fromFirst[1], phone.fromFirst[0], phone.fromFirst[1] };

        for (int j = 1; j < both; ++j)
        {
            const auto m = static_cast<double> (mono[j]);
            const Double4 in { m, m, static_cast<double> (wetL[j]), static_cast<double> (wetR[j]) };
            const Double4 between = __builtin_convertvector (__builtin_convertvector (fromFirst, Float4), Double4);
            Double4 next, y;
            first.process (in, next);
            second.process (between, y);
            fromFirst = next;

            crossover.output (j - 1, Double2 { y[0], y[1] });
            phone.output (j - 1, Double2 { y[2], y[3] });
            k.step (j);
        }

        first.storeState (crossover.first, phone.first);
        second.storeState (crossover.second, phone.second);
        crossover.fromFirst = Double2 { fromFirst[0], fromFirst[1] };
        phone.fromFirst = Double2 { fromFirst[2], fromFirst[3] };
        return both;
    }
};

//==============================================================================
template <bool wide>
[[gnu::always_inline]] inline void Engine::processPrepared (const float* inL, const float* inR, const float* scL,
                                                             const float* scR, float* outL, float* outR, int numSamples,
                                                             const Params& params) noexcept
{
    const Params P = sanitise (params);
    updateFilters (P);

    BlockRun<wide> block (*this, P, inL, inR, scL, scR, outL, outR, numSamples);
    block.run();

    silenceIfNotFinite (outL, outR, numSamples);
    publishDisplay (P, scL != nullptr);
}

bool Engine::stateIsFinite() const noexcept
{
    const float values[] { targetNote, currentNote, gate, kickEnv, kickSmoothed, octaveMix, octaveMixA, focusHz,
                           bodyEnv.value, kickFast.value, kickSlow.value };
    double marks = nonFiniteMark (phase) + nonFiniteMarks (values, static_cast<int> (std::size (values)))
                   + nonFiniteMarks (smoothA, numSlots) + nonFiniteMarks (smoothed, numSlots);

    for (const auto* section : { &xoverLp1, &xoverLp2, &shapeHp1, &shapeHp2, &shapeLp,
                                 &phoneL1, &phoneL2, &phoneR1, &phoneR2 })
        marks += nonFiniteMark (section->z1) + nonFiniteMark (section->z2);

    return marks == 0.0;
}

void Engine::silenceIfNotFinite (float* outL, float* outR, int numSamples) noexcept
{
    // A non-finite state silences the block and restarts the sound from scratch.
    if (! stateIsFinite())
    {
        resetState();
        std::fill (outL, outL + numSamples, 0.0f);
        std::fill (outR, outR + numSamples, 0.0f);
    }
}

void Engine::publishDisplay (const Params& P, bool sidechainGiven) noexcept
{
    if (! sidechainGiven)
        scPeak = 0.0f;

    const bool sidechainHeard = sidechainGiven && scPeak > sidechainHeardLevel;
    publish (feed.sidechainActive, shown.sidechainActive, sidechainHeard ? 1 : 0);
    publish (feed.bodyLevel, shown.bodyLevel, bodyEnv.value);
    publish (feed.gateLevel, shown.gateLevel, gate);
    publish (feed.duckDepth, shown.duckDepth, sidechainHeard ? kickSmoothed * P.duck : 0.0f);

    const float built = same (derived.noteOfHz, currentNote) ? derived.hz : noteToHz (currentNote);
    publish (feed.builtHz, shown.builtHz, octaveDown ? built * 0.5f : built);

    publish (feed.subLevel, shown.subLevel, P.sub * subLevel);
    const float harmLevel = P.harm * harmonicLevel;
    publish (feed.harmonicLevels[0], shown.harmonicLevels[0], weights[0] * harmLevel);
    for (int k = 2; k <= highestHarmonic; ++k)
        publish (feed.harmonicLevels[k], shown.harmonicLevels[k], weights[k] * harmLevel);
}

#if KELV_WIDE_LANES
// The same processing compiled for AVX2 (without fused multiply-adds, so every operation rounds
// as before): the three-operand instructions save many register copies.
__attribute__ ((target ("avx2"))) void Engine::processWide (const float* inL, const float* inR, const float* scL,
                                                            const float* scR, float* outL, float* outR, int numSamples,
                                                            const Params& params) noexcept
{
    processPrepared<true> (inL, inR, scL, scR, outL, outR, numSamples, params);
}
#endif

} // namespace kelv
