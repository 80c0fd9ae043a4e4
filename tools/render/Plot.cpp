/*
 * Draws the result of one render as a single image and encodes it as PNG. drawPlot() writes the
 * heading lines, then lays out two framed panels: the average spectra on a logarithmic frequency
 * axis, and a stack of lanes over time fed by the list of hops. The lanes share one TimeAxis, so a
 * moment sits at the same x in all of them. Each drawing helper paints its own background first,
 * so whatever lies over a lane has to be drawn after it.
 */
#include "Plot.h"

#include "BandMeter.h"
#include "theme.h"

#include <algorithm>
#include <cmath>

namespace render
{

namespace
{
    // The ends of the spectrum's axis. The tick list in drawSpectra() is written out by hand and
    // has to stay within them.
    constexpr float lowHz = 20.0f, highHz = 8000.0f;
    constexpr int margin = 28;

    const char* const pitchNames[12] { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

    // Fractional MIDI note number, 12 to the octave with 440 Hz at 69: 55 Hz is three octaves
    // lower and gives 33. The frequency must be above zero, which callers check before they ask.
    float noteOf (float hz) { return 69.0f + 12.0f * std::log2 (hz / 440.0f); }

    // Note name with octave, where MIDI 60 is C4. For 33 the remainder 9 picks "A" and 33 / 12 - 1
    // gives octave 1, so the text is "A1".
    juce::String noteText (int midi)
    {
        return juce::String (pitchNames[(midi % 12 + 12) % 12]) + juce::String (midi / 12 - 1);
    }

    // Adds the plus sign that number formatting leaves out; a negative value brings its own minus.
    juce::String signedDb (double db)
    {
        return (db >= 0.0 ? "+" : "") + juce::String (db, 1) + " dB";
    }

    /** A framed panel with a caption in the editor's manner; returns the inner plotting area. */
    juce::Rectangle<float> panel (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& title,
                                  const juce::String& subtitle, int seed)
    {
        theme::drawPanelFrame (g, area.toFloat(), seed, 4.0f, 0.55f);
        g.setColour (theme::goldC);
        g.setFont (theme::monoSemi (11.0f).withExtraKerningFactor (0.22f));
        g.drawText (title, area.getX() + 14, area.getY() + 8, 300, 16, juce::Justification::centredLeft, true);
        g.setColour (theme::ink20);
        g.setFont (theme::serifItalic (14.0f));
        g.drawText (subtitle, area.getX() + 14, area.getY() + 7, area.getWidth() - 28, 18, juce::Justification::centredRight, true);
        // Takes 32 px off the top for the caption and a further 34 px off the left, where the
        // lanes and the spectrum write their scale labels outside the returned area.
        return area.toFloat().withTrimmedTop (32.0f).reduced (14.0f, 10.0f).withTrimmedLeft (34.0f);
    }

    //==============================================================================
    /** Log frequency axis from lowHz to highHz across the rectangle. */
    struct FrequencyAxis
    {
        juce::Rectangle<float> r;
        float x (float hz) const { return r.getX() + r.getWidth() * std::log2 (hz / lowHz) / std::log2 (highHz / lowHz); }
        float hz (float px) const { return lowHz * std::exp2 ((px - r.getX()) / r.getWidth() * std::log2 (highHz / lowHz)); }
    };

    /** The spectrum's level at one pixel column: the loudest bin the column covers, or a
        value between the two nearest bins where a column is narrower than a bin. */
    float levelAt (const std::vector<float>& db, double binHz, float fromHz, float toHz)
    {
        // Column edges in fractions of a bin. With bins 10 Hz apart, a column from 95 to 125 Hz
        // runs from 9.5 to 12.5 and takes the loudest of bins 10, 11 and 12.
        const double a = fromHz / binHz, b = toHz / binHz;
        const auto last = static_cast<double> (db.size() - 1);
        // True when a whole bin number lies above a and up to b, so the column has at least one
        // bin of its own.
        if (std::floor (b) > std::floor (a))
        {
            const auto k0 = static_cast<size_t> (std::ceil (a)), k1 = static_cast<size_t> (std::min (std::floor (b), last));
            // This floor is also the answer for a column that lies wholly beyond the last bin,
            // where the loop does not run.
            float best = -150.0f;
            for (auto k = k0; k <= k1; ++k)
                best = std::max (best, db[k]);
            return best;
        }
        // Interpolates at the middle of the column: from 9.2 to 9.6 that is 9.4, which is bin 9
        // plus 0.4 of the step to bin 10. Capping at last - 1 keeps k + 1 inside the vector.
        const double m = std::min (0.5 * (a + b), last - 1.0);
        const auto k = static_cast<size_t> (m);
        const auto t = static_cast<float> (m - static_cast<double> (k));
        return db[k] + t * (db[k + 1] - db[k]);
    }

    // Layers the plot from back to front: background, phone band, grid, input, output, legend.
    // Without both spectra and a positive bin width the curves are left out, but the axes and the
    // legend are still drawn.
    void drawSpectra (juce::Graphics& g, juce::Rectangle<float> r, const RenderResult& res)
    {
        const FrequencyAxis axis { r };
        const auto& in = res.inputSpectrumDb;
        const auto& out = res.outputSpectrumDb;
        // Guards the calls to levelAt(), which divides by the bin width and indexes into the
        // spectra.
        const bool have = ! in.empty() && ! out.empty() && res.spectrumBinHz > 0.0;

        g.setColour (theme::ink95);
        g.fillRect (r);

        // The band a phone speaker plays: everything above about 300 Hz.
        const float bandX = axis.x (static_cast<float> (BandMeter::splitHz));
        g.setColour (theme::paper.withAlpha (0.06f));
        g.fillRect (juce::Rectangle<float> (bandX, r.getY(), r.getRight() - bandX, r.getHeight()));
        g.setColour (theme::paper.withAlpha (0.45f));
        g.setFont (theme::serifItalic (15.0f));
        g.drawText ("what a phone speaker plays", juce::Rectangle<float> (bandX + 8.0f, r.getY() + 4.0f, 260.0f, 18.0f),
                    juce::Justification::centredLeft, true);

        // Level range: the loudest point of either spectrum at the top, 84 dB below it at the bottom.
        float top = -150.0f;
        // Scans both spectra at one-pixel steps, so the scale follows what is visible between 20
        // Hz and 8 kHz; a louder bin outside that range does not affect it.
        if (have)
            for (float px = r.getX(); px < r.getRight(); px += 1.0f)
                top = std::max ({ top, levelAt (in, res.spectrumBinHz, axis.hz (px), axis.hz (px + 1.0f)),
                                  levelAt (out, res.spectrumBinHz, axis.hz (px), axis.hz (px + 1.0f)) });
        // Rounds up to a multiple of 6 dB with at least 3 dB of headroom: a peak of -31.2 gives
        // ceil(-4.7) = -4, so the top is -24 dB.
        top = 6.0f * std::ceil ((top + 3.0f) / 6.0f);
        const float range = 84.0f;
        // Levels outside the range are held at the edges, so a curve cannot leave the panel.
        auto y = [&] (float db) { return r.getY() + r.getHeight() * std::clamp ((top - db) / range, 0.0f, 1.0f); };

        g.setFont (theme::mono (10.0f));
        // Draws a line every 12 dB. The extra 0.1 leaves out the one at the very bottom, top - 84,
        // where the "dB" unit is written instead.
        for (float db = top; db >= top - range + 0.1f; db -= 12.0f)
        {
            g.setColour (theme::paper.withAlpha (0.08f));
            g.drawHorizontalLine (juce::roundToInt (y (db)), r.getX(), r.getRight());
            g.setColour (theme::ink20);
            g.drawText (juce::String (juce::roundToInt (db)), juce::Rectangle<float> (r.getX() - 40.0f, y (db) - 6.0f, 34.0f, 12.0f),
                        juce::Justification::centredRight, false);
        }
        g.setColour (theme::ink20);
        g.drawText ("dB", juce::Rectangle<float> (r.getX() - 40.0f, r.getBottom() - 12.0f, 34.0f, 12.0f), juce::Justification::centredRight, false);

        const std::pair<float, const char*> ticks[] { { 20.0f, "20" }, { 50.0f, "50" }, { 100.0f, "100" }, { 200.0f, "200" },
                                                      { 500.0f, "500" }, { 1000.0f, "1k" }, { 2000.0f, "2k" }, { 5000.0f, "5k" }, { 8000.0f, "8k Hz" } };
        for (const auto& [hz, text] : ticks)
        {
            const float x = axis.x (hz);
            g.setColour (theme::paper.withAlpha (0.08f));
            g.drawVerticalLine (juce::roundToInt (x), r.getY(), r.getBottom());
            g.setColour (theme::ink20);
            g.drawText (text, juce::Rectangle<float> (x - 30.0f, r.getBottom() + 3.0f, 60.0f, 12.0f),
                        hz >= highHz ? juce::Justification::centredRight : juce::Justification::centred, false);
        }

        if (have)
        {
            // Builds an open path with one point per pixel, each covering the half pixel on either
            // side, so that a narrow peak between two points is not missed.
            auto curve = [&] (const std::vector<float>& db) {
                juce::Path p;
                for (float px = r.getX(); px <= r.getRight(); px += 1.0f)
                {
                    const auto v = y (levelAt (db, res.spectrumBinHz, axis.hz (px - 0.5f), axis.hz (px + 0.5f)));
                    if (px == r.getX())
                        p.startNewSubPath (px, v);
                    else
                        p.lineTo (px, v);
                }
                return p;
            };

            auto inPath = curve (in);
            // The fill is a copy closed along the bottom edge. The original stays open, so that
            // stroking it outlines the curve alone and not the sides of the panel.
            auto fill = inPath;
            fill.lineTo (r.getRight(), r.getBottom());
            fill.lineTo (r.getX(), r.getBottom());
            fill.closeSubPath();
            g.setColour (theme::ink40.withAlpha (0.35f));
            g.fillPath (fill);
            g.setColour (theme::ink20);
            g.strokePath (inPath, juce::PathStrokeType (1.2f));

            // Drawn after the input so that the output lies on top where the two curves cross.
            g.setColour (theme::goldC.withAlpha (0.9f));
            g.strokePath (curve (out), juce::PathStrokeType (1.6f));
        }

        // Legend.
        const auto legend = juce::Rectangle<float> (r.getRight() - 200.0f, r.getY() + 26.0f, 190.0f, 40.0f);
        g.setFont (theme::monoSemi (11.0f).withExtraKerningFactor (0.12f));
        g.setColour (theme::ink20);
        g.fillRect (legend.getX(), legend.getY() + 7.0f, 24.0f, 2.0f);
        g.drawText ("INPUT", legend.withTrimmedLeft (32.0f).withHeight (16.0f), juce::Justification::centredLeft, false);
        g.setColour (theme::goldC);
        g.fillRect (legend.getX(), legend.getY() + 27.0f, 24.0f, 2.0f);
        g.drawText ("OUTPUT", legend.withTrimmedLeft (32.0f).withTrimmedTop (20.0f).withHeight (16.0f), juce::Justification::centredLeft, false);
    }

    //==============================================================================
    struct TimeAxis
    {
        juce::Rectangle<float> r;
        double seconds;
        float x (double t) const { return r.getX() + r.getWidth() * static_cast<float> (std::clamp (t / seconds, 0.0, 1.0)); }
    };

    /** Hops at which the layers are sounding. */
    bool layersOn (const HopEntry& h) { return h.gate > 0.05f && h.targetHz > 0.0f; }

    // Draws tracked and built notes on a semitone grid whose range is fitted to the notes that
    // occur, with the final key marked in the grid.
    void drawNotes (juce::Graphics& g, juce::Rectangle<float> r, const TimeAxis& time, const RenderResult& res)
    {
        g.setColour (theme::ink95);
        g.fillRect (r);

        // Starts inverted, so that lo is still above hi after the loop when no hop had a note to
        // show.
        float lo = 1000.0f, hi = -1000.0f;
        for (const auto& h : res.hops)
        {
            if (h.voiced && h.trackedHz > 0.0f)
            {
                lo = std::min (lo, noteOf (h.trackedHz));
                hi = std::max (hi, noteOf (h.trackedHz));
            }
            if (layersOn (h))
            {
                lo = std::min (lo, noteOf (h.targetHz));
                hi = std::max (hi, noteOf (h.targetHz));
            }
        }
        if (lo > hi)
        {
            g.setColour (theme::ink20);
            g.setFont (theme::serifItalic (16.0f));
            g.drawText ("no bass note was heard", r, juce::Justification::centred, false);
            return;
        }
        // Leaves two semitones of room at each end and spans at least an octave. If only 55 Hz
        // occurs, lo and hi are both 33, and the grid runs from 31 to 43.
        const int bottomNote = static_cast<int> (std::floor (lo)) - 2;
        const int topNote = std::max (static_cast<int> (std::ceil (hi)) + 2, bottomNote + 12);
        auto y = [&] (float note) { return r.getBottom() - r.getHeight() * (note - static_cast<float> (bottomNote)) / static_cast<float> (topNote - bottomNote); };

        // A line per semitone, brighter on the notes of the final key; names at the left.
        const int keyMask = res.key >= 0 ? [&] {
            const int major[] { 0, 2, 4, 5, 7, 9, 11 }, minor[] { 0, 2, 3, 5, 7, 8, 10 };
            if (res.scale == 2)
                return 4095;
            const int* steps = res.scale == 0 ? major : minor;
            int m = 0;
            for (int i = 0; i < 7; ++i)
                m |= 1 << ((res.key + steps[i]) % 12);
            return m;
        }()
                                         : 0;
        // Above 30 semitones the labels would crowd each other, so only the Cs keep theirs.
        const int labelEvery = topNote - bottomNote > 30 ? 12 : 1;
        g.setFont (theme::mono (9.5f));
        for (int n = bottomNote; n <= topNote; ++n)
        {
            // Adding 12 before the second remainder keeps the shift from going negative for notes
            // below 0.
            const bool inKey = ((keyMask >> ((n % 12 + 12) % 12)) & 1) != 0;
            g.setColour (theme::paper.withAlpha (inKey ? 0.10f : 0.035f));
            g.drawHorizontalLine (juce::roundToInt (y (static_cast<float> (n))), r.getX(), r.getRight());
            // In a small range the notes of the key are labelled, or all notes when there is no
            // key. C is labelled in either case, even when it lies outside the key.
            if ((labelEvery == 1 && inKey) || n % 12 == 0 || (labelEvery == 1 && keyMask == 0))
            {
                g.setColour (inKey ? theme::ink20 : theme::ink40);
                g.drawText (noteText (n), juce::Rectangle<float> (r.getX() - 40.0f, y (static_cast<float> (n)) - 6.0f, 34.0f, 12.0f),
                            juce::Justification::centredRight, false);
            }
        }

        // The note of the new layers: a pink line while the gate is open, brighter the wider.
        const auto hop = res.hopSamples > 0 ? res.hopSamples / res.sampleRate : 0.03;
        for (size_t i = 0; i < res.hops.size(); ++i)
        {
            const auto& h = res.hops[i];
            if (! layersOn (h))
                continue;
            // A hop's time is taken as its end, so its bar reaches back by one hop and bars of
            // consecutive hops join up.
            const float x0 = time.x (h.time - hop), x1 = time.x (h.time);
            const float v = y (noteOf (h.targetHz));
            g.setColour (theme::pink.withAlpha (0.35f + 0.65f * std::clamp (h.gate, 0.0f, 1.0f)));
            // At least one pixel wide, because in a long file a hop can be narrower than that and
            // would fade away.
            g.fillRect (juce::Rectangle<float> (x0, v - 2.5f, std::max (1.0f, x1 - x0), 5.0f));
        }

        // The tracked note of the bass: a paper dot at every voiced hop.
        g.setColour (theme::paper);
        for (const auto& h : res.hops)
            if (h.voiced && h.trackedHz > 0.0f)
                g.fillEllipse (time.x (h.time - 0.5 * hop) - 1.6f, y (noteOf (h.trackedHz)) - 1.6f, 3.2f, 3.2f);

        const auto legend = juce::Rectangle<float> (r.getRight() - 330.0f, r.getY() + 6.0f, 320.0f, 16.0f);
        g.setFont (theme::monoSemi (11.0f).withExtraKerningFactor (0.12f));
        g.setColour (theme::paper);
        g.fillEllipse (legend.getX(), legend.getCentreY() - 2.0f, 4.0f, 4.0f);
        g.drawText ("BASS (TRACKED)", legend.withTrimmedLeft (12.0f), juce::Justification::centredLeft, false);
        g.setColour (theme::pink);
        g.fillRect (legend.getX() + 160.0f, legend.getCentreY() - 2.5f, 18.0f, 5.0f);
        g.drawText ("NEW LAYERS", legend.withTrimmedLeft (186.0f), juce::Justification::centredLeft, false);
    }

    /** A lane of one value from 0 to 1 against time, filled from the bottom. */
    void drawLane (juce::Graphics& g, juce::Rectangle<float> r, const TimeAxis& time, const RenderResult& res,
                   float HopEntry::*value, juce::Colour colour, const juce::String& caption)
    {
        g.setColour (theme::ink95);
        g.fillRect (r);
        g.setColour (theme::paper.withAlpha (0.08f));
        g.drawHorizontalLine (juce::roundToInt (r.getY() + 0.5f * r.getHeight()), r.getX(), r.getRight());

        // The outline starts at the bottom left, rises to the first hop, follows the values and
        // drops back to the bottom at the last hop's time. With no hops it collapses to a point,
        // and only the background, caption and scale remain.
        juce::Path p;
        p.startNewSubPath (r.getX(), r.getBottom());
        for (const auto& h : res.hops)
            p.lineTo (time.x (h.time), r.getBottom() - r.getHeight() * std::clamp (h.*value, 0.0f, 1.0f));
        p.lineTo (res.hops.empty() ? r.getX() : time.x (res.hops.back().time), r.getBottom());
        p.closeSubPath();
        g.setColour (colour.withAlpha (0.55f));
        g.fillPath (p);
        g.setColour (colour);
        g.strokePath (p, juce::PathStrokeType (1.0f));

        // The caption stands above the fill, in paper, so a full lane does not swallow it.
        g.setFont (theme::monoSemi (10.0f).withExtraKerningFactor (0.16f));
        g.setColour (theme::paper.withAlpha (0.85f));
        g.drawText (caption, juce::Rectangle<float> (r.getX() + 6.0f, r.getY() + 2.0f, 200.0f, 14.0f), juce::Justification::centredLeft, false);
        g.setFont (theme::mono (9.0f));
        g.setColour (theme::ink20);
        g.drawText ("1", juce::Rectangle<float> (r.getX() - 40.0f, r.getY() - 1.0f, 34.0f, 12.0f), juce::Justification::centredRight, false);
        g.drawText ("0", juce::Rectangle<float> (r.getX() - 40.0f, r.getBottom() - 11.0f, 34.0f, 12.0f), juce::Justification::centredRight, false);
    }

    /** A second value over a lane's fill: its outline alone, and its caption beside the lane's. */
    void drawTrace (juce::Graphics& g, juce::Rectangle<float> r, const TimeAxis& time, const RenderResult& res,
                    float HopEntry::*value, juce::Colour colour, const juce::String& caption, float captionX)
    {
        juce::Path p;
        p.startNewSubPath (r.getX(), r.getBottom());
        for (const auto& h : res.hops)
            p.lineTo (time.x (h.time), r.getBottom() - r.getHeight() * std::clamp (h.*value, 0.0f, 1.0f));
        // The path is left open here, so no line is stroked back along the bottom.
        p.lineTo (res.hops.empty() ? r.getX() : time.x (res.hops.back().time), r.getBottom());
        g.setColour (colour);
        g.strokePath (p, juce::PathStrokeType (1.5f));

        g.setFont (theme::monoSemi (10.0f).withExtraKerningFactor (0.16f));
        g.drawText (caption, juce::Rectangle<float> (r.getX() + captionX, r.getY() + 2.0f, 200.0f, 14.0f), juce::Justification::centredLeft, false);
    }

    /** The key in use, one box per stretch in which it held. */
    void drawKeyLane (juce::Graphics& g, juce::Rectangle<float> r, const TimeAxis& time, const RenderResult& res)
    {
        g.setColour (theme::ink95);
        g.fillRect (r);
        g.setFont (theme::monoSemi (11.0f).withExtraKerningFactor (0.14f));

        size_t i = 0;
        double start = 0.0;
        while (i < res.hops.size())
        {
            // Finds the run of hops with the same key and scale; j stops at the first hop that
            // differs. The hop at i matches itself, so j moves on by at least one, which keeps
            // hops[j - 1] valid and lets the outer loop end.
            const auto key = res.hops[i].key, scale = res.hops[i].scale;
            size_t j = i;
            while (j < res.hops.size() && res.hops[j].key == key && res.hops[j].scale == scale)
                ++j;
            const double end = res.hops[j - 1].time;
            const auto box = juce::Rectangle<float> (time.x (start), r.getY() + 3.0f, std::max (1.0f, time.x (end) - time.x (start)), r.getHeight() - 6.0f);

            // A negative key means none has been found yet, and it must not be used as an index
            // into keyNames.
            const bool learnt = key >= 0;
            // Full gold marks stretches that agree with the key the render ended on; earlier,
            // different keys are dimmed.
            const auto colour = learnt ? (key == res.key && scale == res.scale ? theme::goldC : theme::goldDim) : theme::ink40;
            g.setColour (colour.withAlpha (0.18f));
            g.fillRect (box);
            g.setColour (colour.withAlpha (0.7f));
            g.fillRect (box.withWidth (2.0f));
            g.setColour (colour);
            const auto text = learnt ? res.keyNames[key] + " " + res.scaleNames[scale] : juce::String ("learning...");
            g.drawText (text, box.withTrimmedLeft (7.0f), juce::Justification::centredLeft, true);

            // The next box starts where this one ended, so the lane has no gaps between stretches.
            start = end;
            i = j;
        }
        g.setFont (theme::monoSemi (10.0f).withExtraKerningFactor (0.16f));
        g.setColour (theme::ink20);
        g.drawText ("KEY", juce::Rectangle<float> (r.getX() - 44.0f, r.getY(), 38.0f, r.getHeight()), juce::Justification::centredRight, false);
    }

    // Draws vertical lines through all lanes, with their times below at labelY.
    void drawTimeTicks (juce::Graphics& g, juce::Rectangle<float> lanes, float labelY, const TimeAxis& time)
    {
        const double steps[] { 0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0 };
        double step = steps[0];
        // Takes the smallest listed step that gives at most 16 intervals. For 45 s, a step of 2
        // would give 22.5, so 5 is chosen, with 9 intervals.
        for (auto s : steps)
            if (time.seconds / s <= 16.0)
            {
                step = s;
                break;
            }
        // Reached when even 600 s is too fine, beyond 9600 s, where step still holds its initial
        // 0.1. A render of 10000 s gets ceil(625) = 625 s.
        if (time.seconds / step > 16.0)
            step = std::ceil (time.seconds / 16.0);

        g.setFont (theme::mono (10.0f));
        // The small tolerance keeps the last tick when the repeated additions drift slightly past
        // the end.
        for (double t = 0.0; t <= time.seconds + 1e-9; t += step)
        {
            const float x = time.x (t);
            g.setColour (theme::paper.withAlpha (0.07f));
            g.drawVerticalLine (juce::roundToInt (x), lanes.getY(), lanes.getBottom());
            g.setColour (theme::ink20);
            // One decimal is kept only for steps under a second, which would otherwise round to
            // repeated labels. The unit is written once, at zero.
            const auto text = (step < 1.0 ? juce::String (t, 1) : juce::String (juce::roundToInt (t))) + (t == 0.0 ? " s" : "");
            g.drawText (text, juce::Rectangle<float> (x - 30.0f, labelY, 60.0f, 12.0f), juce::Justification::centred, false);
        }
    }
} // namespace

//==============================================================================
juce::Image drawPlot (const juce::String& title, const RenderResult& res)
{
    // A software image keeps its pixels in ordinary memory, so drawing and encoding need no window
    // or graphics device.
    juce::Image image (juce::Image::ARGB, plotWidth, plotHeight, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (theme::window);

    // Title line: the file, then what was done and what it measured.
    g.setColour (theme::pink);
    g.setFont (theme::display (34.0f));
    g.drawText (title, margin, 14, plotWidth - 2 * margin, 40, juce::Justification::centredLeft, true);

    const auto preset = res.presetName.isNotEmpty() ? "preset " + res.presetName : juce::String ("no preset");
    juce::String key = res.keyName();
    // The confidence is a fraction and is shown as a percentage: 0.87 reads "87% sure". It is
    // given only for a learnt key.
    if (res.key >= 0)
        key << (res.keySetByHand ? " (set by hand)" : " (learnt, " + juce::String (juce::roundToInt (100.0f * res.keyConfidence)) + "% sure)");
    g.setColour (theme::ink20);
    g.setFont (theme::serifItalic (17.0f));
    // The middle dot is not ASCII, so its bytes have to be marked as UTF-8 for juce::String to
    // read them correctly.
    const juce::String dot (juce::CharPointer_UTF8 ("   \xc2\xb7   "));
    g.drawText (preset + dot + "key " + key + dot + res.inputFormat + " input, "
                    + juce::String (static_cast<double> (res.inputSamples) / res.sampleRate, 1) + " s at " + juce::String (juce::roundToInt (res.sampleRate)) + " Hz",
                margin, 54, plotWidth - 2 * margin, 22, juce::Justification::centredLeft, true);

    juce::String figures;
    // The change in the phone band is output minus input in dB: going from -30 to -24 reads "+6.0
    // dB".
    figures << "PHONE BAND " << signedDb (res.output.phoneBandDb - res.input.phoneBandDb)
            << "    LOUDNESS IN " << lufsText (res.inputLoudness.integratedLufs) << "  OUT " << lufsText (res.outputLoudness.integratedLufs);
    if (res.match.requested)
        figures << " (matched, " << signedDb (res.match.appliedGainDb) << (res.match.limitedByPeak ? ", held under -1 dBTP)" : ")");
    // A silent signal has a true peak of -inf, which is written out by hand rather than left to
    // number formatting.
    figures << "    TRUE PEAK IN " << (std::isfinite (res.inputLoudness.truePeakDbtp) ? juce::String (res.inputLoudness.truePeakDbtp, 1) : juce::String ("-inf"))
            << "  OUT " << (std::isfinite (res.outputLoudness.truePeakDbtp) ? juce::String (res.outputLoudness.truePeakDbtp, 1) : juce::String ("-inf")) << " dBTP"
            << "    LRA IN " << juce::String (res.inputLoudness.rangeLu, 1) << "  OUT " << juce::String (res.outputLoudness.rangeLu, 1) << " LU";
    g.setColour (theme::goldC);
    g.setFont (theme::monoSemi (12.0f).withExtraKerningFactor (0.08f));
    g.drawText (figures, margin, 80, plotWidth - 2 * margin, 18, juce::Justification::centredLeft, true);

    g.setColour (theme::goldC.withAlpha (0.7f));
    g.strokePath (theme::wobblyLine ({ static_cast<float> (margin), 106.0f }, { static_cast<float> (plotWidth - margin), 106.0f }, 23, 0.9f, 12.0f),
                  juce::PathStrokeType (1.0f));

    // Spectra.
    const auto spectrumArea = juce::Rectangle<int> (margin, 122, plotWidth - 2 * margin, 330);
    auto spectrum = panel (g, spectrumArea, "SPECTRUM", "long-term average of input and output: where the new harmonics land", 207);
    // The 16 px taken off the bottom make room for the frequency labels, which drawSpectra()
    // writes below its area. The time lanes get the same strip for theirs.
    drawSpectra (g, spectrum.withTrimmedBottom (16.0f), res);

    // Time lanes.
    const auto timeArea = juce::Rectangle<int> (margin, 474, plotWidth - 2 * margin, plotHeight - 474 - 18);
    auto lanes = panel (g, timeArea, "OVER TIME", "what it heard and what it built, every pitch hop", 214).withTrimmedBottom (16.0f);
    // Spans the output rather than the input, so that the tail has its place on the axis. The
    // lower bound keeps TimeAxis from dividing by zero for an empty render.
    const TimeAxis time { lanes, std::max (1.0e-3, static_cast<double> (res.outputSamples) / res.sampleRate) };

    const float gap = 6.0f, keyH = 26.0f, laneH = 44.0f;
    // The notes get what the fixed lanes leave: 26 + 2 x 44 + 3 x 6 = 132 px are set aside. The
    // calls below cut the strips off from the top in that same order, so an added lane must be
    // counted here as well.
    const float notesH = lanes.getHeight() - keyH - 2.0f * laneH - 3.0f * gap;
    auto rest = lanes;
    const auto notesR = rest.removeFromTop (notesH);
    rest.removeFromTop (gap);
    const auto gateR = rest.removeFromTop (laneH);
    rest.removeFromTop (gap);
    const auto duckR = rest.removeFromTop (laneH);
    rest.removeFromTop (gap);
    const auto keyR = rest.removeFromTop (keyH);

    drawTimeTicks (g, lanes, lanes.getBottom() + 3.0f, time);
    drawNotes (g, notesR, time, res);
    drawLane (g, gateR, time, res, &HopEntry::gate, theme::goldC, "GATE");
    drawTrace (g, gateR, time, res, &HopEntry::bridge, theme::pink, "BRIDGE", 52.0f); // stands in while the gate waits
    drawLane (g, duckR, time, res, &HopEntry::duck, theme::accent, "KICK DUCK");
    drawKeyLane (g, keyR, time, res);

    return image;
}

// Encodes into a stream that the caller has opened; displayed is used only to name the file in the
// error message.
juce::Result writePlot (juce::OutputStream& out, const juce::String& displayed, const Options& options, const RenderResult& result)
{
    const auto image = drawPlot (options.input.getFileName(), result);
    juce::PNGImageFormat png;
    // An invalid image is caught before the encoder sees it. A failure can come after some bytes
    // were written, so the stream's content is not usable then.
    if (! image.isValid() || ! png.writeImageToStream (image, out))
        return juce::Result::fail ("cannot write " + displayed + ": the plot could not be encoded");
    return juce::Result::ok();
}

} // namespace render
