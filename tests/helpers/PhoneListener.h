#pragma once

// What a listener on a phone hears of a bass line: the output through a phone's speaker (a
// 320 Hz high-pass) with the rest of a mix under it, asked which note it hears and how the
// level of each note moves from its start to its settled body.

#include "dsp/Biquad.h"
#include "dsp/Notes.h"
#include "helpers/BassSignals.h"
#include "helpers/Signals.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace kelvtest::phone
{

constexpr double speakerHz = 320.0;     ///< what a phone's speaker leaves of the low end
constexpr double mixTopHz = 4000.0;     ///< the rest of the mix: pink noise from speakerHz to here...
constexpr double mixBelowBassDb = 20.0; ///< ... this far under the bass input's RMS
/** As mixBelowBassDb, for a bass line heard alone, with no rest of a mix under it. */
constexpr double noMix = std::numeric_limits<double>::infinity();

/** The frames of a note start this long after its onset (to its end). */
constexpr double heardFromSeconds = 0.06;
/** The start of a note whose level is held against its settled level (the rest of the note). */
constexpr double onsetFromSeconds = 0.03, onsetToSeconds = 0.11;

//==============================================================================
struct Note
{
    std::size_t start, end; ///< samples
    int midi;
};

enum class Shape
{
    sine,      ///< a pure sine
    lowPassSaw ///< a band-limited sawtooth through a 24 dB/octave low-pass at 300 Hz
};

enum class Playing
{
    retriggered, ///< every note starts its oscillator afresh, as a synth bass retriggers at each key
    legato       ///< one oscillator moves from note to note without a break in its phase
};

inline const char* shapeName (Shape s) { return s == Shape::sine ? "sine" : "low-passed saw"; }
inline const char* playingName (Playing p) { return p == Playing::retriggered ? "retriggered" : "legato"; }

struct Line
{
    std::vector<float> input;
    std::vector<Note> notes;
};

/** A line of notes noteSeconds long each, peak amplitude 0.3 before the saw's low-pass. */
inline Line makeLine (const std::vector<int>& midiNotes, Shape shape, Playing playing, double noteSeconds, double sampleRate)
{
    constexpr double amplitude = 0.3;
    Line line;
    const auto perNote = kelvtest::samplesFor (noteSeconds, sampleRate);
    double phase = 0.0; // in periods, for the legato line
    for (std::size_t n = 0; n < midiNotes.size(); ++n)
    {
        line.notes.push_back ({ n * perNote, (n + 1) * perNote, midiNotes[n] });
        const double hz = kelvtest::hzOfNote (midiNotes[n]);
        if (playing == Playing::retriggered)
        {
            kelvtest::appendBassNote (line.input, shape == Shape::sine ? BassShape::sine : BassShape::saw, hz, sampleRate,
                                      perNote, amplitude);
            continue;
        }

        const double dt = hz / sampleRate;
        for (std::size_t i = 0; i < perNote; ++i, phase -= std::floor (phase))
        {
            double y = std::sin (kelvtest::signalTwoPi * phase);
            if (shape == Shape::lowPassSaw)
            {
                // As appendBassNote draws it: a ramp with a polynomial correction at each wrap.
                y = 2.0 * phase - 1.0;
                if (phase < dt)
                {
                    const double x = phase / dt;
                    y -= x + x - x * x - 1.0;
                }
                else if (phase > 1.0 - dt)
                {
                    const double x = (phase - 1.0) / dt;
                    y -= x * x + x + x + 1.0;
                }
            }
            line.input.push_back (static_cast<float> (amplitude * y));
            phase += dt;
        }
    }

    if (shape == Shape::lowPassSaw)
    {
        kelv::Biquad lp1, lp2;
        lp1.lowpass (sampleRate, 300.0, 0.70710678);
        lp2.lowpass (sampleRate, 300.0, 0.70710678);
        for (auto& v : line.input)
            v = lp2.process (lp1.process (v));
    }
    return line;
}

//==============================================================================
/** x through two Butterworth sections at hz, designed by design (Biquad::highpass or lowpass). */
template <typename Design>
std::vector<float> twoSections (const std::vector<float>& x, double hz, double sampleRate, Design design)
{
    kelv::Biquad first, second;
    (first.*design) (sampleRate, hz, 0.70710678);
    (second.*design) (sampleRate, hz, 0.70710678);
    std::vector<float> y (x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        y[i] = second.process (first.process (x[i]));
    return y;
}

/** A fourth-order high-pass at hz. */
inline std::vector<float> highPassed (const std::vector<float>& x, double hz, double sampleRate)
{
    return twoSections (x, hz, sampleRate, &kelv::Biquad::highpass);
}

/** A fourth-order low-pass at hz. */
inline std::vector<float> lowPassed (const std::vector<float>& x, double hz, double sampleRate)
{
    return twoSections (x, hz, sampleRate, &kelv::Biquad::lowpass);
}

/** Pink noise (white noise through Paul Kellet's -3 dB/octave filter) from speakerHz to mixTopHz
    at the given RMS. The white noise comes from the generator's raw words, so that every
    standard library gives the same samples for a seed. */
inline std::vector<float> restOfTheMix (std::size_t numSamples, double rmsLevel, double sampleRate, std::uint32_t seed)
{
    std::mt19937 words (seed);
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    kelv::Biquad lp1, lp2;
    lp1.lowpass (sampleRate, mixTopHz, 0.70710678);
    lp2.lowpass (sampleRate, mixTopHz, 0.70710678);

    std::vector<float> pink (numSamples);
    for (auto& v : pink)
    {
        const double white = static_cast<double> (words()) / 2147483648.0 - 1.0;
        b0 = 0.99886 * b0 + white * 0.0555179;
        b1 = 0.99332 * b1 + white * 0.0750759;
        b2 = 0.96900 * b2 + white * 0.1538520;
        b3 = 0.86650 * b3 + white * 0.3104856;
        b4 = 0.55000 * b4 + white * 0.5329522;
        b5 = -0.7616 * b5 - white * 0.0168980;
        const double y = b0 + b1 + b2 + b3 + b4 + b5 + b6 + white * 0.5362;
        b6 = white * 0.115926;
        v = lp2.process (lp1.process (static_cast<float> (y)));
    }

    auto noise = highPassed (pink, speakerHz, sampleRate);
    const double scale = rmsLevel / std::max (1.0e-12, kelvtest::rms (noise, 0, noise.size()));
    for (auto& v : noise)
        v = static_cast<float> (static_cast<double> (v) * scale);
    return noise;
}

//==============================================================================
/** One pitch estimate of the ear: the time at the middle of its window, and the note it hears
    (when it hears one). */
struct Heard
{
    std::size_t at;
    bool voiced;
    double note;
    double height = 0.0; ///< the height of the period's peak: 1 for a perfectly periodic sound
};

/** The pitch an ear forms over a short window: the normalised square difference function
    (McLeod's) over 55 ms, every 10 ms, of the sound up to 1.5 kHz, for periods of 36 to 250 Hz
    (the bass register, or an octave of it, which sounds the same note name). It needs no
    fundamental in the sound: the period of the whole waveform is what it finds, so the
    harmonics that a phone plays are enough. It is more lenient than the plug-in's own tracker
    (a pitch counts from a height of 0.5, where the tracker asks 0.78 before it acts on one) and
    quicker (a window of two of its longest periods, not 83 ms), as a listener is: it makes no
    decision, it only names what it hears. Each estimate is placed at the middle of its window. */
inline std::vector<Heard> listenForPitch (const std::vector<float>& x, double sampleRate)
{
    constexpr double lowestHz = 36.0, highestHz = 250.0, bandTopHz = 1500.0, hopSeconds = 0.01;
    constexpr double keyMaximum = 0.86, heardHeight = 0.5;

    const int decimation = std::max (1, static_cast<int> (std::lround (sampleRate / 8000.0)));
    const double rate = sampleRate / decimation;
    kelv::Biquad aa1, aa2;
    aa1.lowpass (sampleRate, bandTopHz, 0.54);
    aa2.lowpass (sampleRate, bandTopHz, 1.31);
    std::vector<double> d;
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        const float y = aa2.process (aa1.process (x[i]));
        if (i % static_cast<std::size_t> (decimation) == 0)
            d.push_back (static_cast<double> (y));
    }

    const int minLag = static_cast<int> (std::floor (rate / highestHz));
    const int maxLag = static_cast<int> (std::ceil (rate / lowestHz));
    const int window = 2 * maxLag;
    const int hop = static_cast<int> (std::lround (hopSeconds * rate));
    std::vector<double> nsdf (static_cast<std::size_t> (maxLag + 2));
    std::vector<Heard> out;

    std::vector<double> squares (static_cast<std::size_t> (window + 1)); // squares[k]: the sum of f[0..k)
    for (int end = window; end <= static_cast<int> (d.size()); end += hop)
    {
        const double* f = d.data() + end - window;
        Heard h { static_cast<std::size_t> (end - window / 2) * static_cast<std::size_t> (decimation), false, 0.0, 0.0 };
        for (int k = 0; k < window; ++k)
            squares[static_cast<std::size_t> (k + 1)] = squares[static_cast<std::size_t> (k)] + f[k] * f[k];
        const auto sumOfSquares = [&] (int from, int to) { return squares[static_cast<std::size_t> (to)] - squares[static_cast<std::size_t> (from)]; };

        for (int lag = 0; lag <= maxLag + 1; ++lag)
        {
            const int terms = window - lag;
            double r[4] {};
            int k = 0;
            for (; k + 4 <= terms; k += 4)
                for (int lane = 0; lane < 4; ++lane)
                    r[lane] += f[k + lane] * f[k + lane + lag];
            for (; k < terms; ++k)
                r[0] += f[k] * f[k + lag];
            const double m = sumOfSquares (0, terms) + sumOfSquares (lag, window);
            nsdf[static_cast<std::size_t> (lag)] = m > 0.0 ? 2.0 * ((r[0] + r[1]) + (r[2] + r[3])) / m : 0.0;
        }
        const auto at = [&] (int lag) { return nsdf[static_cast<std::size_t> (lag)]; };

        // The top of every positive run after the first zero crossing; the first within
        // keyMaximum of the tallest is the period.
        std::vector<int> tops;
        int lag = 1;
        while (lag <= maxLag && at (lag) > 0.0)
            ++lag;
        while (lag <= maxLag)
        {
            while (lag <= maxLag && at (lag) <= 0.0)
                ++lag;
            int top = lag;
            for (; lag <= maxLag && at (lag) > 0.0; ++lag)
                top = at (lag) > at (top) ? lag : top;
            if (top >= minLag && top < maxLag)
                tops.push_back (top);
        }

        double tallest = 0.0;
        for (const int t : tops)
            tallest = std::max (tallest, at (t));
        for (const int t : tops)
        {
            if (at (t) < keyMaximum * tallest)
                continue;
            const double a = at (t - 1), b = at (t), c = at (t + 1), curve = a - 2.0 * b + c;
            const double shift = std::abs (curve) > 1.0e-12 ? std::clamp (0.5 * (a - c) / curve, -0.5, 0.5) : 0.0;
            h.voiced = b >= heardHeight;
            h.height = b;
            h.note = 69.0 + 12.0 * std::log2 (rate / (t + shift) / 440.0);
            break;
        }
        out.push_back (h);
    }
    return out;
}

//==============================================================================
/** What the listener made of one line. */
struct Hearing
{
    int frames = 0, framesRight = 0; ///< pitch estimates within the notes' heard stretches, and those on the note's name
    std::vector<double> onsetDb;     ///< per note: the level of its start against its settled level, in dB

    double percentRight() const { return frames > 0 ? 100.0 * framesRight / frames : 0.0; }

    double medianOnsetDb() const
    {
        auto v = onsetDb;
        std::sort (v.begin(), v.end());
        return v.empty() ? 0.0 : v.size() % 2 == 1 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
    }

    /** The note furthest from its settled level, either way. */
    double worstOnsetDb() const
    {
        double worst = 0.0;
        for (const double d : onsetDb)
            worst = std::abs (d) > std::abs (worst) ? d : worst;
        return worst;
    }
};

/** Listens to an engine's output for a line. The pitch: the ear above, on the speaker's output
    with the rest of the mix under it; a frame is an estimate placed within a note's heard
    stretch (heardFromSeconds after its onset to its end), and it is right when it is voiced and
    names the note (any octave of it). The level: the RMS of the speaker's output in
    onsetFrom..onsetToSeconds of each note against the rest of that note, the first note (which
    starts from silence) included. The rest of the mix lies mixBelowDb under the line's input
    (noMix: none). */
inline Hearing listen (const std::vector<float>& output, const Line& line, double sampleRate, std::uint32_t seed = 1,
                       double mixBelowDb = mixBelowBassDb)
{
    Hearing hearing;
    const auto speaker = highPassed (output, speakerHz, sampleRate);
    std::vector<float> mix = speaker;
    if (mixBelowDb != noMix)
    {
        const double mixRms = kelvtest::rms (line.input, 0, line.input.size()) * std::pow (10.0, -mixBelowDb / 20.0);
        const auto noise = restOfTheMix (speaker.size(), mixRms, sampleRate, seed);
        for (std::size_t i = 0; i < mix.size(); ++i)
            mix[i] = speaker[i] + noise[i];
    }

    std::size_t note = 0;
    const auto heardFrom = kelvtest::samplesFor (heardFromSeconds, sampleRate);
    for (const auto& h : listenForPitch (mix, sampleRate))
    {
        while (note < line.notes.size() && h.at >= line.notes[note].end)
            ++note;
        if (note == line.notes.size())
            break;
        if (h.at < line.notes[note].start + heardFrom)
            continue;

        ++hearing.frames;
        const auto heardNote = static_cast<int> (std::lround (h.note));
        if (h.voiced && ((heardNote - line.notes[note].midi) % 12 + 12) % 12 == 0)
            ++hearing.framesRight;
    }

    const auto from = kelvtest::samplesFor (onsetFromSeconds, sampleRate);
    const auto to = kelvtest::samplesFor (onsetToSeconds, sampleRate);
    for (const auto& n : line.notes)
    {
        const double onset = kelvtest::rms (speaker, n.start + from, n.start + to);
        const double settled = kelvtest::rms (speaker, n.start + to, n.end);
        hearing.onsetDb.push_back (20.0 * std::log10 (std::max (onset, 1.0e-9) / std::max (settled, 1.0e-9)));
    }
    return hearing;
}

} // namespace kelvtest::phone
