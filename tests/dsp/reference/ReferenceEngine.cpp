// The bass engine's signal path, one sample at a time, in the order the signal takes.
#include "ReferenceEngine.h"

#include "dsp/Approximations.h"
#include "dsp/Engine.h"
#include "dsp/Scales.h"
#include "dsp/TonalLayers.h"
#include "dsp/Tuning.h"
#include "helpers/EngineProbe.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace kelvtest
{

using kelv::Engine;
using kelv::Params;
using namespace kelv::tuning;

namespace
{
    constexpr double twoPi = 6.283185307179586476925286766559;
    constexpr double fourPi = 2.0 * twoPi;

    float repairSample (float x) noexcept
    {
        return std::isfinite (x) ? std::clamp (x, -sampleLimit, sampleLimit) : 0.0f;
    }

    /** The engine's own tanh (the same floats on every processor). */
    float tanhOf (float x) noexcept { return kelv::approx::tanhOf (x); }

    float softClip (float y) noexcept
    {
        const float mag = std::abs (y);
        if (mag <= clipKnee)
            return y;

        const float clipped = clipKnee + clipWidth * tanhOf ((mag - clipKnee) / clipWidth);
        return y < 0.0f ? -clipped : clipped;
    }

    float onePoleCoef (double seconds, double fs) noexcept
    {
        return static_cast<float> (1.0 - std::exp (-1.0 / (seconds * fs)));
    }

    float noteToHz (float note) noexcept
    {
        return 440.0f * std::exp2 ((note - 69.0f) / 12.0f);
    }

    float hzToNote (float hz) noexcept
    {
        return 69.0f + 12.0f * std::log2 (hz / 440.0f);
    }

    bool allFinite (const float* values, int count) noexcept
    {
        return std::all_of (values, values + count, [] (float v) { return std::isfinite (v); });
    }

    bool sectionFinite (const kelv::Biquad& b) noexcept
    {
        return std::isfinite (b.z1) && std::isfinite (b.z2);
    }

    /** Denormals flushed to zero (and read as zero) while it lives, as the engine runs. */
    class FlushDenormals
    {
    public:
#if defined(__SSE2__)
        FlushDenormals() noexcept : saved (_mm_getcsr()) { _mm_setcsr (saved | 0x8040u); }
        ~FlushDenormals() { _mm_setcsr (saved); }

    private:
        unsigned int saved;
#elif defined(__aarch64__) && (defined(__GNUC__) || defined(__clang__))
        FlushDenormals() noexcept
        {
            asm volatile ("mrs %0, fpcr" : "=r"(saved));
            const std::uint64_t flushed = saved | (std::uint64_t { 1 } << 24);
            asm volatile ("msr fpcr, %0" : : "r"(flushed));
        }
        ~FlushDenormals() { asm volatile ("msr fpcr, %0" : : "r"(saved)); }

    private:
        std::uint64_t saved;
#endif
        FlushDenormals (const FlushDenormals&) = delete;
        FlushDenormals& operator= (const FlushDenormals&) = delete;
    };
} // namespace

//==============================================================================
void ReferenceEngine::prepare (double newSampleRate)
{
    sampleRate = (std::isfinite (newSampleRate) && newSampleRate > 0.0) ? newSampleRate : 44100.0;
    const double fs = sampleRate;

    bodyEnv.prepare (fs, bodyEnvelope.attackMs, bodyEnvelope.releaseMs);
    kickFast.prepare (fs, kickFastEnvelope.attackMs, kickFastEnvelope.releaseMs);
    kickSlow.prepare (fs, kickSlowEnvelope.attackMs, kickSlowEnvelope.releaseMs);

    tracker.prepare (fs);
    kelv::LanesProbe::useNarrowLanes (tracker); // the plainer of its two difference functions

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

    // The bridge: 4 ms over, 35 ms back; its phase from the low band kept at about 6 kHz.
    bridgeAttack = onePoleCoef (bridgeOverSeconds, fs);
    bridgeRelease = onePoleCoef (bridgeBackSeconds, fs);
    bridgeAside = onePoleCoef (bridgeAsideSeconds, fs);
    keptEvery = kelv::Bridge::keptEvery (fs);
    keptRate = fs / keptEvery;
    bridgePhase.quadrature.prepare (keptRate);
    bridgePhaseCoef = 1.0 - std::exp (-1.0 / (bridgePitchSeconds * keptRate));
    warmUpSteps = static_cast<std::int32_t> (std::lround (bridgeWarmUpSeconds * keptRate));
    heldCoef = onePoleCoef (heldSeconds, keptRate);
    heldDecay = static_cast<float> (std::exp (-1.0 / (heldDecaySeconds * keptRate)));
    lowHistory.assign (static_cast<std::size_t> (warmUpSteps), 0.0f);
    // The clarity gain looks further back: a ring of the engine's own size.
    const auto lookBack = static_cast<std::int32_t> (std::lround (clarityLookBackSeconds * keptRate));
    std::int32_t ring = 1024;
    while (ring < std::max ({ warmUpSteps, heldCheck.historyNeeded(), lookBack + 1 }))
        ring *= 2;
    clarityHistory.assign (static_cast<std::size_t> (ring), 0.0f);
    clarityHistoryMask = ring - 1;
    voiceCheck.prepare (keptRate);
    openingCheck.prepare (keptRate);
    heldCheck.prepare (keptRate);
    clarityCheck.prepare (keptRate);
    clarityFall = onePoleCoef (clarityFallSeconds, keptRate);
    clarityRise = onePoleCoef (clarityRiseSeconds, keptRate);
    clarityEvery = std::max<std::int32_t> (1, static_cast<std::int32_t> (std::lround (clarityCheckSeconds * keptRate)));
    voiceEvery = std::max<std::int32_t> (1, static_cast<std::int32_t> (std::lround (bridgeCheckSeconds * keptRate)));
    recentLow.assign (static_cast<std::size_t> (voiceCheck.historyNeeded()), 0.0f);

    lastXover = -1.0f;
    prepared = true;
    reset();
}

void ReferenceEngine::reset() noexcept
{
    resetState();
    keyTracker.reset();
    for (auto& c : feed.chroma)
        c.store (0.0f);
    feed.keyIndex.store (-1);
}

void ReferenceEngine::resetState() noexcept
{
    for (auto* section : { &xoverLp1, &xoverLp2, &shapeHp1, &shapeHp2, &shapeLp, &phoneL1, &phoneL2, &phoneR1, &phoneR2 })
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

    bridgeOpen = false;
    unvoicedRun = 0;
    bridgeMix = 0.0f;
    bridgeCurve = {};
    std::fill (lowHistory.begin(), lowHistory.end(), 0.0f);
    lowHistoryPos = 0;
    std::fill (clarityHistory.begin(), clarityHistory.end(), 0.0f);
    clarityHistoryPos = 0;
    sinceKept = 0;
    keptWaiting = true;
    keptZeros = 0;
    bridgePhase.reset();
    bridgePhaseRunning = false;
    std::fill (std::begin (bridgeWeights), std::end (bridgeWeights), 0.0f);
    bridgeWeightsHz = bridgeWeightsFocus = 0.0f;
    bridgeCountdown = 0;
    oneVoice = false;
    voiceCountdown = 0;
    bridgeFresh = false;
    voiceCheck.forget();
    openingCheck.forget();
    bridgeSounds = heldLift = false;
    heldCheck.forget();
    clarityCheck.forget();
    clarityGain = clarityAim = 1.0f;
    pitchPeriod = newPeriod = clearLevel = 0.0f;
    clarityCountdown = blurs = sinceClear = clearRun = 0;
    clarityInterval = clarityEvery;
    wasClear = blurring = false;
    heldCountdown = 0;
    heldBody = heldCeiling = 0.0f;

    feed.subLevel.store (0.0f);
    for (auto& level : feed.harmonicLevels)
        level.store (0.0f);
    feed.pitchValid.store (0);
}

void ReferenceEngine::updateFilters (const Params& p) noexcept
{
    if (std::abs (p.xover - lastXover) < redesignStepHz)
        return;

    lastXover = p.xover;
    const auto xover = static_cast<double> (p.xover);
    xoverLp1.lowpass (sampleRate, xover, sectionQ);
    xoverLp2.lowpass (sampleRate, xover, sectionQ);
    shapeHp1.highpass (sampleRate, shapeHighPassRatio * xover, sectionQ);
    shapeHp2.highpass (sampleRate, shapeHighPassRatio * xover, sectionQ);
    bridgePhase.quadrature.setCrossover (sampleRate / keptEvery, xover);
}

//==============================================================================
void ReferenceEngine::process (const float* inL, const float* inR, const float* scL, const float* scR, float* outL,
                               float* outR, int numSamples, const Params& params, Stages* stages) noexcept
{
    if (numSamples <= 0)
        return;

    if (! prepared)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const float l = inL[i];
            const float r = inR != nullptr ? inR[i] : l;
            outL[i] = l;
            outR[i] = r;
        }
        return;
    }

    const FlushDenormals flush;
    Block block = startBlock (params, numSamples);
    block.stereo = inR != nullptr;
    block.sidechain = scL != nullptr;
    block.stereoSidechain = scL != nullptr && scR != nullptr;

    for (int i = 0; i < numSamples; ++i)
    {
        // Missing channels read as zero here; the block's layout says which they are.
        const float in[4] { inL[i], block.stereo ? inR[i] : 0.0f, block.sidechain ? scL[i] : 0.0f,
                            block.stereoSidechain ? scR[i] : 0.0f };
        float out[2];
        Stages st;
        processSample (block, in, out, st);
        outL[i] = out[0];
        outR[i] = out[1];
        if (stages != nullptr)
            stages[i] = st;
    }

    // Filter states that have decayed below the tiniest the engine keeps fall to zero.
    for (auto* section : { &xoverLp1, &xoverLp2, &tracker.antiAlias1, &tracker.antiAlias2, &shapeHp1, &shapeHp2, &shapeLp,
                           &phoneL1, &phoneL2, &phoneR1, &phoneR2 })
        section->snapToZero (tinyFilterState);

    // A non-finite state silences the block and starts the sound again from scratch.
    if (! stateFinite())
    {
        resetState();
        std::fill (outL, outL + numSamples, 0.0f);
        std::fill (outR, outR + numSamples, 0.0f);
    }

    publishFeed (block.p, block.sidechain);
}

ReferenceEngine::Block ReferenceEngine::startBlock (const Params& params, int numSamples) noexcept
{
    Block b;
    b.p = Engine::sanitise (params);
    const Params& P = b.p;
    updateFilters (P);

    b.targets[Sub] = P.sub * subLevel;
    b.targets[Harm] = P.harm * harmonicLevel;
    b.targets[DriveMix] = driveMixScale * std::sqrt (P.drive);
    b.targets[DriveGain] = driveGainBase + driveGainRange * P.drive;
    b.targets[ColorBias] = colorBiasScale * P.color;
    b.targets[Mix] = P.mix;
    b.targets[OutputGain] = P.outputGain;
    b.targets[Duck] = P.duck;
    b.targets[Phone] = P.phone ? 1.0f : 0.0f;

    std::fill (std::begin (b.coefs), std::end (b.coefs), smoothCoef);
    b.coefs[Phone] = fastCoef;

    // After a reset the smoothers start where they are heading.
    if (snapSmoothers)
    {
        std::copy (std::begin (b.targets), std::end (b.targets), smoothA);
        std::copy (std::begin (b.targets), std::end (b.targets), smoothed);
        focusHz = P.focus;
        snapSmoothers = false;
    }

    // The focus glides geometrically, once per block (30 ms).
    const auto fsFloat = static_cast<float> (sampleRate);
    focusHz = focusHz * std::pow (P.focus / focusHz, 1.0f - std::exp (-static_cast<float> (numSamples) / (focusSeconds * fsFloat)));

    b.maxHz = std::min (maxHzRatio * fsFloat, kelv::tuning::maxHz);
    return b;
}

//==============================================================================
void ReferenceEngine::processSample (const Block& b, const float* in, float* out, Stages& st) noexcept
{
    // Input repair: the dry path carries the repaired samples, the analysis their mono sum.
    const float L = repairSample (in[0]);
    const float R = b.stereo ? repairSample (in[1]) : L;
    const float mono = b.stereo ? (L + R) * 0.5f : L;
    const float side = b.stereoSidechain ? (repairSample (in[2]) + repairSample (in[3])) * 0.5f : repairSample (in[2]);

    smoothParameters (b);

    // Crossover low band and its envelope, the level of the body that the layers follow.
    const float low = crossoverLowBand (mono);
    bodyEnv.process (std::abs (low));
    keepLowBand (low);

    // Pitch analysis; the sample that completes a hop decides the note and the gate.
    st.hop = tracker.push (mono);
    if (st.hop)
        hopStep (b.p);

    gateAndGlide();
    bridgeFollower (low);
    const float f = noteToHz (currentNote);
    refreshWeights (f, b.maxHz);

    const float duck = b.sidechain ? duckGain (side) : 1.0f;

    advancePhase (f);
    octaveCrossFade (f, b.p.subOct);
    const Oscillators osc = oscillators();
    const Bridge bridge = bridgeLayer (bodyEnv.value, duck, b.maxHz);

    // The tonal layers follow the body, held to the note's own level, open with the gate and dip
    // with the duck; where the bridge stands in, the harmonic layer gives way to it.
    const float held = heldEnvelope (bodyEnv.value, f);
    const float level = held * gate * duck;
    const float harmLevel = held * (gate * (1.0f - bridgeMix)) * duck;
    const float subPart = smoothed[Sub] * (level * osc.sub);
    float harmPart = smoothed[Harm] * ((harmLevel * clarityGain) * osc.harmonics);
    if (bridgeMix > 0.0f)
        harmPart += smoothed[Harm] * (bridge.level * bridge.harmonics);
    const float shapedPart = saturate (low, smoothed[DriveGain], smoothed[ColorBias]) * smoothed[DriveMix] * duck;

    // Mix onto the dry signal, output gain, soft clip.
    const float layer = (subPart + harmPart + shapedPart) * smoothed[Mix];
    // (+ 0: a zero leaves as +0, whatever the signs it came from.)
    const float wetL = softClip ((L + layer) * smoothed[OutputGain] + 0.0f);
    const float wetR = softClip ((R + layer) * smoothed[OutputGain] + 0.0f);

    // Phone check: cross-faded toward the 320 Hz high-passed output, soft-clipped again.
    const float phoneL = softClip (phoneL2.process (phoneL1.process (wetL)));
    const float phoneR = softClip (phoneR2.process (phoneR1.process (wetR)));
    out[0] = wetL + (phoneL - wetL) * smoothed[Phone];
    out[1] = wetR + (phoneR - wetR) * smoothed[Phone];

    st = { mono, low, bodyEnv.value, gate, currentNote, f, duck, phase, osc.sine, octaveMix, osc.harmonics,
           subPart, harmPart, shapedPart, layer, wetL, wetR, bridgeMix, bridge.harmonics, st.hop };
}

void ReferenceEngine::smoothParameters (const Block& b) noexcept
{
    // Two one-pole stages each.
    for (int slot = 0; slot < numSlots; ++slot)
    {
        smoothA[slot] += (b.targets[slot] - smoothA[slot]) * b.coefs[slot];
        smoothed[slot] += (smoothA[slot] - smoothed[slot]) * b.coefs[slot];
    }
}

float ReferenceEngine::crossoverLowBand (float mono) noexcept
{
    return xoverLp2.process (xoverLp1.process (mono));
}

/*  The hop step, once per pitch analysis: feed the key tracker, choose the key and scale in
    force, snap the note, confirm it and open or shut the gate.

    Voiced hop (the tracker found a pitch and the body is above 0.002):
      the note is within 0.8 of the held note   -> target pulled toward the held note, gate open
      else snap (in AUTO, a note within 0.3 of a semitone is taken as played; otherwise the
      nearest note of the mask), then
        the snapped note is the held note       -> target pulled toward it, gate open
        the snapped note is the candidate       -> it becomes the held note, gate open
        else                                    -> it becomes the candidate; the gate stays open
                                                   only while a note is held and the gate was
                                                   open at the previous hop (legato); after a
                                                   rest it stays shut until the note is confirmed
    Unvoiced hop: no candidate, gate shut; the held note and the target stay.

    When the gate opens again, the layer note starts at its target (no glide over from the note
    the bass has left). From silence (gate below -60 dB) the layers also start clean: phase zero,
    weights refreshed at once, the octave cross-fade already where it belongs.

    The bridge opens while the gate is shut or a new note became the candidate at this hop, as
    long as the body sounds (and the tracker's window was not digital silence) and at most two
    hops in a row heard it without a pitch.
*/
void ReferenceEngine::hopStep (const Params& p) noexcept
{
    const float body = bodyEnv.value;
    const bool voiced = tracker.valid && body > voicedBodyLevel;
    feed.pitchValid.store (voiced ? 1 : 0);
    feed.pitchClarity.store (tracker.clarity);

    // A relearn request is served before this hop's note reaches the key tracker.
    if (relearnRequested.exchange (false))
        keyTracker.reset();

    const float note = voiced ? hzToNote (tracker.frequency) : 0.0f;
    if (voiced)
        keyTracker.add (note, static_cast<float> (tracker.hopSeconds) * std::sqrt (body) * tracker.clarity);
    keyTracker.tick (tracker.hopSeconds);

    // The key and scale in force, and the pitch classes a new note may snap to.
    const bool manualKey = p.key != 0;
    int key = 0, scale = 0, mask = allPitchClasses;
    if (manualKey)
    {
        key = p.key - 1;
        scale = p.scale;
        mask = kelv::scaleMask (key, scale);
    }
    else
    {
        key = keyTracker.key;
        scale = keyTracker.scale;
        if (key >= 0)
            mask = kelv::scaleMask (key, scale) | keyTracker.playedMask (playedShare);
    }

    const std::int32_t candidateBefore = candidateNote;
    bool open = false;
    if (voiced)
    {
        const auto pulledToward = [&] (std::int32_t whole) { return note + (static_cast<float> (whole) - note) * p.lock; };

        if (noteHeld && std::abs (note - static_cast<float> (heldNote)) < holdRange)
        {
            targetNote = pulledToward (heldNote);
            open = true;
        }
        else
        {
            const bool inTune = ! manualKey && std::abs (note - std::round (note)) <= inTuneRange;
            const float chosen = inTune ? note : kelv::correctToMask (note, mask, 1.0f);
            const auto snapped = static_cast<std::int32_t> (std::lround (chosen));

            if (noteHeld && snapped == heldNote)
            {
                targetNote = pulledToward (snapped);
                open = true;
            }
            else if (snapped == candidateNote)
            {
                heldNote = snapped;
                noteHeld = true;
                candidateNote = -1;
                targetNote = pulledToward (snapped);
                open = true;
            }
            else
            {
                candidateNote = snapped;
                open = noteHeld && gateOpen;
            }
        }

        // Shut layers open on a note only where the low band is one voice at it.
        if (open && ! gateOpen && ! oneVoiceAt (noteToHz (targetNote)))
            open = false;
        else if (open && ! gateOpen)
            heldLift = true; // the layers open on one voice at their note

        // Layers sounding on, the tracker clearly on their note: the envelope is the note's.
        if (open && gateOpen && noteHeld && std::abs (note - static_cast<float> (heldNote)) < holdRange
            && tracker.clarity >= heardClarity)
            heldLift = true;

        feed.trackedHz.store (tracker.frequency);
        feed.targetHz.store (noteToHz (targetNote));
    }
    else
    {
        candidateNote = -1;
    }

    const bool sounding = body > voicedBodyLevel && ! tracker.waitingForSound;
    const bool newNoteWaiting = candidateNote >= 0 && candidateNote != candidateBefore;
    unvoicedRun = voiced || ! sounding ? 0 : std::min (unvoicedRun + 1, bridgeUnvoicedHops + 1);
    const bool bridgeWasOpen = bridgeOpen;
    bridgeOpen = (! open || newNoteWaiting) && sounding && unvoicedRun <= bridgeUnvoicedHops;
    bridgeFresh = bridgeOpen && ! bridgeWasOpen; // a new opening asks the voice check at once

    const bool reopened = open && ! gateOpen;
    gateOpen = open;
    if (reopened)
    {
        currentNote = targetNote;
        if (gate < silentGate)
        {
            gate = 0.0f;
            phase = 0.0;
            weightsCountdown = 0;
            octaveDown = p.subOct && noteToHz (currentNote) * 0.5f >= octaveEngageHz;
            octaveMixA = octaveMix = octaveDown ? 1.0f : 0.0f;
        }
    }

    feed.keyIndex.store (key);
    feed.scaleIndex.store (scale);
    feed.keyConfidence.store (manualKey ? 1.0f : keyTracker.confidence);

    float top = chromaFloor;
    for (const float h : keyTracker.histogram)
        top = std::max (top, h);
    for (int i = 0; i < 12; ++i)
        feed.chroma[i].store (keyTracker.histogram[i] / top);
}

void ReferenceEngine::gateAndGlide() noexcept
{
    gate += ((gateOpen ? 1.0f : 0.0f) - gate) * (gateOpen ? gateAttack : gateRelease); // 4 ms up, 35 ms down
    currentNote += (targetNote - currentNote) * glideCoef;                              // 6 ms glide
}

void ReferenceEngine::refreshWeights (float f, float maxHz) noexcept
{
    // On the first sample after a reset, then every 32 samples.
    if (weightsCountdown-- <= 0)
    {
        weightsCountdown = weightsPeriod - 1;
        kelv::TonalLayers::harmonicWeights (f, focusHz, maxHz, weights);
    }
}

float ReferenceEngine::duckGain (float sidechain) noexcept
{
    const float a = std::abs (sidechain);
    scPeak = std::max (a, scPeak * scPeakDecay);
    kickFast.process (a);
    kickSlow.process (a);
    const bool kick = kickFast.value > kickFloor && kickFast.value > kickRatio * kickSlow.value;

    // A kick starts a 2 ms smootherstep rise to 1 (unless the envelope is already there);
    // without one the envelope falls with a 90 ms time constant.
    bool rising = kickRampPos >= 0;
    if (! rising && kick)
    {
        if (kickEnv >= kickFull)
        {
            kickEnv = 1.0f;
        }
        else
        {
            kickRampStart = kickEnv;
            kickRampPos = 0;
            rising = true;
        }
    }
    else if (! rising)
    {
        kickEnv *= kickReleaseMul;
    }

    if (rising)
    {
        ++kickRampPos;
        const float t = std::min (1.0f, static_cast<float> (kickRampPos) / static_cast<float> (kickRampLen));
        kickEnv = kickRampStart + (1.0f - kickRampStart) * (t * t * t) * (t * (6.0f * t - 15.0f) + 10.0f);
        if (kickRampPos >= kickRampLen)
            kickRampPos = -1;
    }

    kickSmoothed += (kickEnv - kickSmoothed) * kickSmoothCoef;
    return 1.0f - kickSmoothed * smoothed[Duck];
}

void ReferenceEngine::advancePhase (float f) noexcept
{
    // The phase runs over two periods of the fundamental, so that half of it is continuous too.
    phase += twoPi * static_cast<double> (f) / sampleRate;
    if (phase >= fourPi)
        phase -= fourPi;
}

void ReferenceEngine::octaveCrossFade (float f, bool subOct) noexcept
{
    // The octave below drops in while it stays at or above 24 Hz and leaves below 23 Hz.
    const float halfF = f * 0.5f;
    if (! subOct)
        octaveDown = false;
    else if (! octaveDown && halfF >= octaveEngageHz)
        octaveDown = true;
    else if (octaveDown && halfF < octaveLeaveHz)
        octaveDown = false;

    // Two 5 ms stages.
    octaveMixA += ((octaveDown ? 1.0f : 0.0f) - octaveMixA) * fastCoef;
    octaveMix += (octaveMixA - octaveMix) * fastCoef;
}

ReferenceEngine::Oscillators ReferenceEngine::oscillators() const noexcept
{
    const auto [s, c] = kelv::approx::sineCosineOf (phase);

    float sub = s;
    if (octaveMix > octaveFadeFloor)
        sub = s + octaveMix * (kelv::approx::sineCosineOf (phase / 2.0).sine - s);

    return { s, sub, harmonicSum (s, 2.0f * c, weights) };
}

float ReferenceEngine::harmonicSum (float s, float twoC, const float* w) noexcept
{
    // sin (k a) for k = 2..24 by the Chebyshev recurrence from s = sin a and twoC = 2 cos a, weighted.
    return kelv::approx::harmonicSum (s, twoC, w, kelv::approx::lastWeightThatCounts (w, highestHarmonic));
}

void ReferenceEngine::bridgeFollower (float low) noexcept
{
    const bool fresh = bridgeFresh;
    bridgeFresh = false;
    auto& p = bridgePhase;
    bridgeSounds = false;
    if (! bridgeOpen && ! (bridgeMix > 0.0f))
    {
        bridgePhaseRunning = false;
        return;
    }

    // The phase of the low band: it starts from rest over the kept history (the latest kept
    // sample included), then takes each kept sample as it comes.
    bool asking = fresh;
    if (! bridgePhaseRunning)
    {
        p.reset();
        for (std::int32_t i = 0; i < warmUpSteps; ++i)
            p.step (lowHistory[static_cast<std::size_t> ((lowHistoryPos + i) % warmUpSteps)], bridgePhaseCoef);
        bridgePhaseRunning = true;
        bridgeCountdown = 0;
        asking = true;
    }
    else if (keptNow)
    {
        p.step (low, bridgePhaseCoef);
    }

    // While open: is the low band one voice at the pitch the phase turns at? At once when it
    // opens, then every 5 ms, the pitch held against the answer before.
    if (bridgeOpen && (asking || (keptNow && voiceCountdown-- <= 0)))
    {
        voiceCountdown = voiceEvery - 1;
        copyRecentLow();
        const double turn = p.turn();
        const auto n = static_cast<int> (recentLow.size());
        if (! (turn > 0.0))
            oneVoice = false;
        else if (asking)
            oneVoice = voiceCheck.start (recentLow.data(), n, twoPi / turn);
        else
            oneVoice = voiceCheck.check (recentLow.data(), n, twoPi / turn);
    }

    // Toward the bridge in 4 ms; back in 35 ms as the layers take over, aside in 10 ms where the
    // low band is no one voice. It aims a little beyond 0 and 1 and stops there.
    const bool sounds = bridgeOpen && oneVoice;
    bridgeSounds = sounds;
    using Curve = kelv::Bridge::MixCurve;
    const float aim = sounds ? 1.0f + bridgeReach : -bridgeReach;
    const float coef = sounds ? bridgeAttack : bridgeOpen ? bridgeAside : bridgeRelease;
    bridgeCurve.head (sounds ? Curve::over : bridgeOpen ? Curve::aside : Curve::back, bridgeMix, aim, coef);
    bridgeMix = bridgeCurve.step();
}

void ReferenceEngine::copyRecentLow() noexcept
{
    const auto n = static_cast<std::int32_t> (recentLow.size());
    for (std::int32_t i = 0; i < n; ++i)
        recentLow[static_cast<std::size_t> (i)] = lowHistory[static_cast<std::size_t> ((lowHistoryPos - n + i + warmUpSteps) % warmUpSteps)];
}

bool ReferenceEngine::oneVoiceAt (float hz) noexcept
{
    copyRecentLow();
    return hz > 0.0f && openingCheck.start (recentLow.data(), static_cast<int> (recentLow.size()), keptRate / static_cast<double> (hz));
}

float ReferenceEngine::heldEnvelope (float body, float f) noexcept
{
    // Every 5 ms on the kept grid, where the envelope has risen 6 dB over the note's level: is
    // the low band one voice at the layers' note, its period within 3 % of the note's and
    // holding from the question before?
    bool voiceAtNote = false;
    // The clarity gain asks every 5 ms, every 10 while the low band is clear on a pitch that
    // has not blurred.
    const bool askClarity = keptNow && clarityCountdown-- <= 0;
    std::int32_t elapsed = 0;
    if (askClarity)
    {
        elapsed = clarityInterval;
        clarityInterval = blurs == 0 && ! blurring && wasClear ? 2 * clarityEvery : clarityEvery;
        clarityCountdown = clarityInterval - 1;
    }
    if (keptNow && heldCountdown-- <= 0)
    {
        heldCountdown = voiceEvery - 1;
        if (! (gate < silentGate) && body > heldBody * heldAskAbove)
        {
            copyRecentLow();
            const double period = keptRate / static_cast<double> (f);
            const double before = heldCheck.period();
            heldCheck.check (recentLow.data(), static_cast<int> (recentLow.size()), period);
            const double found = heldCheck.period();
            voiceAtNote = heldCheck.height() >= heldVoiceHeight && before > 0.0
                          && std::abs (found - before) <= kelv::VoiceCheck::steadyPeriod * before
                          && std::abs (found - period) <= heldPitchRange * period;
        }
    }

    const bool lift = heldLift;
    heldLift = false;
    if (gate < silentGate)
    {
        // Silent layers: the ceiling sits on the envelope.
        heldBody = body;
        heldCeiling = body * heldReach;
    }
    else
    {
        // The note's level decays slowly and the ceiling follows it, at the kept rate; the level
        // goes up to the envelope wherever the low band is heard on one voice: at the note, or
        // the bridge's new one.
        if (keptNow)
            heldBody *= heldDecay;
        if (bridgeSounds || lift || voiceAtNote)
            heldBody = std::max (heldBody, body);
        if (keptNow)
            heldCeiling += (heldBody * heldReach - heldCeiling) * heldCoef;
    }

    // The harmonic layer's clarity gain, whether the layers sound or not: back at 1 where the low
    // band is all but silent (everything forgotten) or the note is struck again; else every 5 ms
    // a question about how clearly the low band repeats, and the gain heads for the answer, down
    // in 3 ms and up in 0.3 s.
    if (body < voicedBodyLevel)
    {
        clarityGain = clarityAim = 1.0f;
        pitchPeriod = newPeriod = clearLevel = 0.0f;
        blurs = sinceClear = clearRun = 0;
        wasClear = blurring = false;
    }
    else
    {
        if (askClarity)
            askAboutClarity (f, elapsed);
        if (voiceAtNote)
            clarityGain = clarityAim = 1.0f;
        else if (keptNow)
            clarityGain += (clarityAim - clarityGain) * (clarityAim < clarityGain ? clarityFall : clarityRise);
    }
    return std::min (body, heldCeiling);
}

void ReferenceEngine::askAboutClarity (float f, std::int32_t elapsed) noexcept
{
    // The best period near the layers' note, or (where it hardly repeats there) the best one anywhere,
    // found coarsely and climbed to; the low band's level over that period's window.
    copyRecentLow();
    const auto n = static_cast<int> (recentLow.size());
    clarityCheck.forget();
    clarityCheck.check (recentLow.data(), n, keptRate / static_cast<double> (f));
    double height = clarityCheck.height(), period = clarityCheck.period();
    if (height < clarityLow)
    {
        const double coarse = clarityCheck.clearestPeriod (recentLow.data(), n);
        clarityCheck.forget();
        if (coarse > 0.0)
        {
            clarityCheck.check (recentLow.data(), n, coarse);
            if (clarityCheck.height() > height)
            {
                height = clarityCheck.height();
                period = clarityCheck.period();
            }
        }
    }
    const int window = std::min (n, clarityCheck.windowFor (period));
    double energy = 0.0;
    for (int i = window; i >= 1; --i)
    {
        const auto x = static_cast<double> (keptLow (i));
        energy += x * x;
    }
    const auto level = static_cast<float> (std::sqrt (energy / std::max (window, 1)));

    // A clear new pitch, twice in a row: a new note, and the gain at 1.
    const bool clearNow = height >= clarityHigh;
    const auto p = static_cast<float> (period);
    const auto near = [p] (float other) { return std::abs (p - other) <= clarityPitchRange * other; };
    const bool newPitch = clearNow && ! near (pitchPeriod);
    if (newPitch && (kelv::equal (pitchPeriod, 0.0f) || near (newPeriod)))
    {
        pitchPeriod = p;
        blurs = 0;
        blurring = false;
        clarityGain = 1.0f;
    }
    newPeriod = newPitch ? p : 0.0f;
    clearRun = clearNow ? std::min (clearRun + 1, 2) : 0;

    // A blur: from a fall under clarityLow after a clear moment (not far under the level it had
    // there) to two clear answers on the pitch; it counts where the note went on underneath, in
    // phase with the low band a whole number of periods before it.
    const std::int32_t most = clarityHistoryMask;
    if (blurring)
    {
        sinceClear = std::min (sinceClear + elapsed, most);
        if (clearRun >= 2 && ! newPitch)
        {
            if (continuesFrom (period, window, sinceClear))
                blurs = std::min (blurs + 1, clarityBlurs);
            blurring = false;
        }
    }
    else if (height < clarityLow && wasClear && level * clarityGapReach > clearLevel)
    {
        blurring = true;
    }
    if (! blurring)
    {
        if (clearNow)
        {
            clearLevel = level;
            sinceClear = 0;
        }
        else
        {
            sinceClear = std::min (sinceClear + elapsed, most);
        }
    }
    if (clearNow || height < clarityLow)
        wasClear = clearNow;
    clarityAim = blurs < clarityBlurs ? 1.0f : static_cast<float> (std::clamp ((height - clarityLow) / (clarityHigh - clarityLow), 0.0, 1.0));
}

bool ReferenceEngine::continuesFrom (double period, int window, std::int32_t since) const noexcept
{
    const auto reach = static_cast<std::int32_t> (std::lround (clarityLookBackSeconds * keptRate));
    const int first = std::max (1, static_cast<int> (std::ceil (static_cast<double> (since) / period)));
    double best = 0.0;
    for (int k = first; k <= first + 1; ++k)
    {
        const auto lag = static_cast<std::int32_t> (std::lround (k * period));
        const auto drift = static_cast<std::int32_t> (std::lround (clarityPhaseDrift * period));
        for (std::int32_t l = lag - drift; l <= lag + drift; ++l)
        {
            if (l + window > reach)
                continue;
            double cross = 0.0, squares = 0.0;
            for (int i = window; i >= 1; --i)
            {
                const auto a = static_cast<double> (keptLow (i)), b = static_cast<double> (keptLow (i + l));
                cross += a * b;
                squares += a * a + b * b;
            }
            if (squares > 0.0)
                best = std::max (best, 2.0 * cross / squares);
        }
    }
    return best >= clarityContinues;
}

void ReferenceEngine::keepLowBand (float low) noexcept
{
    // One sample in keptEvery into the history, whose last warmUpSteps the bridge's phase
    // starts from. Once they are all zero, digital silence does not count: the next sound starts
    // the count afresh.
    keptNow = false;
    if (keptWaiting && low == 0.0f)
        return;

    keptWaiting = false;
    if (++sinceKept >= keptEvery)
    {
        sinceKept = 0;
        lowHistory[static_cast<std::size_t> (lowHistoryPos)] = low;
        lowHistoryPos = (lowHistoryPos + 1) % warmUpSteps;
        clarityHistory[static_cast<std::size_t> (clarityHistoryPos)] = low;
        clarityHistoryPos = (clarityHistoryPos + 1) & clarityHistoryMask;
        keptNow = true;
        keptZeros = low == 0.0f ? keptZeros + 1 : 0;
        keptWaiting = keptZeros >= warmUpSteps;
    }
}

ReferenceEngine::Bridge ReferenceEngine::bridgeLayer (float body, float duck, float maxHz) noexcept
{
    if (! (bridgeMix > 0.0f))
        return { 0.0f, 0.0f };
    const auto& p = bridgePhase;

    // Between the last two kept samples, one kept sample late; the direction of the pair is the
    // phase, its size the low band's height.
    const double along = static_cast<double> (sinceKept) * (1.0 / static_cast<double> (keptEvery));
    const auto quadratureNow = static_cast<float> (p.quadrature0 + (p.quadrature1 - p.quadrature0) * along);
    const auto inPhaseNow = static_cast<float> (p.inPhase0 + (p.inPhase1 - p.inPhase0) * along);
    const float size = std::sqrt (inPhaseNow * inPhaseNow + quadratureNow * quadratureNow);
    const float s = size > 0.0f ? quadratureNow / size : 0.0f;
    const float twoC = size > 0.0f ? 2.0f * (inPhaseNow / size) : 0.0f;

    // Weights for the pitch the phase turns at, looked at every 32 samples.
    if (bridgeCountdown-- <= 0)
    {
        bridgeCountdown = weightsPeriod - 1;
        const auto hz = static_cast<float> (p.turn() * (sampleRate / static_cast<double> (keptEvery)) / twoPi);
        if (std::abs (hz - bridgeWeightsHz) > bridgePitchMoved * bridgeWeightsHz || focusHz != bridgeWeightsFocus)
        {
            bridgeWeightsHz = hz;
            bridgeWeightsFocus = focusHz;
            kelv::TonalLayers::harmonicWeights (hz, focusHz, maxHz, bridgeWeights);
        }
    }

    return { harmonicSum (s, twoC, bridgeWeights), std::min (body, size) * bridgeMix * duck };
}

float ReferenceEngine::saturate (float low, float driveGain, float bias) noexcept
{
    // Subtracting tanh (bias) keeps silence silent at any colour; the high-pass keeps only the
    // overtones above the crossover, the low-pass softens the top.
    const float driven = tanhOf (low * driveGain + bias) - tanhOf (bias);
    return shapeLp.process (shapeHp2.process (shapeHp1.process (driven)));
}

//==============================================================================
bool ReferenceEngine::stateFinite() const noexcept
{
    bool finite = std::isfinite (phase) && std::isfinite (targetNote) && std::isfinite (currentNote)
                  && std::isfinite (gate) && std::isfinite (kickEnv) && std::isfinite (kickSmoothed)
                  && std::isfinite (octaveMix) && std::isfinite (octaveMixA) && std::isfinite (focusHz)
                  && std::isfinite (bodyEnv.value) && std::isfinite (kickFast.value) && std::isfinite (kickSlow.value)
                  && std::isfinite (bridgeMix) && std::isfinite (bridgePhase.inPhase1) && std::isfinite (bridgePhase.quadrature1)
                  && allFinite (smoothA, numSlots) && allFinite (smoothed, numSlots);

    for (const auto* section : { &xoverLp1, &xoverLp2, &shapeHp1, &shapeHp2, &shapeLp, &phoneL1, &phoneL2, &phoneR1, &phoneR2 })
        finite = finite && sectionFinite (*section);

    return finite;
}

void ReferenceEngine::publishFeed (const Params& p, bool sidechain) noexcept
{
    // Without a sidechain, or below the level at which it is heard, the peak falls to zero (below
    // that level it could only be replaced by a louder sample before it mattered again).
    const bool sidechainHeard = sidechain && scPeak > sidechainHeardLevel;
    if (! sidechainHeard)
        scPeak = 0.0f;
    feed.sidechainActive.store (sidechainHeard ? 1 : 0);
    feed.bodyLevel.store (bodyEnv.value);
    feed.gateLevel.store (gate);
    feed.bridgeLevel.store (bridgeMix);
    feed.duckDepth.store (sidechainHeard ? kickSmoothed * p.duck : 0.0f);

    const float built = noteToHz (currentNote);
    feed.builtHz.store (octaveDown ? built * 0.5f : built);

    feed.subLevel.store (p.sub * subLevel);
    const float harmLevel = p.harm * harmonicLevel;
    feed.harmonicLevels[0].store (weights[0] * harmLevel);
    for (int k = 2; k <= highestHarmonic; ++k)
        feed.harmonicLevels[k].store (weights[k] * harmLevel);
}

} // namespace kelvtest
