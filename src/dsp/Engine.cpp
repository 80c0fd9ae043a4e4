// The engine frame: lifecycle, parameter repair and smoothing, and the per-sample signal path.
#include "Engine.h"
#include "Kernels.h"
#include "Notes.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace kelv
{

using namespace kernels;

namespace
{
    constexpr double twoPi = 6.283185307179586476925286766559;
    constexpr double fourPi = 2.0 * twoPi;
    constexpr double sectionQ = 0.70710678; // two identical sections make a Linkwitz-Riley pair
    constexpr float sampleLimit = 10000.0f;
    constexpr float clipKnee = 0.9f;
    constexpr float clipWidth = 1.0f - clipKnee; // 0.100000024 in float, so the clip tops out at exactly 1
    constexpr float silentGate = 1.0e-3f;         // below this (-60 dB) the layers count as silent

    float repairSample (float x) noexcept
    {
        return std::isfinite (x) ? std::clamp (x, -sampleLimit, sampleLimit) : 0.0f;
    }

    float finiteClamped (float x, float fallback, float lo, float hi) noexcept
    {
        return std::clamp (std::isfinite (x) ? x : fallback, lo, hi);
    }

    /** Transparent up to 0.9, then a tanh knee that never exceeds 1. */
    float softClip (float y) noexcept
    {
        const float mag = std::abs (y);
        if (mag <= clipKnee)
            return y;

        const float clipped = clipKnee + clipWidth * std::tanh ((mag - clipKnee) / clipWidth);
        return y < 0.0f ? -clipped : clipped;
    }

    float onePoleCoef (double seconds, double fs) noexcept
    {
        return static_cast<float> (1.0 - std::exp (-1.0 / (seconds * fs)));
    }

    bool allFinite (const float* values, int count) noexcept
    {
        for (int i = 0; i < count; ++i)
            if (! std::isfinite (values[i]))
                return false;

        return true;
    }


    bool stateFinite (const Biquad& b) noexcept
    {
        return std::isfinite (b.z1) && std::isfinite (b.z2);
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
} // namespace

//==============================================================================
void Engine::tanhOf (const float* x, float* out, int count, bool stepsMatchLibrary, bool wide) noexcept
{
    kernels::tanhOf (x, out, count, stepsMatchLibrary, wide);
}

bool Engine::tanhStepsMatchLibrary() noexcept { return kernels::tanhStepsMatchLibrary(); }

bool Engine::wideLanesAvailable() noexcept { return kernels::wideLanesAvailable(); }

void Engine::oscillatorSines (const double* phases, int count, float* sines, float* cosines, float* halfSines,
                              bool wide) noexcept
{
    kernels::oscillatorSines (phases, count, sines, cosines, halfSines, wide);
}

//==============================================================================
void Engine::prepare (double newSampleRate, int /*maxBlockSize*/)
{
    useTanhSteps = tanhStepsMatchLibrary();
    wideLanes = wideLanesAvailable();

    const bool supported = newSampleRate >= lowestSampleRate && newSampleRate <= highestSampleRate; // false for NaN
    sampleRate = supported ? newSampleRate : 44100.0;
    const double fs = sampleRate;

    bodyEnv.prepare (fs, 1.5, 90.0);
    kickFast.prepare (fs, 0.3, 40.0);
    kickSlow.prepare (fs, 20.0, 250.0);

    tracker.prepare (fs);

    shapeLp.lowpass (fs, 3500.0, sectionQ);
    for (auto* section : { &phoneL1, &phoneL2, &phoneR1, &phoneR2 })
        section->highpass (fs, 320.0, sectionQ);

    gateAttack = onePoleCoef (0.004, fs);
    gateRelease = onePoleCoef (0.035, fs);
    glideCoef = onePoleCoef (0.006, fs);
    kickReleaseMul = static_cast<float> (std::exp (-1.0 / (0.09 * fs)));
    scPeakDecay = static_cast<float> (std::exp (-1.0 / fs));
    smoothCoef = onePoleCoef (0.01, fs);
    fastCoef = onePoleCoef (0.005, fs);
    kickSmoothCoef = onePoleCoef (0.0005, fs);

    kickRampLen = std::max<std::int32_t> (8, static_cast<std::int32_t> (std::lround (0.002 * fs)));

    lastXover = -1.0f;
    prepared = true;

    reset();
}

void Engine::reset() noexcept
{
    resetState();
    keyTracker.reset();

    for (auto& c : chroma)
        c.store (0.0f);

    keyIndex.store (-1);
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
    targetNote = 33.0f;
    currentNote = 33.0f;
    std::fill (std::begin (weights), std::end (weights), 0.0f);
    weightsCountdown = 0;
    octaveDown = false;
    octaveMix = 0.0f;
    octaveMixA = 0.0f;
    snapSmoothers = true;

    for (auto& level : layerLevels)
        level.store (0.0f);

    pitchValid.store (0);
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
    if (std::abs (p.xover - lastXover) < 0.01f)
        return;

    lastXover = p.xover;
    const double xover = static_cast<double> (p.xover);

    // New coefficients on running state: a moving crossover glides instead of restarting.
    xoverLp1.lowpass (sampleRate, xover, sectionQ);
    xoverLp2.lowpass (sampleRate, xover, sectionQ);
    shapeHp1.highpass (sampleRate, 1.6 * xover, sectionQ);
    shapeHp2.highpass (sampleRate, 1.6 * xover, sectionQ);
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

template <bool wide>
[[gnu::always_inline]] inline void Engine::processPrepared (const float* inL, const float* inR, const float* scL,
                                                             const float* scR, float* outL, float* outR, int numSamples,
                                                             const Params& params) noexcept
{
    const Params P = sanitise (params);
    updateFilters (P);

    float targets[numSlots];
    targets[Sub] = P.sub * 0.8f;
    targets[Harm] = P.harm * 1.2f;
    targets[DriveMix] = 0.45f * std::sqrt (P.drive);
    targets[DriveGain] = 1.0f + 24.0f * P.drive;
    targets[ColorBias] = 0.9f * P.color;
    targets[Mix] = P.mix;
    targets[OutputGain] = P.outputGain;
    targets[Duck] = P.duck;
    targets[Phone] = P.phone ? 1.0f : 0.0f;

    if (snapSmoothers)
    {
        std::copy (std::begin (targets), std::end (targets), smoothA);
        std::copy (std::begin (targets), std::end (targets), smoothed);
        focusHz = P.focus;
        snapSmoothers = false;
    }

    const float fsFloat = static_cast<float> (sampleRate);
    focusHz = focusHz * std::pow (P.focus / focusHz,
                                  1.0f - std::exp (-static_cast<float> (numSamples) / (0.03f * fsFloat)));

    const float maxHz = std::min (0.42f * fsFloat, 3800.0f);

    float coefs[numSlots];
    std::fill (std::begin (coefs), std::end (coefs), smoothCoef);
    coefs[Phone] = fastCoef;

    // Values that only change with their inputs are cached; the cache never changes a result.
    float fNote = currentNote;
    float f = noteToHz (currentNote);
    float weightsF = -1.0f;
    float tanhBiasOf = smoothed[ColorBias];
    float tanhBias = std::tanh (tanhBiasOf);
    bool smoothersAtRest = false;

    // The block runs in chunks, each in stages that run over the whole chunk in tight loops: the
    // smoothers; the saturation with its filters and the kick duck (they need only the low band
    // and the smoothers); the sample-by-sample control (hops, gate, glide, weights, phase,
    // octave); the oscillators' sines; the harmonic recurrence for all samples at once; the
    // layers and the soft clip; the phone check, alongside the next chunk's crossover (which needs
    // only the input). A stage only needs what the earlier ones left, so every sample still sees
    // exactly the same arithmetic in the same order. Independent filter sections run side by
    // side in vector lanes, and cascaded ones a sample apart, so that they do not wait for each
    // other. The harmonic weights are refreshed every 32 samples; a chunk is made of up to two
    // such stretches (the first may be shorter) and ends just before a refresh.
    constexpr int refreshPeriod = 32;
    constexpr int chunkMax = 2 * refreshPeriod;
    // Up to two refreshes on the usual grid, and one more where layers start from silence.
    constexpr int maxStretches = 4;
    float stretchWeights[maxStretches][25];
    int stretchStart[maxStretches] = {}, numStretches = 1;
    float dryL[chunkMax], dryR[chunkMax], mono[chunkMax] {}, side[chunkMax];
    float movingGains[numSlots][chunkMax], restingGains[numSlots][chunkMax];
    bool restingGainsFilled = false;
    float low[chunkMax], aliasFree[chunkMax], body[chunkMax], duck[chunkMax], gates[chunkMax], driveIn[chunkMax];
    double phases[chunkMax];
    float crossFade[chunkMax], level[chunkMax], driveOffset[chunkMax];
    float sinPh[chunkMax], twoCos[chunkMax], halfSin[chunkMax], subPart[chunkMax], driven[chunkMax];
    float harmonics[chunkMax];
    float overtones[chunkMax], wetL[chunkMax], wetR[chunkMax], phoneL[chunkMax], phoneR[chunkMax];
    double phaseStep = twoPi * static_cast<double> (f) / sampleRate;

    // Input: the dry path carries the repaired samples.
    const auto readInputs = [&] (int start, int n)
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
    };

    // The crossover low band with its envelope, and the pitch tracker's anti-alias low-pass: both
    // take the mono sum through two sections, so they run as pairs of sections. They depend on
    // the input alone, so each chunk's run goes along with the previous chunk's phone check.
    CrossoverRun crossover { SectionPair (xoverLp1, tracker.antiAlias1), SectionPair (xoverLp2, tracker.antiAlias2),
                             bodyEnv.value, bodyEnv.attack, bodyEnv.release, mono, low, aliasFree, body };

    // The weights are refreshed on the first sample when the countdown has run out, and then
    // every 32 samples.
    int count = std::min (numSamples, (weightsCountdown <= 0 ? refreshPeriod : weightsCountdown) + refreshPeriod);

    readInputs (0, count);
    crossover.start();
    for (int j = 1; j < count; ++j)
        crossover.step (j);
    crossover.finish (count);

    for (int chunkStart = 0; chunkStart < numSamples;)
    {
        // Parameter smoothers: two one-pole stages each. Once a step changes none of them they
        // sit at a fixed point of their arithmetic, and stay there until the targets move; from
        // then on every chunk reads the same resting values.
        const float (*gains)[chunkMax] = restingGains;
        int firstResting = 0; // from this sample of the chunk on, the smoothers rest
        if (! smoothersAtRest)
        {
            for (; firstResting < count && ! smoothersAtRest; ++firstResting)
            {
                bool moved = false;
                for (int slot = 0; slot < numSlots; ++slot)
                {
                    const float a = smoothA[slot] + (targets[slot] - smoothA[slot]) * coefs[slot];
                    const float b = smoothed[slot] + (a - smoothed[slot]) * coefs[slot];
                    moved = moved || a != smoothA[slot] || b != smoothed[slot];
                    smoothA[slot] = a;
                    smoothed[slot] = b;
                    movingGains[slot][firstResting] = b;
                }
                smoothersAtRest = ! moved;
            }

            // Resting from the first sample on (so at each block's start when nothing moves):
            // the chunk reads the resting values too.
            if (firstResting > 1)
            {
                for (int slot = 0; slot < numSlots; ++slot)
                    std::fill (movingGains[slot] + firstResting, movingGains[slot] + count, smoothed[slot]);
                gains = movingGains;
            }
        }

        if (gains == restingGains && ! restingGainsFilled)
        {
            for (int slot = 0; slot < numSlots; ++slot)
                std::fill (restingGains[slot], restingGains[slot] + chunkMax, smoothed[slot]);
            restingGainsFilled = true;
        }

        // Saturated low band; subtracting tanh (bias) keeps silence silent at any colour. It
        // depends on the low band and the smoothers alone, so it runs before the control.
        if (gains == restingGains && tanhBiasOf == restingGains[ColorBias][0])
        {
            // A resting bias: one offset for the chunk.
            for (int j = 0; j < count; ++j)
                driveIn[j] = low[j] * gains[DriveGain][j] + gains[ColorBias][j];
            tanhOf (driveIn, driven, count, useTanhSteps, wide);
            for (int j = 0; j < count; ++j)
                driven[j] -= tanhBias;
        }
        else
        {
            for (int j = 0; j < count; ++j)
            {
                const float bias = gains[ColorBias][j];
                if (bias != tanhBiasOf)
                {
                    tanhBiasOf = bias;
                    tanhBias = std::tanh (bias);
                }
                driveOffset[j] = tanhBias;
                driveIn[j] = low[j] * gains[DriveGain][j] + bias;
            }
            tanhOf (driveIn, driven, count, useTanhSteps, wide);
            for (int j = 0; j < count; ++j)
                driven[j] -= driveOffset[j];
        }

        // The overtones of the saturation, high-passed above the crossover and softened at the
        // top, and the kick duck from the sidechain: independent running filters in one loop.
        // The second high-pass section runs beside the first, one sample behind it (two lanes),
        // and the low-pass one more sample behind, so that within a step none waits.
        {
            Biquad hp1 = shapeHp1, hp2 = shapeHp2, lp = shapeLp; // local, so their state stays in registers

            const bool ducking = scL != nullptr;
            float peak = scPeak, kickEnvelope = kickEnv, kickSmooth = kickSmoothed, rampStart = kickRampStart;
            std::int32_t rampPos = kickRampPos;
            EnvFollower fast = kickFast, slow = kickSlow;

            const auto duckStep = [&] (int j)
            {
                if (! ducking)
                {
                    duck[j] = 1.0f;
                    return;
                }

                const float a = std::abs (side[j]);
                peak = std::max (a, peak * scPeakDecay);
                fast.process (a);
                slow.process (a);
                const bool kick = fast.value > 0.03f && fast.value > 2.2f * slow.value;

                bool advanceRise = rampPos >= 0;
                if (! advanceRise)
                {
                    if (kick)
                    {
                        if (kickEnvelope >= 0.999f)
                        {
                            kickEnvelope = 1.0f;
                        }
                        else
                        {
                            rampStart = kickEnvelope;
                            rampPos = 0;
                            advanceRise = true;
                        }
                    }
                    else
                    {
                        kickEnvelope *= kickReleaseMul;
                    }
                }

                if (advanceRise)
                {
                    ++rampPos;
                    const float t = std::min (1.0f, static_cast<float> (rampPos) / static_cast<float> (kickRampLen));
                    kickEnvelope = rampStart + (1.0f - rampStart) * (t * t * t) * (t * (6.0f * t - 15.0f) + 10.0f);
                    if (rampPos >= kickRampLen)
                        rampPos = -1;
                }

                kickSmooth += (kickEnvelope - kickSmooth) * kickSmoothCoef;
                duck[j] = 1.0f - kickSmooth * gains[Duck][j];
            };

            float fromHp1 = hp1.process (driven[0]);
            duckStep (0);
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
                duckStep (1);

                for (int j = 2; j < count; ++j)
                {
                    y = highPass.process (Double2 { static_cast<double> (driven[j]), static_cast<double> (fromHp1) });
                    overtones[j - 2] = lp.process (fromHp2);
                    fromHp1 = static_cast<float> (y[0]);
                    fromHp2 = static_cast<float> (y[1]);
                    duckStep (j);
                }

                highPass.storeState (hp1, hp2);
                overtones[count - 2] = lp.process (fromHp2);
                overtones[count - 1] = lp.process (hp2.process (fromHp1));
            }

            shapeHp1.z1 = hp1.z1, shapeHp1.z2 = hp1.z2;
            shapeHp2.z1 = hp2.z1, shapeHp2.z2 = hp2.z2;
            shapeLp.z1 = lp.z1, shapeLp.z2 = lp.z2;

            if (ducking)
            {
                scPeak = peak;
                kickEnv = kickEnvelope;
                kickSmoothed = kickSmooth;
                kickRampStart = rampStart;
                kickRampPos = rampPos;
                kickFast.value = fast.value;
                kickSlow.value = slow.value;
            }
        }

        // Sample by sample: the tracker's hop, gate and glide, weights, phase and octave. The
        // running values live in locals here and go back at the end.
        {
            float gateNow = gate, note = currentNote, target = targetNote;
            bool open = gateOpen, down = octaveDown;
            float mixA = octaveMixA, mixB = octaveMix;
            double phaseNow = phase;
            std::int32_t countdown = weightsCountdown;
            numStretches = 1;
            std::copy (std::begin (weights), std::end (weights), stretchWeights[0]);

            // Like the smoothers, the gate, the glide and the octave cross-fade come to rest at a
            // fixed point of their arithmetic; while their goals stay, the steps are skipped.
            const auto same = [] (float a, float b) { return std::bit_cast<std::uint32_t> (a) == std::bit_cast<std::uint32_t> (b); };
            bool gateResting = false, noteResting = false, mixResting = false;
            bool allResting = false; // all three

            for (int j = 0; j < count; ++j)
            {
                if (tracker.keep (aliasFree[j]))
                {
                    // The hop step reads the envelope as it stands at this sample, and sets the
                    // note and the gate from here on. (The envelope's final value for the block
                    // is set once the last chunk has been through the crossover.)
                    bodyEnv.value = body[j];
                    onHop (P);
                    noteResting = noteResting && same (targetNote, target);
                    gateResting = gateResting && gateOpen == open;
                    allResting = gateResting && noteResting && mixResting;
                    target = targetNote;

                    // Layers that come back after a rest come back on their note: the release
                    // tail does not glide over from the note the bass has left (the phase runs
                    // on, so nothing clicks). From silence they also start clean: from phase
                    // zero, with fresh weights and the octave already where it belongs, so
                    // nothing of what ran through the silence (how long it lasted, where the
                    // oscillator had turned to) reaches the sound.
                    const bool reopened = gateOpen && ! open;
                    open = gateOpen;
                    if (reopened)
                    {
                        note = target;
                        fNote = note;
                        f = noteToHz (note);
                        phaseStep = twoPi * static_cast<double> (f) / sampleRate;
                        noteResting = allResting = false;

                        if (gateNow < silentGate)
                        {
                            gateNow = 0.0f;
                            phaseNow = 0.0;
                            countdown = 0;
                            down = P.subOct && f * 0.5f >= 24.0f;
                            mixA = mixB = down ? 1.0f : 0.0f;
                            gateResting = mixResting = false;
                        }
                    }
                }

                // With everything at rest only the phase moves: f, and with it the octave
                // decision, stays.
                if (allResting && countdown > 0)
                {
                    --countdown;
                    phaseNow += phaseStep;
                    if (phaseNow >= fourPi)
                        phaseNow -= fourPi;

                    phases[j] = phaseNow;
                    crossFade[j] = mixB;
                    gates[j] = gateNow;
                    continue;
                }

                if (! gateResting)
                {
                    const float next = gateNow + ((open ? 1.0f : 0.0f) - gateNow) * (open ? gateAttack : gateRelease);
                    gateResting = same (next, gateNow);
                    gateNow = next;
                }

                if (! noteResting)
                {
                    const float next = note + (target - note) * glideCoef;
                    noteResting = same (next, note);
                    note = next;
                    if (note != fNote)
                    {
                        fNote = note;
                        f = noteToHz (note);
                        phaseStep = twoPi * static_cast<double> (f) / sampleRate;
                    }
                }

                if (countdown-- <= 0)
                {
                    countdown = refreshPeriod - 1;
                    // Within a block focusHz and maxHz are fixed, so an unchanged f gives the same weights.
                    if (f != weightsF)
                    {
                        weightsF = f;
                        harmonicWeights (f, focusHz, maxHz, weights);
                    }

                    // A refresh starts a stretch of the chunk with these weights.
                    if (j > 0)
                    {
                        assert (numStretches < maxStretches);
                        stretchStart[numStretches++] = j;
                    }
                    std::copy (std::begin (weights), std::end (weights), stretchWeights[numStretches - 1]);
                }

                // Oscillator phase: it runs over two periods so that half of it is continuous too.
                phaseNow += phaseStep;
                if (phaseNow >= fourPi)
                    phaseNow -= fourPi;

                const float halfF = f * 0.5f;
                const bool wasDown = down;
                if (! P.subOct)
                    down = false;
                else if (! down && halfF >= 24.0f)
                    down = true;
                else if (down && halfF < 23.0f)
                    down = false;

                mixResting = mixResting && down == wasDown;
                if (! mixResting)
                {
                    const float nextA = mixA + ((down ? 1.0f : 0.0f) - mixA) * fastCoef;
                    const float nextB = mixB + (nextA - mixB) * fastCoef;
                    mixResting = same (nextA, mixA) && same (nextB, mixB);
                    mixA = nextA;
                    mixB = nextB;
                }

                allResting = gateResting && noteResting && mixResting;

                phases[j] = phaseNow;
                crossFade[j] = mixB;
                gates[j] = gateNow;
            }

            gate = gateNow;
            currentNote = note;
            octaveDown = down;
            octaveMixA = mixA;
            octaveMix = mixB;
            phase = phaseNow;
            weightsCountdown = countdown;
        }

        for (int j = 0; j < count; ++j)
            level[j] = body[j] * gates[j] * duck[j];

        // Sub oscillator, cross-faded toward the octave below.
        oscillatorSines (phases, count, sinPh, twoCos, halfSin, wide);
        for (int j = 0; j < count; ++j)
        {
            const float s = sinPh[j];
            const float faded = s + crossFade[j] * (halfSin[j] - s);
            const float x0 = crossFade[j] > 1.0e-4f ? faded : s;

            twoCos[j] = 2.0f * twoCos[j];
            subPart[j] = gains[Sub][j] * (level[j] * x0);
        }

        // sin (k phase) for k = 2..24 by the Chebyshev recurrence, weighted.
        for (int stretch = 0; stretch < numStretches; ++stretch)
        {
            const int start = stretchStart[stretch];
            const int end = stretch + 1 < numStretches ? stretchStart[stretch + 1] : count;
            kernels::harmonicSum (sinPh + start, twoCos + start, stretchWeights[stretch], harmonics + start, end - start, wide);
        }

        // The layers onto the dry signal, output gain and soft clip.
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
                wetL[j] = softClip (wetL[j]);
                wetR[j] = softClip (wetR[j]);
            }
        }

        // Phone check, left and right side by side, together with the next chunk's crossover.
        {
            const int nextStart = chunkStart + count;
            const int nextCount = std::min (chunkMax, numSamples - nextStart); // starts with a refresh
            PhoneRun phone { SectionPair (phoneL1, phoneR1), SectionPair (phoneL2, phoneR2), wetL, wetR, phoneL, phoneR };

            phone.start();
            int j = 1;
            if (nextCount > 0)
            {
                readInputs (nextStart, nextCount);
                crossover.start();
                if constexpr (wide)
                {
                    // With AVX2, the four sections of each stage share one register: lanes 0
                    // and 1 the crossover pair, 2 and 3 the phone check's left and right.
                    const int both = std::min (count, nextCount);
                    if (both > 1)
                    {
                        SectionQuad first, second;
                        first.join (crossover.first, phone.first);
                        second.join (crossover.second, phone.second);
                        Double4 fromFirst { crossover.fromFirst[0], crossover.fromFirst[1], phone.fromFirst[0], phone.fromFirst[1] };

                        for (; j < both; ++j)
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
                        }

                        first.storeState (crossover.first, phone.first);
                        second.storeState (crossover.second, phone.second);
                        crossover.fromFirst = Double2 { fromFirst[0], fromFirst[1] };
                        phone.fromFirst = Double2 { fromFirst[2], fromFirst[3] };
                    }
                }
                for (; j < std::min (count, nextCount); ++j)
                {
                    phone.step (j);
                    crossover.step (j);
                }
                for (int k = j; k < nextCount; ++k)
                    crossover.step (k);
                crossover.finish (nextCount);
            }
            for (; j < count; ++j)
                phone.step (j);
            phone.finish (count);

            phone.first.storeState (phoneL1, phoneR1);
            phone.second.storeState (phoneL2, phoneR2);

            for (int i = 0; i < count; ++i)
            {
                const float amount = gains[Phone][i];
                outL[chunkStart + i] = wetL[i] + (phoneL[i] - wetL[i]) * amount;
                outR[chunkStart + i] = wetR[i] + (phoneR[i] - wetR[i]) * amount;
            }

            chunkStart = nextStart;
            count = nextCount;
        }
    }

    crossover.first.storeState (xoverLp1, tracker.antiAlias1);
    crossover.second.storeState (xoverLp2, tracker.antiAlias2);
    bodyEnv.value = crossover.env;

    // A non-finite state silences the block and restarts the sound from scratch.
    bool finite = std::isfinite (phase)
                  && std::isfinite (targetNote) && std::isfinite (currentNote) && std::isfinite (gate)
                  && std::isfinite (kickEnv) && std::isfinite (kickSmoothed)
                  && std::isfinite (octaveMix) && std::isfinite (octaveMixA) && std::isfinite (focusHz)
                  && std::isfinite (bodyEnv.value) && std::isfinite (kickFast.value) && std::isfinite (kickSlow.value)
                  && allFinite (smoothA, numSlots) && allFinite (smoothed, numSlots);

    for (const auto* section : { &xoverLp1, &xoverLp2, &shapeHp1, &shapeHp2, &shapeLp,
                                 &phoneL1, &phoneL2, &phoneR1, &phoneR2 })
        finite = finite && stateFinite (*section);

    if (! finite)
    {
        resetState();
        std::fill (outL, outL + numSamples, 0.0f);
        std::fill (outR, outR + numSamples, 0.0f);
    }

    // Display feed.
    if (scL == nullptr)
        scPeak = 0.0f;

    const bool sidechainHeard = scL != nullptr && scPeak > 0.001f;
    sidechainActive.store (sidechainHeard ? 1 : 0);
    bodyLevel.store (bodyEnv.value);
    gateLevel.store (gate);
    duckDepth.store (sidechainHeard ? kickSmoothed * P.duck : 0.0f);

    const float built = noteToHz (currentNote);
    builtHz.store (octaveDown ? built * 0.5f : built);

    layerLevels[1].store (P.sub * 0.8f);
    const float harmLevel = P.harm * 1.2f;
    layerLevels[0].store (weights[0] * harmLevel);
    for (int k = 2; k <= 24; ++k)
        layerLevels[k].store (weights[k] * harmLevel);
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
