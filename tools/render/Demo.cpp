/*
 * Synthesizes a bass line and a kick, renders one with the other as sidechain, and prints what the
 * render did to them. Both signals are computed sample by sample from the same tempo and length
 * constants, so they line up in time. runDemo() writes them to disk first because renderFile() is
 * given paths, then builds its summary from the RenderResult, comparing the learnt key and scale
 * with those the line was written in.
 */
#include "Demo.h"

#include "AudioFiles.h"
#include "Renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace render
{

namespace demo
{
namespace
{
    constexpr double twoPi = 6.283185307179586;
    constexpr double beatSeconds = 60.0 / bpm;

    // Eight bars of four beats at 0.5 s each are 16 s, or 705600 samples.
    int lengthInSamples() { return static_cast<int> (std::lround (bars * 4 * beatSeconds * sampleRate)); }

    // Equal temperament around A4, MIDI 69 = 440 Hz; MIDI 28 gives about 41.2 Hz. Fractional notes
    // are valid, which the slides rely on.
    double hzOf (double midi) { return 440.0 * std::exp2 ((midi - 69.0) / 12.0); }

    /** One bass note on a grid of beats. A slide bends the pitch to slideTo (a MIDI note)
        over the last half of the note. */
    struct Note
    {
        // In the table below, startBeat counts from the start of the bar; line() turns it into
        // beats from the start of the piece.
        double startBeat, lengthBeats;
        int midi;
        // -1 means no slide.
        int slideTo = -1;
    };

    // E1 = 28, F#1 = 30, G1 = 31, A1 = 33, B1 = 35, C2 = 36, D2 = 38, E2 = 40.
    // Em | Em | C | D | Em | G | Am | B, rooted on long notes with the tonic leaned on.
    const std::vector<Note>& line()
    {
        static const std::vector<Note> notes = [] {
            // One row per bar, each note as start, length, pitch and optional slide target: { 2.0,
            // 1.0, 33, 35 } starts on the third beat, lasts one beat and slides from A1 to B1.
            const std::vector<std::vector<Note>> barNotes {
                { { 0.0, 1.5, 28 }, { 2.0, 0.5, 28 }, { 2.5, 0.5, 40 }, { 3.0, 0.5, 38 }, { 3.5, 0.5, 35 } },
                { { 0.0, 1.0, 28 }, { 1.0, 0.5, 31 }, { 2.0, 1.0, 33, 35 }, { 3.0, 0.5, 35 } },
                { { 0.0, 1.5, 36 }, { 2.0, 0.5, 36 }, { 2.5, 0.5, 31 }, { 3.0, 0.5, 36 }, { 3.5, 0.5, 35 } },
                { { 0.0, 1.5, 38 }, { 2.0, 0.5, 38 }, { 2.5, 0.5, 33 }, { 3.0, 1.0, 38, 28 } },
                { { 0.0, 1.5, 28 }, { 2.0, 0.5, 28 }, { 2.5, 0.5, 35 }, { 3.0, 0.5, 31 }, { 3.5, 0.5, 33 } },
                { { 0.0, 1.5, 31 }, { 2.0, 0.5, 31 }, { 2.5, 0.5, 38 }, { 3.0, 1.0, 35, 33 } },
                { { 0.0, 1.5, 33 }, { 2.0, 0.5, 33 }, { 2.5, 0.5, 40 }, { 3.0, 0.5, 36 }, { 3.5, 0.5, 35 } },
                { { 0.0, 1.5, 35 }, { 2.0, 0.5, 35 }, { 2.5, 0.5, 30 }, { 3.0, 1.0, 28 } },
            };
            std::vector<Note> all;
            for (size_t b = 0; b < barNotes.size(); ++b)
                for (auto n : barNotes[b])
                {
                    // The note at 2.5 in the third bar (b = 2) moves to beat 10.5.
                    n.startBeat += 4.0 * static_cast<double> (b);
                    all.push_back (n);
                }
            return all;
        }();
        return notes;
    }
} // namespace

juce::AudioBuffer<float> bassLine()
{
    const int length = lengthInSamples();
    juce::AudioBuffer<float> out (1, length);
    out.clear();
    auto* x = out.getWritePointer (0);

    constexpr double attack = 0.004, release = 0.03, decay = 0.25, sustain = 0.7;
    constexpr double toneCutoffHz = 160.0; // a round synth bass: the kind that vanishes on a phone
    constexpr double level = 0.42;

    for (const auto& note : line())
    {
        const auto start = static_cast<int> (std::lround (note.startBeat * beatSeconds * sampleRate));
        // Staccato: every note stops a little before its slot ends.
        const double seconds = note.lengthBeats * beatSeconds * 0.92;
        // Clamped to the end of the buffer, so a note added or lengthened at the end of the table
        // cannot write past it.
        const int count = std::min (length - start, static_cast<int> (seconds * sampleRate));
        double phase = 0.0;

        for (int i = 0; i < count; ++i)
        {
            const double t = i / sampleRate;
            double midi = note.midi;
            // The bend follows a smoothstep curve in semitones, flat at both ends, so the pitch
            // neither jumps nor kinks. A one-beat slide from 33 to 35 sounds for 0.46 s, starts
            // bending at 0.23 s and passes 34 at 0.345 s.
            if (note.slideTo >= 0 && t > 0.5 * seconds)
            {
                const double u = (t - 0.5 * seconds) / (0.5 * seconds);
                midi += (note.slideTo - note.midi) * u * u * (3.0 - 2.0 * u);
            }
            const double f0 = hzOf (midi);
            // Phase is accumulated in cycles rather than computed as f0 * t, which would make the
            // pitch wrong while f0 is moving. Dropping whole cycles is inaudible because each
            // harmonic multiplies the phase by an integer.
            phase += f0 / sampleRate;
            phase -= std::floor (phase);

            double s = 0.0;
            // Sums at most 16 harmonics and stops below 0.45 of the sample rate to avoid aliasing.
            // For this line the count is the limit that applies: the top note, MIDI 40, reaches
            // only about 1.3 kHz.
            for (int k = 1; k <= 16 && k * f0 < 0.45 * sampleRate; ++k)
            {
                // Sawtooth amplitudes of 1/k are scaled by the magnitude of a second-order
                // Butterworth low-pass. At r = 1 a harmonic is down 3 dB, and well above the
                // cutoff it loses a further 12 dB per octave.
                const double r = k * f0 / toneCutoffHz;
                s += std::sin (twoPi * k * phase) / (k * std::sqrt (1.0 + r * r * r * r));
            }

            // Rises linearly over 4 ms, then falls exponentially from 1 towards the sustain level
            // of 0.7. Both branches give 1 at the end of the attack, so there is no step.
            double env = t < attack ? t / attack : sustain + (1.0 - sustain) * std::exp (-(t - attack) / decay);
            // Fades linearly over the last 30 ms. The factor cannot go negative, since count keeps
            // t below seconds.
            env *= std::min (1.0, (seconds - t) / release);
            // Samples are assigned, not added, so notes must not overlap: a later note would cut
            // off the one before it.
            x[start + i] = static_cast<float> (level * env * s);
        }
    }
    return out;
}

juce::AudioBuffer<float> kick()
{
    const int length = lengthInSamples();
    juce::AudioBuffer<float> out (1, length);
    out.clear();
    auto* x = out.getWritePointer (0);

    // A fixed seed makes the kick identical on every run.
    std::uint32_t noise = 0x2545F491u;
    for (int beat = 0; beat < bars * 4; ++beat)
    {
        const auto start = static_cast<int> (std::lround (beat * beatSeconds * sampleRate));
        // A hit lasts 0.4 s against a beat of 0.5 s, so it ends before the next one overwrites the
        // buffer. At tempos above 150 BPM it would be cut short.
        const int count = std::min (length - start, static_cast<int> (0.4 * sampleRate));
        double phase = 0.0;
        for (int i = 0; i < count; ++i)
        {
            const double t = i / sampleRate;
            // The pitch sweeps from 155 Hz down towards 45 Hz, reaching about 85 Hz after 35 ms.
            phase += (45.0 + 110.0 * std::exp (-t / 0.035)) / sampleRate;
            noise = noise * 1664525u + 1013904223u;
            // The top 24 bits of the generator, divided by 2^23 and shifted by 1, give noise in
            // [-1, 1). It decays within a few milliseconds, leaving only the body of the kick.
            const double click = (static_cast<double> (noise >> 8) / 8388608.0 - 1.0) * std::exp (-t / 0.002);
            x[start + i] = static_cast<float> (0.8 * std::exp (-t / 0.18) * std::sin (twoPi * phase) + 0.25 * click);
        }
    }
    return out;
}
} // namespace demo

//==============================================================================
namespace
{
    juce::String signedDb (double db)
    {
        // juce::String writes a minus sign but no plus, so the plus is added here.
        return (db >= 0.0 ? "+" : "") + juce::String (db, 1) + " dB";
    }

    juce::String loudnessText (const Loudness& l)
    {
        return lufsText (l.integratedLufs) + ", range " + juce::String (l.rangeLu, 1) + " LU, true peak "
               + (std::isfinite (l.truePeakDbtp) ? juce::String (l.truePeakDbtp, 1) : juce::String ("-inf")) + " dBTP";
    }

    /** When the key in use reached its final value for good, in seconds; negative if never. */
    double settledAt (const RenderResult& r)
    {
        if (r.key < 0)
            return -1.0;
        double since = -1.0;
        for (const auto& h : r.hops)
        {
            // Key and scale must both match. Any other hop discards the time found so far: a key
            // reached at 1.2 s, lost at 3.0 s and back at 3.4 s settles at 3.4 s, and one that
            // differs in the last hop never settles.
            const bool isFinal = h.key == r.key && h.scale == r.scale;
            if (! isFinal)
                since = -1.0;
            else if (since < 0.0)
                since = h.time;
        }
        return since;
    }
} // namespace

juce::Result runDemo (const Options& options)
{
    const auto dir = options.demoDir;
    if (dir.existsAsFile())
        return juce::Result::fail (displayName (dir) + " is a file, not a folder");
    if (auto r = dir.createDirectory(); r.failed())
        return juce::Result::fail ("cannot create the folder " + displayName (dir) + ": " + r.getErrorMessage());

    Options job = options;
    // Cleared in the copy so that the job describes an ordinary render of files; options not
    // overwritten here carry over from the caller.
    job.demoDir = juce::File();
    job.input = dir.getChildFile ("demo-input.wav");
    job.sidechain = dir.getChildFile ("demo-kick.wav");
    job.output = dir.getChildFile ("demo-output.wav");
    job.report = dir.getChildFile ("report.json");
    job.snapshot = dir.getChildFile ("editor.png");
    job.plot = dir.getChildFile ("plot.png");
    if (job.preset.isEmpty())
        job.preset = "Phone Speaker";

    // Both inputs have to be on disk before renderFile() is called with their paths.
    if (auto r = writeWav (job.input, demo::bassLine(), demo::sampleRate, false); r.failed())
        return r;
    if (auto r = writeWav (job.sidechain, demo::kick(), demo::sampleRate, false); r.failed())
        return r;

    RenderResult result;
    if (auto r = renderFile (job, result); r.failed())
        return r;

    // duck is kept as a fraction and printed as a percentage, so a peak of 0.35 reads 35%.
    float deepestDuck = 0.0f;
    for (const auto& h : result.hops)
        deepestDuck = std::max (deepestDuck, h.duck);

    const auto played = result.keyNames[demo::playedKey] + " " + result.scaleNames[demo::playedScale];
    const auto settled = settledAt (result);
    const bool right = result.key == demo::playedKey && result.scale == demo::playedScale;

    juce::String s;
    s << "Kelvarune demo: " << juce::String (static_cast<double> (result.inputSamples) / demo::sampleRate, 1) << " s of bass in " << played
      << " at " << juce::String (demo::bpm, 0) << " BPM with slides and rests, a four-on-the-floor kick on the sidechain, preset \""
      << job.preset << "\"\n";
    s << "  key    learnt " << result.keyName() << " (played " << played << (right ? ")" : ", NOT what was played)")
      << ", " << juce::String (juce::roundToInt (100.0f * result.keyConfidence)) << "% sure"
      << (settled >= 0.0 ? ", settled after " + juce::String (settled, 1) + " s" : juce::String()) << "\n";
    // Differences of dB levels are gains: from -42.0 to -30.5 dBFS prints +11.5 dB.
    s << "  phone  " << signedDb (result.output.phoneBandDb - result.input.phoneBandDb)
      << " above 300 Hz, what a phone-sized speaker plays (input " << juce::String (result.input.phoneBandDb, 1)
      << " dBFS, output " << juce::String (result.output.phoneBandDb, 1) << " dBFS)\n";
    s << "  low    " << signedDb (result.output.lowBandDb - result.input.lowBandDb)
      << " below 300 Hz (input " << juce::String (result.input.lowBandDb, 1)
      << " dBFS, output " << juce::String (result.output.lowBandDb, 1) << " dBFS)\n";
    s << "  duck   the kick took the new layers down by up to " << juce::String (juce::roundToInt (100.0f * deepestDuck)) << "%\n";
    s << "  loud   input " << loudnessText (result.inputLoudness) << "\n"
      << "         output " << loudnessText (result.outputLoudness);
    // With matching requested, the gain applied is shown; otherwise the change in integrated
    // loudness, with signedDb()'s unit swapped for LU.
    if (result.match.requested)
        s << ", matched by " << signedDb (result.match.appliedGainDb) << (result.match.limitedByPeak ? " (held under -1 dBTP)" : "");
    else
        s << " (" << signedDb (result.outputLoudness.integratedLufs - result.inputLoudness.integratedLufs).replace (" dB", " LU")
          << "; --match-loudness evens it out for a fair A/B)";
    s << "\n";
    s << "  wrote  " << displayName (dir) << "/: demo-input.wav, demo-kick.wav, demo-output.wav, report.json, editor.png, plot.png\n";

    std::fputs (s.toRawUTF8(), stdout);
    return juce::Result::ok();
}

} // namespace render
