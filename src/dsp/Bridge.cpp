// The bridge over note changes: the kept low band, its phase, and the harmonics on it.
#include "Bridge.h"
#include "Compare.h"
#include "Kernels.h"
#include "TonalLayers.h"

#include <cassert>
#include <iterator>

namespace kelv
{

using namespace tuning;

void Bridge::Quadrature::prepare (double rate) noexcept
{
    for (int s = 0; s < 8; ++s)
    {
        const double hz = s < 4 ? bridgeInPhaseBreaksHz[s] : bridgeQuadratureBreaksHz[s - 4];
        const double t = std::tan (3.141592653589793 * std::min (hz, 0.49 * rate) / rate);
        coef[s] = (t - 1.0) / (t + 1.0);
    }
}

void Bridge::Quadrature::setCrossover (double rate, double crossoverHz) noexcept
{
    smooth.lowpass (rate, crossoverHz, sectionQ);
}

void Bridge::Quadrature::reset() noexcept
{
    smooth.reset();
    for (int s = 0; s < 8; ++s)
        x1[s] = y1[s] = 0.0;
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
    recent.assign (static_cast<std::size_t> (voiceCheck.historyNeeded()), 0.0f);
    const auto lookBack = static_cast<std::int32_t> (std::lround (clarityLookBackSeconds * keptRate));
    std::size_t size = 1024;
    while (size < static_cast<std::size_t> (std::max ({ warmUpSteps, voiceCheck.historyNeeded(), lookBack + 1 })))
        size *= 2;
    history.assign (size, 0.0f);
    historyMask = static_cast<std::int32_t> (size - 1);

    reset();
}

void Bridge::setCrossover (double fs, double crossoverHz) noexcept
{
    phase.quadrature.setCrossover (fs / keptEvery (fs), crossoverHz);
}

void Bridge::reset() noexcept
{
    std::fill (history.begin(), history.end(), 0.0f);
    grid = {};
    open = false;
    mix = 0.0f;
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
    clarity = clarityAim = 1.0f;
    pitchPeriod = newPeriod = clearLevel = 0.0f;
    clarityCountdown = blurs = sinceClear = clearRun = 0;
    clarityInterval = clarityEvery;
    wasClear = blurring = false;
}

void Bridge::hold (const HoldInput& in, float* heldOut, float* clarities) noexcept
{
    // The samples that remember kept, in turn; the history's end after each.
    Held h = held();
    int k = 0;
    for (int j = 0; j < in.count; ++j)
    {
        const bool kept = k < numKept && keptAt[k] == j;
        k += kept ? 1 : 0;
        heldOut[j] = holdStep (h, in, j, kept, (chunkGrid.end + k) & historyMask, false, clarities);
    }
    store (h);
}

void Bridge::askAboutClarity (Held& h, std::int32_t end, float hz, std::int32_t elapsed) noexcept
{
    copyRecent (end);
    const auto n = static_cast<int> (recent.size());

    // The best period near the layers' note; where the low band hardly repeats there, the best
    // one anywhere, found coarsely and climbed to.
    clarityCheck.forget();
    clarityCheck.check (recent.data(), n, keptRate / static_cast<double> (hz));
    double height = clarityCheck.height(), period = clarityCheck.period();
    if (height < clarityLow)
    {
        const double coarse = clarityCheck.clearestPeriod (recent.data(), n);
        clarityCheck.forget();
        if (coarse > 0.0)
        {
            clarityCheck.check (recent.data(), n, coarse);
            if (clarityCheck.height() > height)
            {
                height = clarityCheck.height();
                period = clarityCheck.period();
            }
        }
    }
    const int window = std::min (n, clarityCheck.windowFor (period));
    const auto level = static_cast<float> (levelOf (end, window));

    const bool clearNow = height >= clarityHigh;
    const auto p = static_cast<float> (period);
    const auto near = [p] (float other) { return std::abs (p - other) <= clarityPitchRange * other; };
    const bool newPitch = clearNow && ! near (h.pitchPeriod);
    if (newPitch && (equal (h.pitchPeriod, 0.0f) || near (h.newPeriod)))
    {
        // One voice on a new pitch, twice in a row (a kick's tail can pull one answer aside):
        // a new note, played or legato.
        h.pitchPeriod = p;
        h.blurs = 0;
        h.blurring = false;
        h.clarity = 1.0f;
    }
    h.newPeriod = newPitch ? p : 0.0f;
    h.clearRun = clearNow ? std::min (h.clearRun + 1, 2) : 0;

    if (h.blurring)
    {
        // Clear again on its pitch after a blur, twice in a row: a kick or a pad over the note
        // leaves it going on underneath, in phase with what it was before the blur, and the blur
        // counts; a note struck again starts afresh, and does not.
        h.sinceClear = std::min (h.sinceClear + elapsed, historyMask);
        if (h.clearRun >= 2 && ! newPitch)
        {
            if (continuesFrom (end, period, window, h.sinceClear))
                h.blurs = std::min (h.blurs + 1, clarityBlurs);
            h.blurring = false;
        }
    }
    else if (height < clarityLow && h.wasClear && level * clarityGapReach > h.clearLevel)
    {
        // A blur starts: the low band no longer repeats, at about the level it had (far under
        // it, it is a gap before the next note).
        h.blurring = true;
    }

    if (! h.blurring)
    {
        if (clearNow)
        {
            h.clearLevel = level;
            h.sinceClear = 0;
        }
        else
        {
            h.sinceClear = std::min (h.sinceClear + elapsed, historyMask);
        }
    }
    if (clearNow || height < clarityLow)
        h.wasClear = clearNow;
    h.clarityAim = h.blurs < clarityBlurs ? 1.0f : static_cast<float> (std::clamp ((height - clarityLow) / (clarityHigh - clarityLow), 0.0, 1.0));
}

double Bridge::levelOf (std::int32_t end, int window) const noexcept
{
    double energy = 0.0;
    for (std::int32_t i = end - window; i < end; ++i)
    {
        const auto x = static_cast<double> (history[static_cast<std::size_t> (i & historyMask)]);
        energy += x * x;
    }
    return std::sqrt (energy / std::max (window, 1));
}

bool Bridge::continuesFrom (std::int32_t end, double period, int window, std::int32_t since) const noexcept
{
    // The latest window against the window a whole number of periods before, where the low band
    // was last clear (since samples or more before; the first two whole numbers there), each
    // within clarityPhaseDrift of a period: the pitch may bend a little under a kick.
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
            for (std::int32_t i = end - window; i < end; ++i)
            {
                const auto a = static_cast<double> (history[static_cast<std::size_t> (i & historyMask)]);
                const auto b = static_cast<double> (history[static_cast<std::size_t> ((i - l) & historyMask)]);
                cross += a * b;
                squares += a * a + b * b;
            }
            if (squares > 0.0)
                best = std::max (best, 2.0 * cross / squares);
        }
    }
    return best >= clarityContinues;
}

bool Bridge::heldVoiceAt (std::int32_t end, float hz) noexcept
{
    copyRecent (end);
    const double period = keptRate / static_cast<double> (hz);
    return heldCheck.check (recent.data(), static_cast<int> (recent.size()), period, heldVoiceHeight)
           && std::abs (heldCheck.period() - period) <= heldPitchRange * period;
}

bool Bridge::render (const Input& in, const Output& out) noexcept
{
    const float *const low = in.low, *const body = in.body, *const gate = in.gate, *const duck = in.duck;
    const int count = in.count, hopAt = in.hopAt;
    const bool opensAtHop = in.opensAtHop;
    float *const mixes = out.mix, *const harmonicLevel = out.harmonicLevel, *const level = out.level, *const harmonics = out.harmonics;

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
    // aims a little beyond 0 and 1 and stops there, so that it rests at exactly either. The
    // in-phase and quadrature parts go into sines and twoCos for now.
    float sines[chunkLength], twoCos[chunkLength];
    float m = mix;
    bool isOpen = open, fresh = false;
    int standsIn = 0;
    Grid g = chunkGrid;
    numStretches = 1;
    std::copy (std::begin (weights), std::end (weights), stretchWeights[0]);
    const double perKept = 1.0 / static_cast<double> (keptEveryN);
    Held h = held();
    for (int j = 0; j < count; ++j)
    {
        const bool keptNow = walk (g, low[j]);

        if (j == hopAt)
        {
            if (opensAtHop && ! isOpen)
                fresh = true; // a new opening asks at once, about nothing it heard before
            isOpen = opensAtHop;
        }

        if (! isOpen && ! (m > 0.0f))
        {
            in.held[j] = holdStep (h, in.hold, j, keptNow, g.end, false, in.clarity);
            running = false;
            mixes[j] = m;
            sines[j] = twoCos[j] = 0.0f;
            continue;
        }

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

        // Over in 4 ms; back in 35 ms where the layers take over, and aside in 10 ms where the
        // low band stops being one voice. Where it sounds, the low band is one voice: a new
        // note, no kick, and the layers' envelope follows it.
        const bool sounds = isOpen && oneVoice;
        in.held[j] = holdStep (h, in.hold, j, keptNow, g.end, sounds, in.clarity);
        const float aim = sounds ? 1.0f + bridgeReach : -bridgeReach;
        m = std::clamp (m + (aim - m) * (sounds ? overCoef : isOpen ? asideCoef : backCoef), 0.0f, 1.0f);
        mixes[j] = m;
        if (! (m > 0.0f))
        {
            sines[j] = twoCos[j] = 0.0f;
            continue;
        }
        standsIn = 1;

        // Between the last two kept samples, one kept sample late.
        const double along = static_cast<double> (g.since) * perKept;
        sines[j] = static_cast<float> (phase.quadrature0 + (phase.quadrature1 - phase.quadrature0) * along);
        twoCos[j] = static_cast<float> (phase.inPhase0 + (phase.inPhase1 - phase.inPhase0) * along);

        if (weightsCountdown-- <= 0)
        {
            weightsCountdown = weightsPeriod - 1;
            refreshWeights (in.focusHz, j);
        }
    }
    mix = m;
    open = isOpen;
    store (h);
    if (standsIn == 0)
        return false;

    // The harmonic layer gives way where the bridge stands in.
    for (int j = 0; j < count; ++j)
        harmonicLevel[j] = in.held[j] * (gate[j] * (1.0f - mixes[j])) * duck[j];

    // The pair's direction is the phase, its size the low band's height.
    for (int j = 0; j < count; ++j)
    {
        const float quadrature = sines[j], inPhase = twoCos[j];
        const float size = std::sqrt (inPhase * inPhase + quadrature * quadrature);
        const bool sized = size > 0.0f;
        sines[j] = sized ? quadrature / size : 0.0f;
        twoCos[j] = sized ? 2.0f * (inPhase / size) : 0.0f;
        level[j] = std::min (body[j], size) * mixes[j] * duck[j];
    }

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
    for (std::int32_t i = end - warmUpSteps; i < end; ++i)
        phase.step (history[static_cast<std::size_t> (i & historyMask)], phaseCoef);
}

void Bridge::copyRecent (std::int32_t end) noexcept
{
    const auto n = static_cast<std::int32_t> (recent.size());
    for (std::int32_t i = 0; i < n; ++i)
        recent[static_cast<std::size_t> (i)] = history[static_cast<std::size_t> ((end - n + i) & historyMask)];
}

bool Bridge::askVoiceCheck (std::int32_t end, bool fresh) noexcept
{
    copyRecent (end);
    const double turn = phase.turn();
    if (! (turn > 0.0))
        return false;
    const auto n = static_cast<int> (recent.size());
    return fresh ? voiceCheck.start (recent.data(), n, twoPi / turn) : voiceCheck.check (recent.data(), n, twoPi / turn);
}

bool Bridge::oneVoiceAt (const float* low, int j, float hz) noexcept
{
    // The history's end at sample j: the chunk's grid gone through again up to it.
    Grid g = chunkGrid;
    for (int i = 0; i <= j; ++i)
        walk (g, low[i]);
    copyRecent (g.end);
    const bool one = hz > 0.0f && openingCheck.start (recent.data(), static_cast<int> (recent.size()), keptRate / static_cast<double> (hz));
    if (one)
        noteAt = j; // the layers open on one voice at their note: its level from here
    return one;
}

void Bridge::refreshWeights (float focusHz, int j) noexcept
{
    const auto hz = static_cast<float> (phase.turn() * keptRate / twoPi);
    if (! (std::abs (hz - weightsHz) > bridgePitchMoved * weightsHz) && same (focusHz, weightsFocus))
        return;

    weightsHz = hz;
    weightsFocus = focusHz;
    TonalLayers::harmonicWeights (hz, focusHz, maxHz, weights);
    if (j > 0)
    {
        assert (numStretches < maxStretches);
        stretchStart[numStretches++] = j;
    }
    std::copy (std::begin (weights), std::end (weights), stretchWeights[numStretches - 1]);
}

double Bridge::nonFiniteMarks() const noexcept
{
    const auto m = static_cast<double> (mix);
    const auto h = static_cast<double> (heldBody), c = static_cast<double> (ceiling), g = static_cast<double> (clarity);
    return (m - m) + (phase.inPhase1 - phase.inPhase1) + (phase.quadrature1 - phase.quadrature1) + (h - h) + (c - c) + (g - g);
}

} // namespace kelv
