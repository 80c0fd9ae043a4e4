// Feeds the pitch tracker synthesized bass notes (sine, sawtooth and a pluck whose
// fundamental is weaker than its second harmonic) from 30 to 330 Hz at three host rates,
// each note starting after a stretch of silence, and prints how well it tracks them:
//   voiced     share of the hops after the onset that report a pitch
//   <20 ct     share of the voiced hops within 20 cents of the true fundamental
//   octave     share of the voiced hops within 50 cents of 1/4, 1/2, 2 or 4 times it
//   onset      time from the onset to the first valid hop (mean, median and worst)
//   onset ok   the same to the first hop within 20 cents
//
// Usage: kelv_pitch_eval [--notes]   (--notes adds one line per note)

#include "dsp/PitchTracker.h"
#include "helpers/BassSignals.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
using kelvtest::BassShape;

constexpr double lowestHz = 30.0;
constexpr double highestHz = 330.0;
constexpr int numNotes = 43; // about one per semitone
constexpr double noteSeconds = 1.0;
constexpr double silenceSeconds = 0.2;

struct NoteResult
{
    int hops = 0, voiced = 0, inTune = 0, octave = 0;
    double onsetMs = -1.0;     // to the first valid hop; -1 when none
    double inTuneMs = -1.0;    // to the first hop within 20 cents; -1 when none
};

struct Summary
{
    int notes = 0, hops = 0, voiced = 0, inTune = 0, octave = 0, neverVoiced = 0, neverInTune = 0;
    std::vector<double> onsetMs, inTuneMs;

    void add (const NoteResult& r)
    {
        ++notes;
        hops += r.hops;
        voiced += r.voiced;
        inTune += r.inTune;
        octave += r.octave;
        if (r.onsetMs >= 0.0)
            onsetMs.push_back (r.onsetMs);
        else
            ++neverVoiced;
        if (r.inTuneMs >= 0.0)
            inTuneMs.push_back (r.inTuneMs);
        else
            ++neverInTune;
    }
};

bool isOctaveError (double cents)
{
    for (const int k : { -2, -1, 1, 2 })
        if (std::abs (cents - 1200.0 * k) <= 50.0)
            return true;
    return false;
}

NoteResult runNote (kelv::PitchTracker& tracker, BassShape shape, double hz, double rate, double silence)
{
    std::vector<float> signal (static_cast<size_t> (silence * rate), 0.0f);
    const auto onset = signal.size();
    kelvtest::appendBassNote (signal, shape, hz, rate, static_cast<size_t> (noteSeconds * rate));

    tracker.reset();
    NoteResult r;

    for (size_t i = 0; i < signal.size(); ++i)
    {
        if (! tracker.push (signal[i]) || i < onset)
            continue;

        const double ms = 1000.0 * static_cast<double> (i + 1 - onset) / rate;
        ++r.hops;

        if (! tracker.valid)
            continue;

        ++r.voiced;
        if (r.onsetMs < 0.0)
            r.onsetMs = ms;

        const double cents = kelvtest::centsBetween (tracker.frequency, hz);
        if (std::abs (cents) <= 20.0)
        {
            ++r.inTune;
            if (r.inTuneMs < 0.0)
                r.inTuneMs = ms;
        }
        else if (isOctaveError (cents))
        {
            ++r.octave;
        }
    }

    return r;
}

double percent (int part, int whole) { return whole > 0 ? 100.0 * part / whole : 0.0; }

void printTimes (std::vector<double> v, int missing)
{
    if (v.empty())
    {
        std::printf ("%30s", "none");
        return;
    }
    std::sort (v.begin(), v.end());
    double sum = 0.0;
    for (const double x : v)
        sum += x;
    std::printf ("%8.1f %8.1f %8.1f", sum / static_cast<double> (v.size()), v[v.size() / 2], v.back());
    std::printf (missing > 0 ? " (%d never)" : "    ", missing);
}

void printRow (const char* label, const Summary& s)
{
    std::printf ("%-22s %6d %7.1f%% %7.1f%% %7.2f%%  ", label, s.hops, percent (s.voiced, s.hops),
                 percent (s.inTune, s.voiced), percent (s.octave, s.voiced));
    printTimes (s.onsetMs, s.neverVoiced);
    std::printf ("  ");
    printTimes (s.inTuneMs, s.neverInTune);
    std::printf ("\n");
}
} // namespace

int main (int argc, char** argv)
{
    const bool perNote = argc > 1 && std::strcmp (argv[1], "--notes") == 0;
    const double rates[] { 44100.0, 48000.0, 96000.0 };
    const BassShape shapes[] { BassShape::sine, BassShape::saw, BassShape::pluck };

    std::printf ("%d notes from %.0f to %.0f Hz per rate and shape, %.1f s each after %.1f s or more of silence\n\n",
                 numNotes, lowestHz, highestHz, noteSeconds, silenceSeconds);
    std::printf ("%-22s %6s %8s %8s %8s   %-27s   %-27s\n", "signal", "hops", "voiced", "<20 ct", "octave",
                 "onset ms: mean  median  max", "onset ok ms: mean median max");

    Summary byShape[3];

    for (const double rate : rates)
    {
        kelv::PitchTracker tracker;
        tracker.prepare (rate);

        for (int s = 0; s < 3; ++s)
        {
            Summary summary;

            for (int i = 0; i < numNotes; ++i)
            {
                const double hz = lowestHz * std::pow (highestHz / lowestHz, i / double (numNotes - 1));
                // Move the onset across the hop grid from note to note.
                const double silence = silenceSeconds + 0.001 * ((i * 7) % 30);
                const auto r = runNote (tracker, shapes[s], hz, rate, silence);
                summary.add (r);
                byShape[s].add (r);

                if (perNote)
                    std::printf ("  %5.0f Hz %-8s %6.1f Hz  voiced %3d/%3d  in tune %3d  octave %3d  onset %6.1f ms  ok %6.1f ms\n",
                                 rate, kelvtest::shapeName (shapes[s]), hz, r.voiced, r.hops, r.inTune, r.octave,
                                 r.onsetMs, r.inTuneMs);
            }

            char label[64];
            std::snprintf (label, sizeof (label), "%s @ %.1f kHz", kelvtest::shapeName (shapes[s]), rate / 1000.0);
            printRow (label, summary);
        }
    }

    std::printf ("\n");
    for (int s = 0; s < 3; ++s)
    {
        char label[64];
        std::snprintf (label, sizeof (label), "%s, all rates", kelvtest::shapeName (shapes[s]));
        printRow (label, byShape[s]);
    }

    return 0;
}
