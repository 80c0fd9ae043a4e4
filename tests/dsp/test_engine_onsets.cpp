// Note onsets through the whole engine, heard on the layers: after a rest the layers come back
// on the new note, never on the one the bass has left; through a legato change they keep
// sounding; and the sound of a song does not depend on how long the host ran silence before it.
#include "dsp/Engine.h"
#include "helpers/EngineProbe.h"
#include "helpers/EngineRig.h"
#include "helpers/BassSignals.h"
#include "helpers/PhoneListener.h"
#include "helpers/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
using kelv::Engine;
using kelv::Params;
using kelvtest::BassStep;

constexpr double fs = 48000.0;

/** The sub layer alone: a single sine whose pitch and level the half-cycles below read. */
Params subOnly()
{
    Params p;
    p.sub = 1.0f;
    p.harm = 0.0f;
    p.drive = 0.0f;
    return p;
}

/** One half-cycle of the layer between two zero crossings: where it starts, its note (from
    its length) and its peak level. */
struct HalfCycle
{
    double startSeconds, note, peak;
};

std::vector<HalfCycle> halfCycles (const std::vector<float>& x)
{
    std::vector<HalfCycle> out;
    double lastCrossing = -1.0;
    float peak = 0.0f;
    for (std::size_t i = 1; i < x.size(); ++i)
    {
        peak = std::max (peak, std::abs (x[i - 1]));
        if ((x[i - 1] < 0.0f) == (x[i] < 0.0f))
            continue;

        const double crossing = static_cast<double> (i - 1) + static_cast<double> (x[i - 1] / (x[i - 1] - x[i]));
        if (lastCrossing >= 0.0 && peak > 1.0e-7f)
        {
            const double hz = fs / (2.0 * (crossing - lastCrossing));
            out.push_back ({ lastCrossing / fs, 69.0 + 12.0 * std::log2 (hz / 440.0), static_cast<double> (peak) });
        }
        lastCrossing = crossing;
        peak = 0.0f;
    }
    return out;
}

double dB (double ratio) { return 20.0 * std::log10 (std::max (ratio, 1.0e-12)); }

struct Onset
{
    double seconds;
    double previousNote, newNote;
};

struct OnsetLevels
{
    double previousAtOnset; ///< the previous note's layer level as the new note starts (its tail)
    double previousAfter;   ///< its largest level in the 250 ms after the onset
    double newNote;         ///< the new note's largest level in that time
};

/** Reads the layer's half-cycles around an onset: those within a semitone of the previous note
    count for it, those within a semitone of the new note for the new one (half-cycles of a glide
    in between, and the long one that spans a silence, for neither). */
OnsetLevels levelsAround (const std::vector<HalfCycle>& cycles, const Onset& onset)
{
    OnsetLevels levels {};
    for (const auto& c : cycles)
    {
        const bool onPrevious = std::abs (c.note - onset.previousNote) < 1.0;
        const bool onNew = std::abs (c.note - onset.newNote) < 1.0;
        if (c.startSeconds < onset.seconds)
        {
            if (onPrevious)
                levels.previousAtOnset = c.peak;
            continue;
        }
        if (c.startSeconds > onset.seconds + 0.25)
            break;

        if (onPrevious)
            levels.previousAfter = std::max (levels.previousAfter, c.peak);
        if (onNew)
            levels.newNote = std::max (levels.newNote, c.peak);
    }
    return levels;
}

/** Renders a line of notes (with rests between them when restSeconds is given) and the onsets. */
struct Line
{
    std::vector<float> input;
    std::vector<Onset> onsets;
};

Line makeLine (const std::vector<double>& notes, double noteSeconds, const std::vector<double>& restSeconds)
{
    std::vector<BassStep> steps;
    Line line;
    double t = 0.0;
    for (std::size_t i = 0; i < notes.size(); ++i)
    {
        if (i > 0)
        {
            const double rest = restSeconds.empty() ? 0.0 : restSeconds[(i - 1) % restSeconds.size()];
            if (rest > 0.0)
                steps.push_back ({ notes[i - 1], notes[i - 1], rest, 0.0, 0.0 });
            t += rest;
            line.onsets.push_back ({ t, notes[i - 1], notes[i] });
        }
        steps.push_back ({ notes[i], notes[i], noteSeconds });
        t += noteSeconds;
    }
    steps.push_back ({ notes.back(), notes.back(), 0.4, 0.0, 0.0 });
    line.input = kelvtest::makeBassLine (steps, fs);
    return line;
}

std::vector<float> renderLayer (const std::vector<float>& input, const Params& p, int blockSize = 64)
{
    Engine e;
    e.prepare (fs, blockSize);
    return kelvtest::difference (kelvtest::renderEngine (e, input, nullptr, p, blockSize).left, input);
}

TEST (EngineOnsets, AfterARestTheLayersNeverSwellOnThePreviousNote)
{
    // Different notes, 0.4 s each, with rests from 60 to 300 ms between them.
    const std::vector<double> rests { 0.06, 0.09, 0.12, 0.15, 0.2, 0.25, 0.3 };
    const auto line = makeLine ({ 33, 38, 31, 36, 40, 35, 28, 33, 43, 38, 31, 36 }, 0.4, rests);
    const auto cycles = halfCycles (renderLayer (line.input, subOnly()));

    std::printf ("[          ] onset  rest   prev->new  previous note after the onset vs the new note (its tail at the onset)\n");
    double worst = -200.0;
    for (std::size_t i = 0; i < line.onsets.size(); ++i)
    {
        const auto& onset = line.onsets[i];
        const auto levels = levelsAround (cycles, onset);
        const double relative = dB (levels.previousAfter / levels.newNote);
        const double tail = dB (levels.previousAtOnset / levels.newNote);
        worst = std::max (worst, relative);
        std::printf ("[          ] %5.2fs %4.0fms  %2.0f->%2.0f   %6.1f dB  (tail %6.1f dB)\n", onset.seconds,
                     1000.0 * rests[i % rests.size()], onset.previousNote, onset.newNote, relative, tail);

        ASSERT_GT (levels.newNote, 0.01) << "the new note sounds, onset " << i;
        // Layers that came back on the previous note would sound it at the new note's level
        // (0 dB). What may sound of it is its release tail: at least 6 dB down, or, where the
        // rest was too short for the gate to have closed by the onset, no louder than it was then.
        EXPECT_LT (relative, std::max (-6.0, tail)) << "onset " << i << " at " << onset.seconds << " s";
    }
    std::printf ("[          ] worst: the previous note at %.1f dB of the new one\n", worst);
}

TEST (EngineOnsets, FullyVoicedNoteChangeKeepsTheOldNoteUntilTheNewOneIsConfirmed)
{
    // A legato line: every hop voiced, so the layers never pause between the notes.
    const auto line = makeLine ({ 33, 36, 38, 35 }, 0.5, {});
    Engine e;
    e.prepare (fs, 32);
    const auto p = subOnly();

    struct Change
    {
        double seconds;
        int from, to;
        bool gateOpen;
        float target;
    };
    std::vector<Change> firstHopsOfNewNotes;
    int lastCandidate = -1;
    bool everyHopVoiced = true;
    int lastHeld = -1;
    const auto out = kelvtest::renderEngine (e, line.input, nullptr, p, 32,
                                             [&] (Engine& en, std::size_t end)
                                             {
                                                 if (en.display().pitchValid.load() == 0 && end > 4800 && end < 96000)
                                                     everyHopVoiced = false;
                                                 if (kelv::EngineProbe::control (en).candidateNote >= 0 && kelv::EngineProbe::control (en).candidateNote != lastCandidate)
                                                     firstHopsOfNewNotes.push_back ({ static_cast<double> (end) / fs, kelv::EngineProbe::control (en).heldNote,
                                                                                      kelv::EngineProbe::control (en).candidateNote, kelv::EngineProbe::control (en).gateOpen, kelv::EngineProbe::control (en).targetNote });
                                                 lastCandidate = kelv::EngineProbe::control (en).candidateNote;
                                                 lastHeld = kelv::EngineProbe::control (en).heldNote;
                                             });
    ASSERT_TRUE (everyHopVoiced) << "the fixture must stay voiced through its changes";
    EXPECT_EQ (lastHeld, 35);

    int changes = 0;
    for (const auto& c : firstHopsOfNewNotes)
    {
        if (c.from < 0)
            continue; // the first note, before anything is held
        ++changes;
        std::printf ("[          ] %.3f s: %d heard while %d is held: gate %s, target %.1f\n", c.seconds, c.to, c.from,
                     c.gateOpen ? "open" : "shut", static_cast<double> (c.target));
        EXPECT_TRUE (c.gateOpen) << "at " << c.seconds << " s";
        EXPECT_EQ (c.target, static_cast<float> (c.from)) << "at " << c.seconds << " s";
    }
    EXPECT_GE (changes, 3);

    // Heard: the layer never drops out between the notes.
    const auto layer = kelvtest::difference (out.left, line.input);
    const auto cycles = halfCycles (layer);
    double quietest = 1.0;
    for (const auto& c : cycles)
        if (c.startSeconds > 0.3 && c.startSeconds < 1.95)
            quietest = std::min (quietest, c.peak);
    std::printf ("[          ] legato: quietest layer half-cycle %.4f\n", quietest);
    EXPECT_GT (quietest, 0.05);
}

TEST (EngineOnsets, SameMusicAfterAnyLengthOfSilenceGivesTheSameOutput)
{
    const auto music = makeLine ({ 33, 38, 31, 36 }, 0.4, { 0.1, 0.2 }).input;
    auto octave = subOnly();
    octave.subOct = true;
    octave.harm = 0.5f;
    octave.drive = 0.3f;
    auto byHand = Params {};
    byHand.key = 3; // D major
    byHand.scale = 0;

    for (const auto& [name, params] : { std::pair { "defaults", Params {} }, std::pair { "octave down, every layer", octave },
                                        std::pair { "key set by hand", byHand } })
    {
        SCOPED_TRACE (name);
        const Params& p = params;
        const auto render = [&] (double silenceSeconds)
        {
            std::vector<float> input (kelvtest::samplesFor (silenceSeconds, fs), 0.0f);
            input.insert (input.end(), music.begin(), music.end());
            Engine e;
            e.prepare (fs, 256);
            auto out = kelvtest::renderEngine (e, input, nullptr, p, 256);
            out.left.erase (out.left.begin(), out.left.end() - static_cast<std::ptrdiff_t> (music.size()));
            return out.left;
        };

        // Idle times that are no multiple of the analysis hop (30 ms) or of the block, and 3 s.
        const auto atOnce = render (0.0);
        for (const double idle : { 0.0171, 0.5, 1.01337, 3.0 })
        {
            const auto afterIdle = render (idle);
            std::size_t firstDifference = music.size();
            for (std::size_t i = 0; i < music.size() && firstDifference == music.size(); ++i)
                if (std::memcmp (&atOnce[i], &afterIdle[i], sizeof (float)) != 0)
                    firstDifference = i;
            EXPECT_EQ (firstDifference, music.size())
                << "after " << idle << " s of silence: first difference at " << static_cast<double> (firstDifference) / fs << " s";
        }
        EXPECT_GT (kelvtest::rms (kelvtest::difference (atOnce, music), 0, music.size()), 0.01) << "the layers sound";
    }
}

} // namespace

// A kick over a held note lifts the low band far above the note's own level, but it is no note:
// the held note's harmonics stay near their level through it. A new note as loud, one voice, is
// heard at its own level. (The harmonic layer alone; its rise in the 100 ms after the attack,
// against the 100 ms before it.)
TEST (EngineOnsets, AKickOverAHeldNoteDoesNotSwellItsHarmonicsButALouderNoteSounds)
{
    struct Case
    {
        const char* name;
        bool kick;
        double lowestRiseDb, highestRiseDb;
    };
    const Case cases[] {
        { "a kick over a held E1", true, -99.0, 10.0 },
        { "a legato change to an A1 20 dB louder", false, 17.0, 23.0 },
    };

    Params p;
    p.sub = 0.0f;
    p.drive = 0.0f;
    const double attack = 0.6;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<float> input;
        if (c.kick)
        {
            input = kelvtest::makeBassLine ({ { 28.0, 28.0, 1.2, 0.0, 0.05 } }, fs);
            const auto kicks = kelvtest::makeKicks ({ attack }, fs, 1.2, 0.5);
            for (std::size_t i = 0; i < input.size(); ++i)
                input[i] += kicks[i];
        }
        else
        {
            input = kelvtest::makeBassLine ({ { 28.0, 28.0, attack, 0.0, 0.05 }, { 33.0, 33.0, 0.6, 0.0, 0.5 } }, fs);
        }

        const auto layer = renderLayer (input, p);
        const auto at = kelvtest::samplesFor (attack, fs), span = kelvtest::samplesFor (0.1, fs);
        const double before = kelvtest::rms (layer, at - span, at), after = kelvtest::rms (layer, at, at + span);
        const double rise = dB (after / before);
        std::printf ("[          ] %s: the harmonics rise %+.1f dB\n", c.name, rise);
        EXPECT_GE (rise, c.lowestRiseDb);
        EXPECT_LE (rise, c.highestRiseDb);
    }
}

// Kicks that keep blurring a held note (short thumps about as loud as the note, every 125 ms,
// the note going on underneath) leave the low band with no clear pitch, and the held note's
// harmonics fall silent under them; notes struck again or moving on keep their harmonics at
// their onsets. (What the harmonic layer adds above a phone's cut-off, against the same engine
// without its clarity gain.)
TEST (EngineOnsets, KicksThatBlurAHeldNoteTakeItsHarmonicsButNotesStruckAgainKeepThem)
{
    Params p;
    p.sub = 0.0f;
    p.drive = 0.0f;
    constexpr double e1 = 41.2, note = 0.25;

    struct Case
    {
        const char* name;
        std::vector<float> input;
        std::vector<double> onsets;
        bool kicks;
    };
    std::vector<Case> cases;

    Case held { "a held E1 with a kick every 125 ms", kelvtest::makeBassLine ({ { 28.0, 28.0, 3.2, 0.0, 0.3 } }, fs), {}, true };
    for (double at = 0.5; at < 3.0; at += 0.125)
    {
        held.onsets.push_back (at);
        double phase = 0.0;
        const auto start = kelvtest::samplesFor (at, fs);
        for (std::size_t i = start; i < start + kelvtest::samplesFor (0.1, fs); ++i)
        {
            const double t = static_cast<double> (i - start) / fs;
            phase += 6.283185307179586 * (45.0 + 75.0 * std::exp (-t / 0.01)) / fs;
            held.input[i] += static_cast<float> (0.3 * std::min (1.0, t / 0.001) * std::exp (-t / 0.02) * std::sin (phase));
        }
    }
    cases.push_back (held);

    // E1 struck again: plucks back to back, plucks at uneven lengths, and saw notes with gaps.
    const auto pedal = [&] (const char* name, kelvtest::BassShape shape, double gapSeconds, bool uneven) {
        Case c { name, {}, {}, false };
        std::uint32_t seed = 7;
        for (int k = 0; k < 12; ++k)
        {
            seed = seed * 1664525u + 1013904223u;
            c.onsets.push_back (static_cast<double> (c.input.size()) / fs);
            const auto length = kelvtest::samplesFor (note - gapSeconds, fs) + (uneven ? (seed >> 8) % 1200 : 0);
            kelvtest::appendBassNote (c.input, shape, e1, fs, length, 0.4);
            c.input.resize (c.input.size() + kelvtest::samplesFor (gapSeconds, fs), 0.0f);
        }
        cases.push_back (c);
    };
    pedal ("E1 plucked again every 250 ms", kelvtest::BassShape::pluck, 0.0, false);
    pedal ("E1 plucked again at uneven lengths", kelvtest::BassShape::pluck, 0.0, true);
    pedal ("E1 sawtooth notes 30 ms apart", kelvtest::BassShape::saw, 0.03, false);

    auto walking = makeLine ({ 28.0, 31.0, 33.0, 35.0, 28.0, 36.0, 35.0, 31.0, 28.0, 33.0 }, note, {});
    Case line { "a legato line moving every 250 ms", walking.input, {}, false };
    for (const auto& o : walking.onsets)
        line.onsets.push_back (o.seconds);
    cases.push_back (line);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<float> heard[2];
        for (const bool clarity : { true, false })
        {
            Engine e;
            e.prepare (fs, 64);
            if (! clarity)
                kelv::EngineProbe::withoutClarity (e);
            const auto layer = kelvtest::difference (kelvtest::renderEngine (e, c.input, nullptr, p, 64).left, c.input);
            heard[clarity ? 0 : 1] = kelvtest::phone::highPassed (layer, kelvtest::phone::speakerHz, fs);
        }

        // Under each kick from the fourth on (10 to 50 ms after it), or at each onset after the
        // first two (30 to 110 ms after it, where the phone listener hears a note's onset).
        double most = -99.0, least = 99.0;
        for (std::size_t k = c.kicks ? 3 : 2; k < c.onsets.size(); ++k)
        {
            const double from = c.onsets[k] + (c.kicks ? 0.01 : 0.03), to = c.onsets[k] + (c.kicks ? 0.05 : 0.11);
            const auto a = kelvtest::samplesFor (from, fs), b = kelvtest::samplesFor (to, fs);
            const double change = dB (kelvtest::rms (heard[0], a, b) / kelvtest::rms (heard[1], a, b));
            most = std::max (most, change);
            least = std::min (least, change);
        }
        std::printf ("[          ] %s: the harmonics %+.1f to %+.1f dB against the layer without the clarity gain\n", c.name, least, most);
        if (c.kicks)
        {
            EXPECT_LE (most, -6.0);
        }
        else
        {
            EXPECT_GE (least, -0.5);
        }
    }
}
