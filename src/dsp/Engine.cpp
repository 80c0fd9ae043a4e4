// The engine: lifecycle, parameter repair, and the block through the stages.
#include "Engine.h"
#include "Chunk.h"
#include "Kernels.h"
#include "Notes.h"
#include "Tuning.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace kelv
{

namespace
{
    float finiteClamped (float x, float fallback, float lo, float hi) noexcept
    {
        return std::clamp (std::isfinite (x) ? x : fallback, lo, hi);
    }

    /** Stores a display value unless it is the one stored last (shown). Each value stands on
        its own for its reader, so the store orders nothing else (a release store is a plain
        move on x86-64, where the default order costs a full fence per store). */
    template <typename T>
    void publish (std::atomic<T>& value, T& shown, T now) noexcept
    {
        if (std::memcmp (&shown, &now, sizeof (T)) != 0)
        {
            shown = now;
            value.store (now, std::memory_order_release);
        }
    }

    /** Whether two records hold the very same values, field by field (bit for bit, their
        padding aside). */
    bool sameValues (const Params& a, const Params& b) noexcept
    {
        bool same = true;
        forEachField (a, [&] (const param::Row&, const auto& field) {
            const auto offset = reinterpret_cast<const char*> (&field) - reinterpret_cast<const char*> (&a);
            same = same && std::memcmp (&field, reinterpret_cast<const char*> (&b) + offset, sizeof (field)) == 0;
        });
        return same;
    }

    /** Whether every sample is +0 (digital silence, as a cleared buffer holds it). */
    bool allPositiveZero (const float* x, int count) noexcept
    {
        static constexpr float zeros[chunkLength] {};
        for (int start = 0; start < count; start += chunkLength)
            if (std::memcmp (x + start, zeros, sizeof (float) * static_cast<std::size_t> (std::min (chunkLength, count - start))) != 0)
                return false;
        return true;
    }

    /** With AVX2, the crossover pair and the phone check's pair share one register per section
        (lanes 0 and 1 the front end's, 2 and 3 the phone check's), in fused steps. Steps samples
        1 .. both - 1 of both runs and of the kick detector; returns the sample to go on from. */
    [[gnu::always_inline]] inline int fourLanes (PhoneCheck::Run& phone, FrontEnd::Run& front, KickDetector::Run& kick, int both) noexcept
    {
        using kernels::Double2;
        using kernels::Double4;

        if (both <= 1)
            return 1;

        kernels::StaggeredCascade<Double4> joint;
        kernels::join (front.sections, phone.sections, joint);

        for (int j = 1; j < both; ++j)
        {
            const Double2 a = front.input (j), b = phone.input (j);
            const Double4 in { a[0], a[1], b[0], b[1] };
            Double4 y;
            joint.step<true> (in, y);
            front.take (j - 1, Double2 { y[0], y[1] });
            phone.take (j - 1, Double2 { y[2], y[3] });
            kick.step (j);
        }

        kernels::split (joint, front.sections, phone.sections);
        return both;
    }

    /*  The one place where stages run interleaved: the phone check of the chunk just done (count
        samples, none before the first chunk) beside the front end of the next one (nextCount
        samples, none after the last), the crossover with the anti-alias low-pass and the kick
        detector. The front end needs nothing but the input, and the two filter runs do not wait
        for each other. */
    template <bool wide>
    [[gnu::always_inline]] inline void phoneCheckBesideFrontEnd (PhoneCheck::Run& phone, int count, FrontEnd::Run& front,
                                                                 KickDetector::Run& kick, int nextCount) noexcept
    {
        if (count > 0)
            phone.start<wide>();
        if (nextCount > 0)
        {
            front.start<wide>();
            kick.step (0);
        }

        const int both = std::min (count, nextCount);
        int j = 1;
        if constexpr (wide)
            j = fourLanes (phone, front, kick, both);
        for (; j < both; ++j)
        {
            phone.step<wide> (j);
            front.step<wide> (j);
            kick.step (j);
        }
        for (int i = j; i < nextCount; ++i)
        {
            front.step<wide> (i);
            kick.step (i);
        }
        for (int i = j; i < count; ++i)
            phone.step<wide> (i);

        if (nextCount > 0)
            front.finish<wide> (nextCount);
        if (count > 0)
            phone.finish<wide> (count);
    }
} // namespace

//==============================================================================
void Engine::prepare (double newSampleRate, int /*maxBlockSize*/)
{
    wideLanes = kernels::wideLanesAvailable();

    sampleRate = supportsSampleRate (newSampleRate) ? newSampleRate : 44100.0;
    const double fs = sampleRate;

    frontEnd.prepare (fs);
    kick.prepare (fs);
    smoothers.prepare (fs);
    tracker.prepare (fs);
    control.prepare (fs);
    layers.prepare (fs);
    bridge.prepare (fs);
    saturation.prepare (fs);
    phoneCheck.prepare (fs);

    lastXover = -1.0f; // the crossover is designed at the first block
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
    silenceHolds = false;
    frontEnd.reset();
    kick.reset();
    smoothers.reset();
    tracker.reset();
    control.reset();
    layers.reset();
    bridge.reset();
    saturation.reset();
    phoneCheck.reset();

    feed.subLevel.store (0.0f);
    shown.subLevel = 0.0f;
    levelsShown = {};
    for (int k = 0; k < tuning::numHarmonicSlots; ++k)
    {
        feed.harmonicLevels[k].store (0.0f);
        shown.harmonicLevels[k] = 0.0f;
    }

    feed.pitchValid.store (0);
}

//==============================================================================
Params Engine::sanitise (const Params& p) noexcept
{
    // Each field as its row of the parameter table says: a float that is not finite takes the
    // parameter's default (the value of a default record), then every number is clamped to the
    // engine's range; the two switches are taken as they are.
    Params s = p;
    forEachField (s, [] (const param::Row& row, auto& field) {
        using Field = std::remove_reference_t<decltype (field)>;
        if constexpr (std::is_same_v<Field, float>)
        {
            const float fallback = param::nearestEngine (row, row.defaultValue);
            field = finiteClamped (field, fallback, row.engineMinimum, row.engineMaximum);
        }
        else if constexpr (std::is_same_v<Field, std::int32_t>)
        {
            field = std::clamp (field, static_cast<std::int32_t> (row.engineMinimum), static_cast<std::int32_t> (row.engineMaximum));
        }
    });
    return s;
}

void Engine::updateFilters (const Params& p) noexcept
{
    if (std::abs (p.xover - lastXover) < tuning::redesignStepHz)
        return;

    // New coefficients on running state: a moving crossover glides instead of restarting.
    lastXover = p.xover;
    frontEnd.setCrossover (sampleRate, static_cast<double> (p.xover));
    saturation.setCrossover (sampleRate, static_cast<double> (p.xover));
    bridge.setCrossover (sampleRate, static_cast<double> (p.xover));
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

    const kernels::ScopedFlushDenormals flushDenormals;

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
    // Hosts send the same values block after block: their repair is kept while they stay.
    if (! sanitised.valid || ! sameValues (params, sanitised.from))
    {
        sanitised = { params, sanitise (params), true };
        silenceHolds = false;
    }
    const Params& P = sanitised.values;
    updateFilters (P);
    smoothers.startBlock (P, numSamples);

    if (silentBlock (inL, inR, numSamples, P))
    {
        passOverSilence (scL, scR, outL, outR, numSamples);
        smoothers.endBlock();
    }
    else
    {
        silenceHolds = false;
        runStages<wide> (P, inL, inR, scL, scR, outL, outR, numSamples);
        smoothers.endBlock();
        finishStates (outL, outR, numSamples);
    }

    publishDisplay (P, scL != nullptr);
}

/*  One block through the signal path, stage by stage.

    The block runs in chunks of up to 64 samples. Each stage runs over the whole chunk in a tight
    loop and needs only what the stages before it left, so every sample still sees exactly the
    arithmetic of the plain per-sample order. Filter sections that do not depend on each other
    run side by side in vector lanes, and cascaded ones a sample apart. The next chunk's front
    end needs only the input, so it runs beside this chunk's phone check.
*/
template <bool wide>
[[gnu::always_inline]] inline void Engine::runStages (const Params& P, const float* inL, const float* inR, const float* scL,
                                                       const float* scR, float* outL, float* outR, int numSamples) noexcept
{
    ChunkSignals s;
    const BlockInputs in { inL, inR, scL, scR };
    const bool sidechain = scL != nullptr;
    auto hop = hopContext();
    hop.voice = &bridge;
    hop.low = s.low;

    auto front = frontEnd.startRun (s);
    auto kicks = kick.startRun (sidechain, s.side, s.kickLevel);
    auto phone = phoneCheck.startRun (s);
    Smoothers::Gains gains {};

    for (int start = 0, count = 0;;)
    {
        // Front end of the next chunk: the input repaired and split; the crossover with the low
        // band's envelope and the pitch tracker's anti-alias low-pass; the kick detector. Beside
        // it, the phone check of this chunk, the last stage below.
        const int next = start + count;
        const int nextCount = std::min (chunkLength, numSamples - next);
        if (nextCount > 0)
            FrontEnd::readInputs (in, next, nextCount, s);
        const bool checked = count > 0 && phoneCheck.heard<wide> (phone, gains[Smoothers::Phone], count);
        phoneCheckBesideFrontEnd<wide> (phone, checked ? count : 0, front, kicks, nextCount);
        if (count > 0)
        {
            phoneCheck.remember (s, count);
            if (checked)
                phoneCheck.crossFade (s, gains[Smoothers::Phone], count, { outL + start, outR + start });
            else
                PhoneCheck::passWet (s, count, { outL + start, outR + start });
        }

        if (nextCount <= 0)
            break;
        start = next;
        count = nextCount;

        gains = smoothers.process (count);
        bridge.remember (s.low, count);
        const int hopAt = tracker.feedFiltered (s.aliasFree, count);
        const int restartAt = control.process ({ .body = s.body, .count = count, .hopAt = hopAt }, P, hop,
                                               { .gate = s.gate, .fundamental = s.fundamental, .crossFade = s.crossFade });
        KickDetector::duckGains (sidechain, gains[Smoothers::Duck], count, s);
        layers.advance (s.fundamental, count, restartAt, smoothers.focus(), s.phases);
        // The bridge first: it also holds the envelope that the pitched layers follow.
        const bool bridging = bridge.render ({ .low = s.low, .body = s.body, .gate = s.gate, .duck = s.duck,
                                               .hold = { .low = s.low, .body = s.body, .gate = s.gate, .fundamental = s.fundamental, .count = count },
                                               .held = s.held, .clarity = s.clarity, .count = count, .hopAt = hopAt, .opensAtHop = control.bridgeStandsIn(),
                                               .focusHz = smoothers.focus(), .wide = wide },
                                             { .mix = s.bridgeMix, .harmonicLevel = s.harmonicLevel, .level = s.bridgeLevel,
                                               .harmonics = s.bridgeHarmonics });
        layers.render ({ .phases = s.phases, .body = s.held, .gate = s.gate, .duck = s.duck, .crossFade = s.crossFade,
                         .subLevel = gains[Smoothers::Sub], .count = count, .wide = wide },
                       { .level = s.level, .subPart = s.subPart, .harmonics = s.harmonics });
        saturation.process<wide> (s.low, gains, count, s.overtones);
        output.process (gains,
                        { .dryL = s.dryL, .dryR = s.dryR, .subPart = s.subPart,
                          .harmonicLevel = bridging ? s.harmonicLevel : s.level, .clarity = s.clarity, .harmonics = s.harmonics,
                          .bridgeMix = bridging ? s.bridgeMix : nullptr, .bridgeLevel = s.bridgeLevel,
                          .bridgeHarmonics = s.bridgeHarmonics, .overtones = s.overtones, .duck = s.duck, .count = count },
                        { .wetL = s.wetL, .wetR = s.wetR });
        // (phone check: at the top of the loop)
    }

    frontEnd.endRun (front);
    kick.endRun (kicks);
    phoneCheck.endRun (phone);
}

/*  Digital silence into a silent engine: with the input all +0, the filters at zero, the
    envelopes and the shut gate decayed as far as they go (to zero, or to the tiny value where a
    decay step becomes too small to hold), the smoothers and the note at rest, the weights held
    and the pitch tracker passing over silence (its last window was silent), every stage would
    compute zeros from zeros, sample after sample, and leave its state as it stands. What still
    moves is done here as the stages would do it: the oscillator's phase (which decides nothing
    while the gate is shut, but the layers must come back exactly as the full path would bring
    them) with the countdown of the weights, the hop timing, and the sidechain's detector, which
    may hear a kick while the main input is silent. Zeros are left as +0, as a step of the full
    path leaves them. The display feed is published as after any block. */
bool Engine::silentBlock (const float* inL, const float* inR, int numSamples, const Params& P) noexcept
{
    // Cheapest first: while music plays the tracker does not wait for sound. (Smoothers at rest
    // hold finite values: a step from a non-finite one always moves it.) After a block passed
    // over with the same record and focus, the stages still rest: passing over silence cleared
    // the filters, took the envelope's step to where the next one leaves it, and moved nothing
    // else that is checked here (the phase stays finite, the smoothers at rest on the same
    // targets, the control, bridge and weights untouched).
    const bool stagesRest = (silenceHolds && same (smoothers.focus(), focusOfSilence))
                            || (tracker.waitingForSound && smoothers.resting() && frontEnd.silent() && saturation.silent()
                                && phoneCheck.silent() && control.restsShut (P.subOct)
                                && equal (frontEnd.body() * control.gateLevel(), 0.0f) // the tonal layers' level
                                && bridge.silent() && layers.weightsHold (control.fundamental(), smoothers.focus())
                                && control.nonFiniteMarks() + layers.nonFiniteMarks() == 0.0 && std::isfinite (smoothers.focus()));
    return stagesRest && allPositiveZero (inL, numSamples) && (inR == nullptr || allPositiveZero (inR, numSamples));
}

void Engine::passOverSilence (const float* scL, const float* scR, float* outL, float* outR, int numSamples) noexcept
{
    frontEnd.settleSilent();
    saturation.reset();
    phoneCheck.reset();
    layers.advanceSilently (control.fundamental(), numSamples);
    tracker.passOverSilence (numSamples);

    if (scL != nullptr)
    {
        if (kick.silent() && allPositiveZero (scL, numSamples) && (scR == nullptr || allPositiveZero (scR, numSamples)))
        {
            kick.passOverSilence (numSamples);
        }
        else
        {
            float side[chunkLength], level[chunkLength];
            auto run = kick.startRun (true, side, level);
            for (int start = 0; start < numSamples; start += chunkLength)
            {
                const int count = std::min (chunkLength, numSamples - start);
                FrontEnd::readSidechain (scL, scR, start, count, side);
                for (int j = 0; j < count; ++j)
                    run.step (j);
            }
            kick.endRun (run);
        }
    }

    std::fill (outL, outL + numSamples, 0.0f);
    std::fill (outR, outR + numSamples, 0.0f);
    ++silentBlocksPassed;
    silenceHolds = true;
    focusOfSilence = smoothers.focus();
}

bool Engine::stateIsFinite() const noexcept
{
    // x - x is 0 for every finite x and NaN for infinities and NaN, so the sum is 0 exactly
    // when every value is finite: one test, no branch per value. Summed in pairs, so that the
    // additions do not wait for each other in one long chain.
    const double marks = ((frontEnd.nonFiniteMarks() + kick.nonFiniteMarks()) + (smoothers.nonFiniteMarks() + control.nonFiniteMarks()))
                         + ((layers.nonFiniteMarks() + bridge.nonFiniteMarks()) + (saturation.nonFiniteMarks() + phoneCheck.nonFiniteMarks()));
    return marks == 0.0;
}

void Engine::finishStates (float* outL, float* outR, int numSamples) noexcept
{
    frontEnd.snapTinyStates();
    saturation.snapTinyStates();
    phoneCheck.snapTinyStates();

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
    using namespace tuning;

    const bool sidechainHeard = kick.heard (sidechainGiven);

    publish (feed.sidechainActive, shown.sidechainActive, sidechainHeard ? 1 : 0);
    publish (feed.bodyLevel, shown.bodyLevel, frontEnd.body());
    publish (feed.gateLevel, shown.gateLevel, control.gateLevel());
    publish (feed.bridgeLevel, shown.bridgeLevel, bridge.standingIn());
    publish (feed.duckDepth, shown.duckDepth, sidechainHeard ? kick.duckEnvelope() * P.duck : 0.0f);

    const float built = control.fundamental();
    publish (feed.builtHz, shown.builtHz, control.subOctaveDown() ? built * 0.5f : built);

    publish (feed.subLevel, shown.subLevel, P.sub * subLevel);

    // The harmonics' levels change only with the weights or the harm level.
    if (layers.weightsVersion() == levelsShown.weightsVersion && same (P.harm, levelsShown.harm))
        return;
    levelsShown = { layers.weightsVersion(), P.harm };
    const float harmLevel = P.harm * harmonicLevel;
    publish (feed.harmonicLevels[0], shown.harmonicLevels[0], layers.weight (0) * harmLevel);
    for (int k = 2; k <= highestHarmonic; ++k)
        publish (feed.harmonicLevels[k], shown.harmonicLevels[k], layers.weight (k) * harmLevel);
}

#if KELV_WIDE_LANES
// The same processing compiled for AVX2: the three-operand instructions save many register
// copies. The filter sections take fused steps (biquadStep), which halve the chain from sample to
// sample that bounds them; every other operation rounds as in the narrower path.
__attribute__ ((target ("avx2,fma"))) void Engine::processWide (const float* inL, const float* inR, const float* scL,
                                                            const float* scR, float* outL, float* outR, int numSamples,
                                                            const Params& params) noexcept
{
    processPrepared<true> (inL, inR, scL, scR, outL, outR, numSamples, params);
}
#endif

} // namespace kelv
