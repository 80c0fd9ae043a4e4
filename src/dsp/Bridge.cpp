// The bridge over note changes: the kept low band, its phase, and the harmonics on it.
#include "Bridge.h"
#include "Compare.h"
#include "Kernels.h"
#include "TonalLayers.h"

#include <cassert>
#include <cstring>
#include <iterator>
#include <type_traits>

namespace kelv
{

using namespace tuning;

namespace
{
    /** What directionAndHeight reads: the pair (quadrature and in-phase parts), the low band's
        envelope, the bridge's mix and the duck gain. */
    struct Pair
    {
        const float *quadrature, *inPhase, *body, *mix, *duck;
    };

    /** The pair's direction is the phase (its sine, and twice its cosine, for the harmonic sum),
        its size the low band's height (at most body, x mix x duck). Each output apart from every
        input, so that the loop runs several samples to a vector. */
    void directionAndHeight (const Pair& in, float* __restrict sines, float* __restrict twoCos, float* __restrict level,
                             int count) noexcept
    {
        const float* __restrict const quadrature = in.quadrature;
        const float* __restrict const inPhase = in.inPhase;
        const float* __restrict const body = in.body;
        const float* __restrict const mix = in.mix;
        const float* __restrict const duck = in.duck;
        for (int j = 0; j < count; ++j)
        {
            const float q = quadrature[j], i = inPhase[j];
            const float size = std::sqrt (i * i + q * q);
            const bool sized = size > 0.0f;
            const float divisor = sized ? size : 1.0f;
            sines[j] = sized ? q / divisor : 0.0f;
            twoCos[j] = sized ? 2.0f * (i / divisor) : 0.0f;
            level[j] = std::min (body[j], size) * mix[j] * duck[j];
        }
    }
} // namespace

void Bridge::Quadrature::prepare (double rate) noexcept
{
    for (int s = 0; s < 4; ++s)
        for (int lane = 0; lane < 2; ++lane)
        {
            const double hz = lane == 0 ? bridgeInPhaseBreaksHz[s] : bridgeQuadratureBreaksHz[s];
            const double t = std::tan (3.141592653589793 * std::min (hz, 0.49 * rate) / rate);
            coef[s][lane] = (t - 1.0) / (t + 1.0);
        }
}

void Bridge::Quadrature::setCrossover (double rate, double crossoverHz) noexcept
{
    smooth.lowpass (rate, crossoverHz, sectionQ);
}

void Bridge::Quadrature::reset() noexcept
{
    smooth.reset();
    for (int s = 0; s < 4; ++s)
        x1[s] = y1[s] = Lanes {};
}

//==============================================================================
void Bridge::prepare (double fs)
{
    sampleRate = fs;
    keptEveryN = keptEvery (fs);
    keptRate = fs / keptEveryN;
    maxHz = std::min (maxHzRatio * static_cast<float> (fs), tuning::maxHz);
    phase.quadrature.prepare (keptRate);
    phaseCoef = 1.0 - std::exp (-1.0 / (bridgePitchSeconds * keptRate));
    overCoef = static_cast<float> (1.0 - std::exp (-1.0 / (bridgeOverSeconds * fs)));
    backCoef = static_cast<float> (1.0 - std::exp (-1.0 / (bridgeBackSeconds * fs)));
    asideCoef = static_cast<float> (1.0 - std::exp (-1.0 / (bridgeAsideSeconds * fs)));

    heldCoef = static_cast<float> (1.0 - std::exp (-1.0 / (heldSeconds * keptRate)));
    heldDecay = static_cast<float> (std::exp (-1.0 / (heldDecaySeconds * keptRate)));
    clarityFall = static_cast<float> (1.0 - std::exp (-1.0 / (clarityFallSeconds * keptRate)));
    clarityRise = static_cast<float> (1.0 - std::exp (-1.0 / (clarityRiseSeconds * keptRate)));
    clarityEvery = std::max<std::int32_t> (1, static_cast<std::int32_t> (std::lround (clarityCheckSeconds * keptRate)));
    clarityCheck.prepare (keptRate);
    warmUpSteps = static_cast<std::int32_t> (std::lround (bridgeWarmUpSeconds * keptRate));
    voiceCheck.prepare (keptRate);
    openingCheck.prepare (keptRate);
    heldCheck.prepare (keptRate);
    checkEvery = std::max<std::int32_t> (1, static_cast<std::int32_t> (std::lround (bridgeCheckSeconds * keptRate)));
    recentCount = voiceCheck.historyNeeded();
    const auto lookBack = static_cast<std::int32_t> (std::lround (clarityLookBackSeconds * keptRate));
    std::size_t size = 1024;
    while (size < static_cast<std::size_t> (std::max ({ warmUpSteps, voiceCheck.historyNeeded(), lookBack + 1 })))
        size *= 2;
    history.assign (2 * size, 0.0f); // the ring and its mirror, so that any stretch of it lies in order
    historyMask = static_cast<std::int32_t> (size - 1);

    reset();
}

void Bridge::setCrossover (double fs, double crossoverHz) noexcept
{
    // Works out the kept rate from fs itself, so it does not rely on prepare having set keptRate.
    phase.quadrature.setCrossover (fs / keptEvery (fs), crossoverHz);
}

void Bridge::reset() noexcept
{
    std::fill (history.begin(), history.end(), 0.0f);
    grid = {};
    open = false;
    mix = 0.0f;
    mixCurve = {};
    phase.reset();
    running = false;
    std::fill (std::begin (weights), std::end (weights), 0.0f);
    weightsHz = weightsFocus = 0.0f;
    weightsCountdown = 0;
    oneVoice = false;
    checkCountdown = 0;
    voiceCheck.forget();
    openingCheck.forget();
    heldCheck.forget();
    heldCountdown = 0;
    heldBody = ceiling = 0.0f;
    clarityCheck.forget();
    clarity = {};
    clarity.interval = clarityEvery;
}

bool Bridge::steadyChunk (const HoldInput& in) noexcept
{
    // Four samples at a time.
    using Ints = std::int32_t __attribute__ ((vector_size (16)));
    Ints unsteady {};
    int j = 0;
    for (; j + 4 <= in.count; j += 4)
    {
        kernels::Float4 body, gate;
        std::memcpy (&body, in.body + j, sizeof (body));
        std::memcpy (&gate, in.gate + j, sizeof (gate));
        unsteady |= (body < voicedBodyLevel) | (gate < silentGate);
    }
    bool steady = (unsteady[0] | unsteady[1] | unsteady[2] | unsteady[3]) == 0;
    for (; j < in.count; ++j)
        steady = steady && ! (in.body[j] < voicedBodyLevel) && ! (in.gate[j] < silentGate);
    return steady;
}

void Bridge::hold (const HoldInput& in, float* heldOut, float* clarities) noexcept
{
    // The samples that remember kept (the history's end after each) and the one where control
    // heard the layers' note, one by one; the samples between them together.
    const bool steady = steadyChunk (in);
    Held h = held();
    for (int i = 0, k = 0; i < in.count;)
    {
        const int nextKept = k < numKept ? keptAt[k] : in.count;
        const int next = noteAt >= i && noteAt < nextKept ? noteAt : nextKept;
        holdBetween (h, in, i, next, false, steady, heldOut, clarities);
        if (next == in.count)
            break;
        const bool kept = next == nextKept;
        k += kept ? 1 : 0;
        heldOut[next] = holdStep (h, in, next, kept, (chunkGrid.end + k) & historyMask, false, clarities);
        i = next + 1;
    }
    store (h);
}

float Bridge::clarityAt (const HoldInput& in, int j, std::int32_t end, bool atNote) noexcept
{
    // The questions: every clarityEvery kept samples, twice as far apart while the low band is
    // clear on a pitch that has not blurred.
    Clarity& c = clarity;
    const bool ask = c.countdown-- <= 0;
    std::int32_t elapsed = 0;
    if (ask)
    {
        elapsed = c.interval;
        c.interval = c.blurs == 0 && ! c.blurring && c.wasClear ? 2 * clarityEvery : clarityEvery;
        c.countdown = c.interval - 1;
    }
    if (in.body[j] < voicedBodyLevel)
    {
        c.restart();
        return 1.0f;
    }
    if (ask)
        askAboutClarity (end, in.fundamental[j], elapsed);
    return stepClarity (atNote);
}

void Bridge::askAboutClarity (std::int32_t end, float hz, std::int32_t elapsed) noexcept
{
    Clarity& c = clarity;
    const float* const x = recent (end);
    const int n = recentCount;

    // The best period near the layers' note; where the low band hardly repeats there, the best
    // one anywhere, found coarsely and climbed to. The energy of the window at the period found,
    // as the check that found it measured it.
    clarityCheck.forget();
    clarityCheck.check (x, n, keptRate / static_cast<double> (hz));
    double height = clarityCheck.height(), period = clarityCheck.period();
    double energy = clarityCheck.windowEnergy (x, n);
    if (height < clarityLow)
    {
        const double coarse = clarityCheck.clearestPeriod (x, n);
        clarityCheck.forget();
        if (coarse > 0.0)
        {
            clarityCheck.check (x, n, coarse);
            if (clarityCheck.height() > height)
            {
                height = clarityCheck.height();
                period = clarityCheck.period();
                energy = clarityCheck.windowEnergy (x, n);
            }
        }
    }
    const int window = std::min (n, clarityCheck.windowFor (period));
    const auto level = static_cast<float> (std::sqrt (energy / std::max (window, 1)));

    const bool clearNow = height >= clarityHigh;
    const auto p = static_cast<float> (period);
    const auto near = [p] (float other) { return std::abs (p - other) <= clarityPitchRange * other; };
    const bool newPitch = clearNow && ! near (c.pitchPeriod);
    if (newPitch && (equal (c.pitchPeriod, 0.0f) || near (c.newPeriod)))
    {
        // One voice on a new pitch, twice in a row (a kick's tail can pull one answer aside):
        // a new note, played or legato.
        c.pitchPeriod = p;
        c.blurs = 0;
        c.blurring = false;
        c.gain = 1.0f;
    }
    c.newPeriod = newPitch ? p : 0.0f;
    c.clearRun = clearNow ? std::min (c.clearRun + 1, 2) : 0;

    if (c.blurring)
    {
        // Clear again on its pitch after a blur, twice in a row: a kick or a pad over the note
        // leaves it going on underneath, in phase with what it was before the blur, and the blur
        // counts; a note struck again starts afresh, and does not.
        c.sinceClear = std::min (c.sinceClear + elapsed, historyMask);
        if (c.clearRun >= 2 && ! newPitch)
        {
            if (continuesFrom (end, period, window, c.sinceClear))
                c.blurs = std::min (c.blurs + 1, clarityBlurs);
            c.blurring = false;
        }
    }
    else if (height < clarityLow && c.wasClear && level * clarityGapReach > c.clearLevel)
    {
        // A blur starts: the low band no longer repeats, at about the level it had (far under
        // it, it is a gap before the next note).
        c.blurring = true;
    }

    if (! c.blurring)
    {
        if (clearNow)
        {
            c.clearLevel = level;
            c.sinceClear = 0;
        }
        else
        {
            c.sinceClear = std::min (c.sinceClear + elapsed, historyMask);
        }
    }
    if (clearNow || height < clarityLow)
        c.wasClear = clearNow;
    c.aim = c.blurs < clarityBlurs ? 1.0f : static_cast<float> (std::clamp ((height - clarityLow) / (clarityHigh - clarityLow), 0.0, 1.0));
}

bool Bridge::continuesFrom (std::int32_t end, double period, int window, std::int32_t since) const noexcept
{
    // The latest window against the window a whole number of periods before, where the low band
    // was last clear (since samples or more before; the first two whole numbers there), each
    // within clarityPhaseDrift of a period: the pitch may bend a little under a kick.
    const auto reach = static_cast<std::int32_t> (std::lround (clarityLookBackSeconds * keptRate));
    const int first = std::max (1, static_cast<int> (std::ceil (static_cast<double> (since) / period)));
    const float* const x = latest (end);
    const auto continues = [] (double cross, double squares) { return squares > 0.0 && 2.0 * cross / squares >= clarityContinues; };
    const int lags = wideLanes ? 8 : 4;
    const int windows[8] { window, window, window, window, window, window, window, window };
    for (int k = first; k <= first + 1; ++k)
    {
        // The lags whose window lies within reach, several at a time, the last few one by one.
        const auto lag = static_cast<std::int32_t> (std::lround (k * period));
        const auto drift = static_cast<std::int32_t> (std::lround (clarityPhaseDrift * period));
        const std::int32_t last = std::min (lag + drift, reach - window);
        std::int32_t l = lag - drift;
        for (; l + lags - 1 <= last; l += lags)
        {
            kernels::RepeatSums sums;
            kernels::repeatSums (x, l, lags, windows, sums, wideLanes);
            for (int i = 0; i < lags; ++i)
                if (continues (sums.cross[i], sums.squares[i]))
                    return true;
        }
        for (; l <= last; ++l)
        {
            double cross = 0.0, squares = 0.0;
            for (int n = -window; n < 0; ++n)
            {
                const auto a = static_cast<double> (x[n]), b = static_cast<double> (x[n - l]);
                cross += a * b;
                squares += a * a + b * b;
            }
            if (continues (cross, squares))
                return true;
        }
    }
    return false;
}

bool Bridge::heldVoiceAt (std::int32_t end, float hz) noexcept
{
    const double period = keptRate / static_cast<double> (hz);
    return heldCheck.check (recent (end), recentCount, period, heldVoiceHeight)
           && std::abs (heldCheck.period() - period) <= heldPitchRange * period;
}

bool Bridge::render (const Input& in, const Output& out) noexcept
{
    const float *const low = in.low, *const body = in.body, *const gate = in.gate, *const duck = in.duck;
    const int count = in.count, hopAt = in.hopAt;
    const bool opensAtHop = in.opensAtHop;
    float *const mixes = out.mix, *const harmonicLevel = out.harmonicLevel, *const level = out.level, *const harmonics = out.harmonics;
    if (in.wide != wideLanes)
    {
        wideLanes = in.wide;
        for (VoiceCheck* v : { &voiceCheck, &openingCheck, &heldCheck, &clarityCheck })
            v->useWideLanes (wideLanes);
    }

    // Closed and at rest at 0, the mix stays there: nothing to do but hold the layers' envelope.
    if (! open && ! (mix > 0.0f) && ! (hopAt >= 0 && opensAtHop))
    {
        running = false;
        hold (in.hold, in.held, in.clarity);
        return false;
    }

    // Sample by sample: the history's grid gone through again from where it stood before the
    // chunk; the phase, while the bridge is open or its mix above 0; the voice check, while it is
    // open; and the mix, which follows the hop's decision where the low band is one voice. It
    // aims a little beyond 0 and 1 and stops there, so that it rests at exactly either.
    float quadratures[chunkLength], inPhases[chunkLength];
    float m = mix;
    bool isOpen = open, fresh = false;
    int standsIn = 0;
    Grid g = chunkGrid;
    numStretches = 1;
    std::copy (std::begin (weights), std::end (weights), stretchWeights[0]);
    const double perKept = 1.0 / static_cast<double> (keptEveryN);
    Held h = held();
    const bool steady = steadyChunk (in.hold);
    for (int j = 0, k = 0; j < count;)
    {
        // Sample j: the chunk's first, a kept one, the hop's, or the one where control heard the
        // layers' note. Anything may change here.
        const bool keptNow = walk (g, low[j]);
        k += keptNow ? 1 : 0;

        if (j == hopAt)
        {
            if (opensAtHop && ! isOpen)
                fresh = true; // a new opening asks at once, about nothing it heard before
            isOpen = opensAtHop;
        }

        bool sounds = false;
        if (isOpen || m > 0.0f)
        {
            if (! running)
            {
                warmUp (g.end);
                running = true;
                weightsCountdown = 0;
                fresh = true;
            }
            else if (keptNow)
            {
                phase.step (low[j], phaseCoef);
            }

            if (isOpen && (fresh || (keptNow && checkCountdown-- <= 0)))
            {
                checkCountdown = checkEvery - 1;
                oneVoice = askVoiceCheck (g.end, fresh);
                fresh = false;
            }

            // Where it sounds, the low band is one voice: a new note, no kick, and the layers'
            // envelope follows it.
            sounds = isOpen && oneVoice;
        }
        in.held[j] = holdStep (h, in.hold, j, keptNow, g.end, sounds, in.clarity);

        // The samples after it up to the next such one: nothing kept, asked or heard there, the
        // phase and the voice check's answer as they stand.
        int to = k < numKept ? keptAt[k] : count;
        if (hopAt > j)
            to = std::min (to, hopAt);
        if (noteAt > j)
            to = std::min (to, noteAt);
        holdBetween (h, in.hold, j + 1, to, sounds, steady, in.held, in.clarity);

        // Over in 4 ms; back in 35 ms where the layers take over, and aside in 10 ms where the
        // low band stops being one voice.
        if (isOpen || m > 0.0f)
            mixCurve.head (sounds ? MixCurve::over : isOpen ? MixCurve::aside : MixCurve::back, m,
                           sounds ? 1.0f + bridgeReach : -bridgeReach, sounds ? overCoef : isOpen ? asideCoef : backCoef);
        const double quadrature0 = phase.quadrature0, quadratureStep = phase.quadrature1 - phase.quadrature0;
        const double inPhase0 = phase.inPhase0, inPhaseStep = phase.inPhase1 - phase.inPhase0;
        for (int i = j; i < to; ++i)
        {
            if (i > j)
            {
                [[maybe_unused]] const bool kept = walk (g, low[i]);
                assert (! kept);
            }
            if (! isOpen && ! (m > 0.0f))
            {
                running = false;
                mixes[i] = m;
                quadratures[i] = inPhases[i] = 0.0f;
                continue;
            }

            m = mixCurve.step();
            mixes[i] = m;
            if (! (m > 0.0f))
            {
                quadratures[i] = inPhases[i] = 0.0f;
                continue;
            }
            standsIn = 1;

            // Between the last two kept samples, one kept sample late.
            const double along = static_cast<double> (g.since) * perKept;
            quadratures[i] = static_cast<float> (quadrature0 + quadratureStep * along);
            inPhases[i] = static_cast<float> (inPhase0 + inPhaseStep * along);

            if (weightsCountdown-- <= 0)
            {
                weightsCountdown = weightsPeriod - 1;
                refreshWeights (in.focusHz, i);
            }
        }
        j = to;
    }
    mix = m;
    open = isOpen;
    store (h);
    if (standsIn == 0)
        return false;

    // The harmonic layer gives way where the bridge stands in.
    for (int j = 0; j < count; ++j)
        harmonicLevel[j] = in.held[j] * (gate[j] * (1.0f - mixes[j])) * duck[j];

    float sines[chunkLength], twoCos[chunkLength];
    directionAndHeight ({ quadratures, inPhases, body, mixes, duck }, sines, twoCos, level, count);

    for (int stretch = 0; stretch < numStretches; ++stretch)
    {
        const int start = stretchStart[stretch];
        const int end = stretch + 1 < numStretches ? stretchStart[stretch + 1] : count;
        kernels::harmonicSum (sines + start, twoCos + start, stretchWeights[stretch], harmonics + start, end - start, in.wide);
    }
    return true;
}

void Bridge::warmUp (std::int32_t end) noexcept
{
    phase.reset();
    // The index can be negative when end is less than warmUpSteps; the mask wraps it, so with a
    // mask of 4095 index -1 reads entry 4095.
    for (std::int32_t i = end - warmUpSteps; i < end; ++i)
        phase.step (history[static_cast<std::size_t> (i & historyMask)], phaseCoef);
}

bool Bridge::askVoiceCheck (std::int32_t end, bool fresh) noexcept
{
    const double turn = phase.turn();
    if (! (turn > 0.0))
        return false;
    const float* const x = recent (end);
    return fresh ? voiceCheck.start (x, recentCount, twoPi / turn) : voiceCheck.check (x, recentCount, twoPi / turn);
}

bool Bridge::oneVoiceAt (const float* low, int j, float hz) noexcept
{
    // The history's end at sample j: the chunk's grid gone through again up to it.
    Grid g = chunkGrid;
    for (int i = 0; i <= j; ++i)
        walk (g, low[i]);
    const bool one = hz > 0.0f && openingCheck.start (recent (g.end), recentCount, keptRate / static_cast<double> (hz));
    if (one)
        noteAt = j; // the layers open on one voice at their note: its level from here
    return one;
}

void Bridge::refreshWeights (float focusHz, int j) noexcept
{
    // The turn is in radians per kept sample: pi/10 at a kept rate of 12000 Hz gives 600 Hz.
    const auto hz = static_cast<float> (phase.turn() * keptRate / twoPi);
    // Small pitch movements keep the old weights unless the focus changed. A pitch that is not a
    // number fails the comparison and also keeps them.
    if (! (std::abs (hz - weightsHz) > bridgePitchMoved * weightsHz) && same (focusHz, weightsFocus))
        return;

    weightsHz = hz;
    weightsFocus = focusHz;
    TonalLayers::harmonicWeights (hz, focusHz, maxHz, weights);
    // A change at sample 0 overwrites the weights carried over from the previous chunk; a later
    // one opens a new stretch. Its start is recorded first, so that the copy below lands in the
    // new stretch.
    if (j > 0)
    {
        assert (numStretches < maxStretches);
        stretchStart[numStretches++] = j;
    }
    std::copy (std::begin (weights), std::end (weights), stretchWeights[numStretches - 1]);
}

} // namespace kelv
