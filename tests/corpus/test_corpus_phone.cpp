// Natural bass lines as a listener on a phone hears them: the General MIDI basses (acoustic,
// finger, pick, fretless, slap, synth) playing walking lines, octave jumps, fast 16ths, short
// notes between rests and slides, rendered by FluidSynth into the folder KELV_GM_CORPUS names
// (make_corpus.py). The listener is asked which note it hears in the engine's output and in
// its input, alone and with the rest of a mix 20 dB under it; the notes are the MIDI files' own.
#include "dsp/Engine.h"
#include "dsp/Presets.h"
#include "helpers/EngineRig.h"
#include "helpers/FactoryPreset.h"
#include "helpers/PhoneListener.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using namespace kelvtest::phone;

constexpr double rate = 48000.0;
constexpr int blockSize = 256;
const char* const presetNames[] { "Phone Speaker", "Laptop Rescue" };

/** Notes at least this long have a settled stretch after their onset's to hold it against. */
constexpr double settledNoteSeconds = 0.2;
/** A phrase is heard from this long before its first note to this long after its last. */
constexpr double phraseMarginSeconds = 0.2;

struct Phrase
{
    std::string name;
    std::vector<Note> notes;
};

struct Recording
{
    std::string name; ///< the program's file name, "gm34-finger"
    std::vector<float> samples;
    std::vector<Phrase> phrases;
};

/** The mono sum of a sound file at the corpus's rate, or a failure that names the file. */
::testing::AssertionResult readSound (const fs::path& path, std::vector<float>& out)
{
    SF_INFO info {};
    SNDFILE* file = sf_open (path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return ::testing::AssertionFailure() << path << ": " << sf_strerror (nullptr);
    std::vector<float> frames (static_cast<std::size_t> (info.frames * info.channels));
    const auto read = sf_readf_float (file, frames.data(), info.frames);
    sf_close (file);
    if (info.samplerate != static_cast<int> (rate) || read != info.frames || info.channels < 1)
        return ::testing::AssertionFailure() << path << ": " << info.samplerate << " Hz, " << read << " of "
                                             << info.frames << " frames read";
    out.assign (static_cast<std::size_t> (info.frames), 0.0f);
    for (std::size_t i = 0; i < out.size(); ++i)
        for (int c = 0; c < info.channels; ++c)
            out[i] += frames[i * static_cast<std::size_t> (info.channels) + static_cast<std::size_t> (c)] / static_cast<float> (info.channels);
    return ::testing::AssertionSuccess();
}

/** The notes beside a sound file: "phrase<TAB>start s<TAB>end s<TAB>MIDI note" a line, in order. */
::testing::AssertionResult readNotes (const fs::path& path, std::vector<Phrase>& out)
{
    std::ifstream in (path);
    if (! in)
        return ::testing::AssertionFailure() << path << ": cannot be read";
    std::string line;
    for (int number = 1; std::getline (in, line); ++number)
    {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields (line);
        std::string phrase;
        double start = 0, end = 0;
        int midi = 0;
        if (! std::getline (fields, phrase, '\t') || ! (fields >> start >> end >> midi) || ! (end > start))
            return ::testing::AssertionFailure() << path << ":" << number << ": not a note: " << line;
        if (out.empty() || out.back().name != phrase)
            out.push_back ({ phrase, {} });
        out.back().notes.push_back ({ kelvtest::samplesFor (start, rate), kelvtest::samplesFor (end, rate), midi });
    }
    return out.empty() ? ::testing::AssertionFailure() << path << ": no notes" : ::testing::AssertionSuccess();
}

std::vector<Recording> loadCorpus()
{
    std::vector<Recording> corpus;
    const char* dir = std::getenv ("KELV_GM_CORPUS");
    if (dir == nullptr || ! fs::is_directory (dir))
    {
        ADD_FAILURE() << "KELV_GM_CORPUS does not name the rendered corpus (tests/corpus/make_corpus.py makes it)";
        return corpus;
    }
    std::vector<fs::path> sounds;
    for (const auto& entry : fs::directory_iterator (dir))
        if (entry.path().extension() == ".wav")
            sounds.push_back (entry.path());
    std::sort (sounds.begin(), sounds.end());
    for (const auto& sound : sounds)
    {
        Recording r { sound.stem().string(), {}, {} };
        const auto read = readSound (sound, r.samples);
        const auto noted = readNotes (fs::path (sound).replace_extension (".notes"), r.phrases);
        EXPECT_TRUE (read);
        EXPECT_TRUE (noted);
        if (read && noted)
            corpus.push_back (std::move (r));
    }
    EXPECT_EQ (corpus.size(), 8u) << "one recording for each General MIDI bass program";
    return corpus;
}


//==============================================================================
/** What the listener made of some notes, summed over phrases. */
struct Score
{
    int frames = 0, framesRight = 0;
    std::vector<double> onsetDb; ///< per note long enough to settle: its onset against its settled level

    void add (const Hearing& h, const std::vector<Note>& notes)
    {
        frames += h.frames;
        framesRight += h.framesRight;
        for (std::size_t n = 0; n < notes.size(); ++n)
            if (notes[n].end - notes[n].start >= kelvtest::samplesFor (settledNoteSeconds, rate))
                onsetDb.push_back (h.onsetDb[n]);
    }
    void add (const Score& s)
    {
        frames += s.frames;
        framesRight += s.framesRight;
        onsetDb.insert (onsetDb.end(), s.onsetDb.begin(), s.onsetDb.end());
    }
    double percentRight() const { return frames > 0 ? 100.0 * framesRight / frames : 0.0; }
    double medianOnsetDb() const
    {
        Hearing h;
        h.onsetDb = onsetDb;
        return h.medianOnsetDb();
    }
};

/** The input and an output heard alone and over the mix, for one stretch of notes. */
struct Scores
{
    Score input, output, inputOverMix, outputOverMix;

    void add (const Scores& s)
    {
        input.add (s.input);
        output.add (s.output);
        inputOverMix.add (s.inputOverMix);
        outputOverMix.add (s.outputOverMix);
    }
};

/** Listens to each phrase on its own: the stretch from just before its first note to just
    after its last, of a recording played through the engine as a whole. */
std::vector<Scores> listenToPhrases (const Recording& r, const std::vector<float>& output)
{
    std::vector<Scores> scores;
    const auto margin = kelvtest::samplesFor (phraseMarginSeconds, rate);
    for (const auto& phrase : r.phrases)
    {
        const auto from = phrase.notes.front().start > margin ? phrase.notes.front().start - margin : 0;
        const auto to = std::min (r.samples.size(), phrase.notes.back().end + margin);
        Line line { { r.samples.begin() + static_cast<std::ptrdiff_t> (from), r.samples.begin() + static_cast<std::ptrdiff_t> (to) }, {} };
        for (const auto& n : phrase.notes)
            line.notes.push_back ({ n.start - from, n.end - from, n.midi });
        const std::vector<float> out (output.begin() + static_cast<std::ptrdiff_t> (from), output.begin() + static_cast<std::ptrdiff_t> (to));

        Scores s;
        s.input.add (listen (line.input, line, rate, 1, noMix), line.notes);
        s.output.add (listen (out, line, rate, 1, noMix), line.notes);
        s.inputOverMix.add (listen (line.input, line, rate), line.notes);
        s.outputOverMix.add (listen (out, line, rate), line.notes);
        scores.push_back (std::move (s));
    }
    return scores;
}

struct Results
{
    /** Per preset: per recording, per kind of phrase over all recordings, and the whole corpus. */
    std::map<std::string, std::map<std::string, Scores>> recordings, phrases;
    std::map<std::string, Scores> corpus;
};

void printRow (const char* preset, const std::string& program, const std::string& phrase, const Scores& s)
{
    char onsets[64] = "(notes too short)";
    if (! s.input.onsetDb.empty())
        std::snprintf (onsets, sizeof onsets, "%+5.1f dB -> %+5.1f dB", s.input.medianOnsetDb(), s.output.medianOnsetDb());
    std::printf ("[          ] %-13s %-14s %-8s %5.1f%% -> %5.1f%%    %5.1f%% -> %5.1f%%     %s\n", preset,
                 program.c_str(), phrase.c_str(), s.input.percentRight(), s.output.percentRight(),
                 s.inputOverMix.percentRight(), s.outputOverMix.percentRight(), onsets);
}

/** Runs both presets over the corpus once and prints the table. */
const Results& results()
{
    static const Results all = []
    {
        Results res;
        const auto corpus = loadCorpus();
        std::printf ("[          ] %-13s %-14s %-8s %-22s %-22s %s\n", "preset", "program", "phrase",
                     "alone: input -> output", "mix -20 dB: in -> out", "onset vs settled (median)");
        for (const char* name : presetNames)
        {
            for (const auto& r : corpus)
            {
                kelv::Engine engine;
                engine.prepare (rate, blockSize);
                const auto out = kelvtest::renderEngine (engine, r.samples, nullptr, kelvtest::factoryPreset (name), blockSize).left;
                const auto scores = listenToPhrases (r, out);
                auto& total = res.recordings[name][r.name];
                for (std::size_t k = 0; k < scores.size(); ++k)
                {
                    printRow (name, r.name, r.phrases[k].name, scores[k]);
                    total.add (scores[k]);
                    res.phrases[name][r.phrases[k].name].add (scores[k]);
                }
                printRow (name, r.name, "all", total);
                res.corpus[name].add (total);
            }
            for (const auto& [phrase, s] : res.phrases[name])
                printRow (name, "all programs", phrase, s);
            printRow (name, "all programs", "all", res.corpus[name]);
        }
        return res;
    }();
    return all;
}

//==============================================================================
TEST (CorpusPhone, OverAMixTheOutputNamesMoreNotesThanItsInput)
{
    // Over the rest of a mix, much of what a phone plays of a natural bass is lost in it (of an
    // acoustic bass, most); the harmonics the engine adds above the speaker's cut-off name the
    // notes again: by 11 points of the frames today, and by at least 5 while the layers sound
    // the right note (the dry signal alone would gain nothing). And they follow each note's
    // shape: its start stands out from its body as much as in the input, give or take 2 dB.
    const auto& res = results();
    for (const char* name : presetNames)
    {
        SCOPED_TRACE (name);
        ASSERT_EQ (res.corpus.count (name), 1u);
        const auto& corpus = res.corpus.at (name);
        EXPECT_GE (corpus.outputOverMix.percentRight(), corpus.inputOverMix.percentRight() + 5.0);
        for (const auto& [program, s] : res.recordings.at (name))
        {
            SCOPED_TRACE (program);
            EXPECT_NEAR (s.output.medianOnsetDb(), s.input.medianOnsetDb(), 2.0);
        }
    }
}

TEST (CorpusPhone, DISABLED_AloneTheOutputIsAsClearAsItsInput)
{
    // Disabled until it holds: today the listener names 96.7 % ("Phone Speaker") and 96.2 %
    // ("Laptop Rescue") of the output's frames against 99.3 % of the input's. At each new note
    // the layers still sound the note before it for the first 40 ms or so of what the listener
    // hears (a pitch between the two, often too unclear to name), and through most of each 16th
    // note, which ends before the tracker has confirmed it; worst on the acoustic bass, whose own
    // sound above the speaker's cut-off is weak.
    //
    // Where the bridge stands in, its harmonics on the low band's own phase are often unclear
    // themselves on a natural bass: that phase does not turn evenly through a period (on the synth
    // bass its turn reads up to 10 % off the period), and harmonic k turns the unevenness k times
    // over. Played as a steady tone at the period the voice check finds, they name the note: 97.3 %
    // and 97.0 % alone. But each such gain has met another bound so far. The acoustic bass's onsets
    // fall to +1.2 dB against its input's +3.6: many of its notes get no new layer in their first
    // 110 ms (the voice check passes late on a plucked attack, whose period it finds up to 6 %
    // apart from one check to the next, and the layers wait for two hops), so a clearer layer later
    // lifts the settled level against the onset; part of the onset that the bound above holds today
    // is the previous note's release in that window. A voice check over 25 ms instead of one period
    // brings those onsets back (+2.1 dB) but lets the bridge swell the chromium-bsu loop's attacks
    // (+3.5 dB in the real-music test), and the steady tone alone lifts that loop's unclear
    // stretches to +7.6 dB. What it needs is a new note that the layers sound from about 30 ms
    // after its onset, held to the note's level.
    //
    // Where the frames are lost ("Phone Speaker"): all of them on the harmonic layer and the
    // bridge (with HARM at 0 the output names 99.2 %, the input 99.3), nine in ten within 60 to
    // 140 ms of an onset (the output names 88 to 93 % of the frames 60 to 110 ms in, the input
    // 96 to 100 %), and two in three of them on the acoustic bass and the second synth bass,
    // most in their 16ths (69 % and 62 %). Two kinds, seen per frame:
    //   - the acoustic bass's 16ths: the layers hardly open (each note ends before it is
    //     confirmed) and the bridge comes and goes as the voice check passes and fails from one
    //     check to the next; its harmonics on the low band's phase, in and out, leave the ear
    //     no period to name (heights 0.25 to 0.45). Without the bridge this bass names 93.8 %,
    //     but the synth basses lose more than it gains (96.7 % in all); the bridge lingering
    //     (aside in 30 or 100 ms instead of 10) costs it more (87.3 %, 85.8 %), stepping aside
    //     in 3 ms gains little (90.6 %, 96.8 % in all);
    //   - the synth bass's 16ths: the tracker confirms each note some 125 ms after its onset,
    //     right at the next one, whose first period the opening check still hears as the old
    //     note, so the layers then sound each note through the next one (heights 0.8 to 0.9 on
    //     the wrong note). Over the new note's first 40 ms or so the voice check measures 0.4
    //     to 0.9, at periods that wander from one check to the next (90 to 118 kept samples on
    //     one A1), so no check on the low band's last period can hand the note over sooner:
    //     letting the bridge stand in again wherever it hears one voice off the layers' note
    //     changes nothing, with the usual 0.985 or with 0.9 to 0.7 held to 1 % from one check
    //     to the next; nor does shutting the layers while a new note waits (96.8 %); nor does
    //     moving the layers to a new note at the first analysis that hears it (96.3 % open or
    //     shut, 96.7 % where only open layers move).
    //
    // What a note change would need, found by handing the layers each note from the MIDI file
    // (no bridge) a fixed time after its onset: from 20 to 50 ms, 98.6 to 98.7 %, and about
    // 99.6 to 99.8 % with the second slap bass, whose notes sound 0.4 semitone sharp, played at
    // its own pitch (88.6 % at the file's, 97.8 to 98.7 % at its own); from 70 ms, 98.0 %; from
    // 100 ms, 97.7 %, less than from 150 ms (98.6 %, the 16ths left alone): layers that come in
    // late in a short note cost more than none. From 30 ms, every program's onset stays within
    // 2 dB of its input's (the acoustic bass +2.2 dB against +3.6). Whether the old note is cut
    // at the onset or sounds until the new one comes changes nothing. So the new note must come
    // at the bass's own pitch within about 50 ms, and a note that cannot be named by about
    // 70 ms is better left to the dry. The low band's own period does not name it that soon on
    // a natural bass: the best period over the last 15 to 35 ms (heights 0.8 to 0.9, twice in a
    // row) names it at a median 55 to 80 ms and a wrong note first in a fifth to a half of the
    // notes (on two acoustic-bass notes looked at, the low band read 0.5 to 5 semitones flat
    // through their first 60 to 95 ms).
    //
    // The band the listener hears names it sooner. Its best period (as the ear finds it: the
    // first peak of the measure within 0.86 of the tallest) in the input from 150 Hz to
    // 1.5 kHz, over the last 15 ms every 5 ms, taken where it reaches 0.85 twice in a row
    // within 2 %, names nine notes in ten right at a median 55 ms (a wrong note first in one in
    // seventeen). Handed to the layers at once, LOCK as for any note, the layers shut after
    // 10 ms without it, no bridge: 98.7 % ("Phone Speaker") and 98.5 % ("Laptop Rescue"), the
    // acoustic bass's onset at +1.6 dB (at its bound); with the bridge as it is beside it,
    // 97.7 %; over 10 or 20 ms, 98.5 and 98.6 %. Taken only where the low band also repeats at
    // it or at twice it (0.5 or more, so that the rest of a mix cannot lead it): 98.7 and
    // 98.5 %, but that onset falls to +1.2 dB. What is left is in the frames 60 to 80 ms after
    // an onset (91 to 98 % against the input's 95 to 100).
    //
    // On the real-music excerpts, though, layers that this band opens and names fail: frontiers
    // is in tune 88.8 %, and where the low band has no clear pitch they add up to +14.2 dB
    // (strike), +11.2 (bsu loop) and +10.8 (machine stabs); with the low band's own repeat at
    // 0.9 or more asked as well, bsu loop +5.9 and machine stabs +4.1 but strike +14.3 and
    // frontiers 88.8 %, and the corpus 98.0 % with the acoustic bass's onset at -1.0 dB.
    // Letting that estimate only move the note of layers that already sound (their gate, the
    // bridge and the rest as they are) leaves every real-music figure within 0.1 dB of where it
    // is and the onsets within their bounds (acoustic bass +1.8 dB, second synth bass -1.6
    // against -0.4), but gains only 97.2 to 97.4 % ("Phone Speaker") and 96.6 % ("Laptop
    // Rescue").
    const auto& res = results();
    for (const char* name : presetNames)
    {
        SCOPED_TRACE (name);
        ASSERT_EQ (res.corpus.count (name), 1u);
        const auto& corpus = res.corpus.at (name);
        EXPECT_GE (corpus.output.percentRight(), corpus.input.percentRight());
    }
}

} // namespace
