// Real music through the engine, as a new user would try it: what the plug-in adds (the output
// minus the input, which is exact since the dry path is untouched) against the bass that the
// track carries, its low band's pitch. Where that bass is clear, what is added should be in tune;
// at the attacks of kicks and stabs, and wherever the low band holds no single pitch, the pitched
// layers should add nothing that the track does not already carry. It prints a table of every
// excerpt; KELV_MUSIC_WRITE=<folder> also writes each excerpt, what is added to it, and what the
// pitched layers alone add (DRIVE at 0), as WAV files to look at and listen to.
#include "dsp/Engine.h"
#include "dsp/Presets.h"
#include "helpers/EngineRig.h"
#include "helpers/FactoryPreset.h"
#include "helpers/PhoneListener.h"
#include "helpers/Signals.h"
#include "music/MusicSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
using namespace kelvtest::music;
using kelvtest::phone::Heard;
using kelvtest::phone::highPassed;
using kelvtest::phone::lowPassed;
using kelvtest::phone::listenForPitch;

constexpr double fs = kelvtest::music::rate;

/** The low band whose pitch is the track's bass: a fourth-order low-pass at the crossover. */
constexpr double lowBandHz = 110.0;
/** A bass frame is clear from this height of the ear's period peak on, and holds no clear pitch
    below unclearHeight (chords and stacked notes come out at 0.4 to 0.7, a kick's sweep lower). */
constexpr double clearHeight = 0.9, unclearHeight = 0.75;
/** Frames whose low band is this far under the excerpt's low-band RMS are not looked at. */
constexpr double quietLowDb = -20.0;
/** An attack: the low band's 5 ms level this far above its lowest over the 30 ms before, within
    attackRangeDb of the loudest, and attackGapSeconds after the attack before. */
constexpr double attackRiseDb = 9.0, attackRangeDb = 30.0, attackGapSeconds = 0.1, attackSeconds = 0.08;
/** What is added is on a wrong note where its pitch lies this far (semitones, in any octave)
    from the bass's or further: LOCK pulls a track tuned off the tempered notes by up to half a
    semitone onto them, and the ear's estimates wander by a few cents more. */
constexpr double wrongNoteApart = 0.75;
/** What a phone's speaker leaves: the ear compares what is added with what the track carries there. */
constexpr double speakerHz = kelvtest::phone::speakerHz;


/** The mean square of x over the samples around at (half on either side), clipped to x. */
double powerAround (const std::vector<float>& x, std::size_t at, std::size_t half)
{
    const auto from = at > half ? at - half : 0;
    const auto to = std::min (x.size(), at + half);
    const double r = kelvtest::rms (x, from, to);
    return r * r;
}

double dB (double powerRatio) { return 10.0 * std::log10 (std::max (powerRatio, 1.0e-12)); }

/** What the engine adds to a mono input with these parameters. */
std::vector<float> added (const std::vector<float>& input, const kelv::Params& p)
{
    kelv::Engine e;
    e.prepare (fs, 256);
    const auto out = kelvtest::renderEngine (e, input, nullptr, p, 256).left;
    return kelvtest::difference (out, input);
}

/** The track's bass, frame by frame (the phone ear's grid: 55 ms windows every 10 ms). */
struct Bass
{
    std::vector<Heard> frames;
    std::vector<bool> loud;
    std::vector<float> low; ///< the low band
};

Bass bassOf (const std::vector<float>& input)
{
    Bass b;
    b.low = lowPassed (input, lowBandHz, fs);
    b.frames = listenForPitch (b.low, fs);
    const double floor = std::pow (kelvtest::rms (b.low, 0, b.low.size()), 2.0) * std::pow (10.0, quietLowDb / 10.0);
    for (const auto& h : b.frames)
        b.loud.push_back (powerAround (b.low, h.at, kelvtest::samplesFor (0.0275, fs)) > floor);
    return b;
}

/** The bass is clear where the low band holds one pitch, clearly and steadily: from the frame
    before to the one after (20 ms), at the same note within a quarter tone. (A kick's sweep can
    be clear for a moment as it passes through a note, but does not stay there.) */
bool clear (const Bass& b, std::size_t i)
{
    if (i < 1 || i + 1 >= b.frames.size())
        return false;
    for (std::size_t k = i - 1; k <= i + 1; ++k)
        if (! (b.loud[k] && b.frames[k].voiced && b.frames[k].height >= clearHeight && std::abs (b.frames[k].note - b.frames[i].note) < 0.25))
            return false;
    return true;
}
bool unclear (const Bass& b, std::size_t i) { return b.loud[i] && ! (b.frames[i].voiced && b.frames[i].height >= unclearHeight); }

/** The onsets of the low band (samples). */
std::vector<std::size_t> attacks (const std::vector<float>& low)
{
    const auto frame = kelvtest::samplesFor (0.005, fs);
    std::vector<double> level;
    for (std::size_t at = 0; at + frame <= low.size(); at += frame)
        level.push_back (dB (std::pow (kelvtest::rms (low, at, at + frame), 2.0)));
    double loudest = -120.0;
    for (const double l : level)
        loudest = std::max (loudest, l);

    std::vector<std::size_t> onsets;
    const auto gap = kelvtest::samplesFor (attackGapSeconds, fs);
    for (std::size_t k = 6; k < level.size(); ++k)
    {
        const double before = *std::min_element (level.begin() + static_cast<long> (k - 6), level.begin() + static_cast<long> (k));
        const std::size_t at = (k - 1) * frame;
        if (level[k] - before >= attackRiseDb && level[k] >= loudest - attackRangeDb && (onsets.empty() || at >= onsets.back() + gap))
            onsets.push_back (at);
    }
    return onsets;
}

struct Scores
{
    double clearShare = 0, inTune = 0, wrongNote = 0; ///< % of frames; % of the added energy where the bass is clear
    std::size_t attacks = 0;
    double attackDb = 0;        ///< the pitched layers within 80 ms of an attack against their average, above the speaker's cut
    double unclearShare = 0;    ///< % of frames where the low band holds no clear pitch
    double unclearPeakDb = -99; ///< there, the most the pitched layers add above the cut against what the track carries there
};

/** Everything the listener scores on one excerpt: the in-tune share with the preset as it is,
    the attacks and the unclear stretches with DRIVE at 0 (the pitched layers alone). */
Scores score (const std::vector<float>& input, const kelv::Params& p)
{
    Scores s;
    const auto bass = bassOf (input);
    const auto layers = added (input, p);
    const auto heard = listenForPitch (layers, fs);
    const auto halfWindow = kelvtest::samplesFor (0.0275, fs);

    double inTune = 0, wrong = 0, total = 0;
    std::size_t clearFrames = 0, unclearFrames = 0;
    for (std::size_t i = 0; i < bass.frames.size() && i < heard.size(); ++i)
    {
        if (! clear (bass, i))
            continue;
        ++clearFrames;
        const double e = powerAround (layers, bass.frames[i].at, halfWindow);
        total += e;
        if (! heard[i].voiced)
            continue;
        const double apart = std::abs (std::remainder (heard[i].note - bass.frames[i].note, 12.0));
        (apart < wrongNoteApart ? inTune : wrong) += e;
    }
    s.clearShare = 100.0 * static_cast<double> (clearFrames) / static_cast<double> (bass.frames.size());
    s.inTune = total > 0 ? 100.0 * inTune / total : 0.0;
    s.wrongNote = total > 0 ? 100.0 * wrong / total : 0.0;

    auto pitched = p;
    pitched.drive = 0.0f;
    const auto pitchedHigh = highPassed (added (input, pitched), speakerHz, fs);
    const auto trackHigh = highPassed (input, speakerHz, fs);

    const auto onsets = attacks (bass.low);
    s.attacks = onsets.size();
    double atAttacks = 0;
    const auto attackLength = kelvtest::samplesFor (attackSeconds, fs);
    for (const auto a : onsets)
        atAttacks += std::pow (kelvtest::rms (pitchedHigh, a, std::min (pitchedHigh.size(), a + attackLength)), 2.0);
    const double average = std::pow (kelvtest::rms (pitchedHigh, 0, pitchedHigh.size()), 2.0);
    s.attackDb = onsets.empty() ? 0.0 : dB (atAttacks / static_cast<double> (onsets.size()) / average);

    const auto halfShort = kelvtest::samplesFor (0.01, fs);
    for (std::size_t i = 0; i < bass.frames.size(); ++i)
    {
        if (! unclear (bass, i))
            continue;
        ++unclearFrames;
        const auto at = bass.frames[i].at;
        s.unclearPeakDb = std::max (s.unclearPeakDb, dB (powerAround (pitchedHigh, at, halfShort) / powerAround (trackHigh, at, halfShort)));
    }
    s.unclearShare = 100.0 * static_cast<double> (unclearFrames) / static_cast<double> (bass.frames.size());
    return s;
}

TEST (MusicPhone, WhatItAddsOnRealMusic)
{
    const auto p = kelvtest::factoryPreset ("Phone Speaker");
    std::printf ("[          ] %-14s %-10s %6s %8s %7s   %-17s %-19s\n", "excerpt", "kind", "clear", "in tune", "wrong",
                 "at attacks (n)", "unclear: peak (share)");
    for (const auto& e : excerpts())
    {
        SCOPED_TRACE (e.name);
        std::vector<float> input;
        try
        {
            input = load (e);
        }
        catch (const std::exception& x)
        {
            FAIL() << x.what();
        }

        const auto s = score (input, p);
        std::printf ("[          ] %-14s %-10s %5.1f%% %7.1f%% %6.1f%%   %+5.1f dB (%3zu)    %+5.1f dB (%4.1f%%)\n", e.name,
                     e.kind == Kind::clearBass ? "clear bass" : "attacks", s.clearShare, s.inTune, s.wrongNote, s.attackDb,
                     s.attacks, s.unclearPeakDb, s.unclearShare);

        // Wherever the bass is clear, what is added is in tune, and (where it is clear often
        // enough to tell, a tenth of the frames) next to nothing lands on a wrong note.
        EXPECT_GE (s.inTune, 90.0);
        if (s.clearShare >= 10.0)
        {
            EXPECT_LE (s.wrongNote, 1.0);
        }

        // The pitched layers add nothing unpitched: wherever the low band holds no clear pitch (a
        // kick's sweep, a stab under a pad, kicks that blur a held note), never more than 6 dB
        // above what the track itself carries above the speaker's cut-off. On kicks and stabs
        // the attacks do not swell them either: within 80 ms of one, no more than 2 dB above
        // their average.
        EXPECT_LE (s.unclearPeakDb, 6.0);
        if (e.kind == Kind::attacks)
        {
            EXPECT_LE (s.attackDb, 2.0);
        }

        if (const char* dir = std::getenv ("KELV_MUSIC_WRITE"); dir != nullptr && *dir != '\0')
        {
            const std::string base = std::string (dir) + "/" + e.name;
            writeWav (base + " input.wav", input);
            auto pitched = p;
            pitched.drive = 0.0f;
            writeWav (base + " added.wav", added (input, p));
            writeWav (base + " added drive 0.wav", added (input, pitched));
        }
    }
}

} // namespace
