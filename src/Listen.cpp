/*
 * Draws the panel that shows which note is tracked, where it is pulled, which key is in use and
 * which layers are being built. The listenview functions turn numbers into text, positions,
 * heights and colours and hold no state, while the paint helpers below them place the results in
 * four stacked rows. On a repaint, Listen::paint reads the engine's display feed and the current
 * parameters, settles which key to show, splits the height into rows and hands each row to its
 * helper. The notice text is the one thing this code changes in the component; the rest is read
 * afresh for each paint.
 */
#include "Listen.h"

#include "PluginProcessor.h"
#include "theme.h"

#include <algorithm>
#include <cmath>

namespace listenview
{
namespace
{
    const char* const noteNames[12] { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

    // Both ends of the logarithmic axis: axisPos pins frequencies outside 30 to 4000 Hz to the
    // nearest edge, so changing either value moves the bars, band, lines and labels together.
    constexpr float axisLowHz = 30.0f;
    constexpr float axisHighHz = 4000.0f;
} // namespace

// Rounds to the nearest integer, with ties going to the even neighbour: 2.5 gives 2, 3.5 gives 4
// and -2.5 gives -2. NaN and infinities give 0, so callers can pass a computed value without
// checking it first.
int roundHalfEven (float v) noexcept
{
    if (! std::isfinite (v))
        return 0;

    // Converting a floating-point value that does not fit an int is undefined, so the value is
    // limited to a range that fits before the cast below. Double precision keeps the fraction of
    // any float exact here.
    const auto x = std::clamp (static_cast<double> (v), -1.0e9, 1.0e9);
    const auto below = std::floor (x);
    const auto fraction = x - below;
    auto n = static_cast<int> (below);

    // A float holds halves exactly, so the tie test below is exact.
    if (fraction > 0.5 || (! (fraction < 0.5) && n % 2 != 0))
        ++n;

    return n;
}

juce::String pitchClassName (int pitchClass)
{
    // The remainder of a negative number is negative in C++, so 12 is added and the remainder
    // taken again to keep the index within 0 to 11: -1 becomes 11, which is B.
    return noteNames[(pitchClass % 12 + 12) % 12];
}

// Names the nearest note on the MIDI scale, where 69 is A4. The octave comes from the rounded
// number, not the raw one, so a slightly flat C such as 59.8 reads C4 and not C3.
juce::String noteName (float note)
{
    const auto n = roundHalfEven (note);
    return pitchClassName (n) + juce::String (n / 12 - 1);
}

// Converts hertz to a fractional MIDI note: 440 gives 69 and 220 gives 57. Zero, negative and
// non-finite input gives 0, which is also a real note number, so code that must tell "no pitch"
// apart tests the frequency itself, as paintNoteRow does.
float noteOf (float hz) noexcept
{
    if (! (hz > 0.0f) || ! std::isfinite (hz))
        return 0.0f;

    return 69.0f + 12.0f * std::log2 (hz / 440.0f);
}

bool moved (float trackedNote, float targetNote) noexcept
{
    // The threshold is two cents, and a difference within it counts as already in key. Without it,
    // tiny differences between two measured frequencies would flip the arrow's colour and the
    // wording.
    return std::abs (targetNote - trackedNote) > 0.02f;
}

juce::String trackedDetail (float trackedHz)
{
    const auto note = noteOf (trackedHz);
    // The offset is taken from the nearest note, so it stays within 50 cents either way. For
    // example, 56 Hz is note 33.31, which reads +31c against note 33. Negative numbers bring their
    // own sign, so a plus is added just for zero and above.
    const auto cents = roundHalfEven ((note - static_cast<float> (roundHalfEven (note))) * 100.0f);
    return juce::String (trackedHz, 1) + " Hz  " + (cents >= 0 ? "+" : "") + juce::String (cents) + "c";
}

juce::String targetDetail (float targetHz)
{
    return juce::String (targetHz, 1) + " Hz";
}

juce::String pullText (bool isMoved)
{
    return isMoved ? "pulled into key" : "already in key";
}

// The key line's text. A negative keyIndex means no key is known yet and is handled first, so no
// scale name is shown for it.
juce::String keyText (int keyIndex, int scaleIndex, int keyParam)
{
    if (keyIndex < 0)
        return "KEY  learning...";

    // CHROMATIC needs a key set by hand as well as scale 2. With keyParam at 0, a scale index of 2
    // falls through to MINOR, as does every other value except 0.
    const char* suffix = keyParam != 0 && scaleIndex == 2 ? " CHROMATIC"
                         : scaleIndex == 0                 ? " MAJOR"
                                                           : " MINOR";
    return "KEY  " + pitchClassName (keyIndex) + suffix;
}

// A hand-set key is tested first, so the confidence plays no part in its text. Otherwise the
// confidence is a fraction shown as a percentage, 0.8 giving 80%, and it is not limited here.
juce::String keySource (int keyParam, int keyIndex, float confidence)
{
    if (keyParam != 0)
        return "set by hand";

    if (keyIndex < 0)
        return "auto";

    return "auto  " + juce::String (roundHalfEven (100.0f * confidence)) + "% sure";
}

KeyShown keyShown (int keyParam, int scaleParam, int engineKeyIndex, int engineScaleIndex) noexcept
{
    // The parameter counts keys from 1 while the display counts pitch classes from 0, so 10
    // becomes 9, which is A. Any value outside 1 to 12, including 0 for automatic, takes the
    // engine's key and scale unchanged, and the key may then still be negative.
    if (keyParam >= 1 && keyParam <= 12)
        return { keyParam - 1, std::clamp (scaleParam, 0, 2) };

    return { engineKeyIndex, engineScaleIndex };
}

float axisPos (float hz, float width) noexcept
{
    // Written as a negated comparison so that NaN also lands on the left edge instead of passing
    // into the logarithm.
    if (! (hz >= axisLowHz))
        return 0.0f;

    // Equal frequency ratios take equal widths, so an octave is as wide at 50 Hz as at 1000 Hz.
    // With a width of 300, 300 Hz falls at about 141, and 4000 Hz or more at 300.
    return width * std::log2 (std::min (hz, axisHighHz) / axisLowHz) / std::log2 (axisHighHz / axisLowHz);
}

float barHeight (float level, float viewHeight, float duckDepth) noexcept
{
    // Sixteen pixels at the top stay clear of even a full bar. In a view 116 high, a level of 0.5
    // with a duck depth of 0.5 gives 100 * 0.5 * 0.5 = 25 pixels. A view under 16 pixels gives no
    // bar at all.
    const auto room = std::max (viewHeight - 16.0f, 0.0f);
    return std::min (1.0f, level) * room * (1.0f - std::clamp (duckDepth, 0.0f, 1.0f));
}

// The root is tested before the mask, so it stays pink whatever the mask holds. With no key (a
// negative index) no pitch class can match it, and the mask alone decides.
juce::Colour cellColour (int pitchClass, int keyIndex, int mask)
{
    if (pitchClass == keyIndex)
        return theme::pink;

    return (mask >> pitchClass) & 1 ? theme::goldC : theme::ink40;
}
} // namespace listenview

//==============================================================================
Listen::Listen (KelvaruneProcessor& p) : proc (p) {}

Listen::~Listen() = default;

void Listen::setNotice (const juce::String& text)
{
    // Setting the same text again costs no repaint, so callers may do so as often as they like.
    if (text != notice)
    {
        notice = text;
        repaint();
    }
}

namespace
{
    using namespace listenview;

    /** A row of the panel: its top and its height, in pixels. */
    struct Row
    {
        int top, height;
    };

    /** The panel's rows from the top, each at its nominal height while there is room: the note,
        the key, the pitch-class strip, and the spectrum view (the rest, above its axis labels). */
    struct Rows
    {
        Row note, key, pitchClasses, spectrum;
    };

    Rows rowsFor (int height) noexcept
    {
        int top = 0;
        // Hands out the next strip and moves top down past it, cutting the strip to the height
        // that is left. The calls must therefore run in screen order, and a call whose result is
        // dropped is a gap. At a height of 70, the note gets 58, the gap 4, the key the last 8 and
        // the pitch classes 0.
        const auto take = [&top, height] (int nominal)
        {
            const auto start = top;
            top += std::min (nominal, std::max (height - top, 0));
            return Row { start, top - start };
        };

        Rows rows {};
        rows.note = take (58);
        take (4);
        rows.key = take (18);
        take (6);
        rows.pitchClasses = take (58);
        take (8);
        // The 14 pixels held back are where paintSpectrum writes its axis labels, which start 2
        // below the view and are 12 high; change the two together. At a height of 200 the view
        // starts at 152 and is 34 high.
        rows.spectrum = { top, std::max (height - top - 14, 0) };
        return rows;
    }

    juce::Font monoSmall()
    {
        return theme::mono (9.5f).withExtraKerningFactor (0.1f);
    }

    /** The tracked note, and where it is pulled; or a notice, or that a note is awaited. */
    void paintNoteRow (juce::Graphics& g, const kelv::DisplayFeed& e, const juce::String& notice, int w, Row row)
    {
        // Each frequency is loaded once and reused, so the tests and the text below agree even if
        // the feed changes while painting. The two loads are separate, though, and may come from
        // different updates.
        const auto trackedHz = e.trackedHz.load();
        const auto targetHz = e.targetHz.load();
        const auto trackedNote = noteOf (trackedHz);
        const auto targetNote = noteOf (targetHz);
        const auto isMoved = listenview::moved (trackedNote, targetNote);
        const auto y1 = row.top, n1 = row.height;

        // Validity changes just the colour: a note whose frequency is still in the feed stays on
        // show, dimmed, when pitchValid is not 1.
        g.setColour (e.pitchValid.load() == 1 ? theme::paper : theme::ink40);
        g.setFont (theme::display (40.0f));
        g.drawText (trackedHz > 0.0f ? noteName (trackedNote) : juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94")),
                    0, y1, 92, n1, juce::Justification::centredLeft, true);

        if (trackedHz > 0.0f)
        {
            g.setColour (theme::ink20);
            g.setFont (monoSmall());
            g.drawText (trackedDetail (trackedHz), 92, y1 + 30, 110, std::max (n1 - 30, 0), juce::Justification::centredLeft, true);

            g.setColour (isMoved ? theme::pink : theme::ink40);
            g.setFont (theme::display (22.0f));
            g.drawText (juce::String (juce::CharPointer_UTF8 ("\xe2\x86\x92")), 200, y1 + 8, 24, 30, juce::Justification::centred, true);

            g.setColour (isMoved ? theme::pink : theme::paper);
            g.setFont (theme::display (40.0f));
            g.drawText (noteName (targetNote), 226, y1, 90, 58, juce::Justification::centredLeft, true);

            g.setColour (theme::ink20);
            g.setFont (monoSmall());
            g.drawText (targetDetail (targetHz), 226, y1 + 42, 100, 14, juce::Justification::centredLeft, true);

            g.setFont (theme::serifItalic (12.0f));
            g.drawText (pullText (isMoved), 226, y1 - 2, 110, 14, juce::Justification::centredLeft, true);
        }
        else if (notice.isNotEmpty())
        {
            g.setColour (theme::pink);
            g.setFont (theme::serifItalic (14.0f));
            g.drawFittedText (notice, 60, y1, std::max (w - 60, 0), n1, juce::Justification::centredLeft, 2, 1.0f);
        }
        else
        {
            g.setColour (theme::ink20);
            g.setFont (theme::serifItalic (14.0f));
            g.drawText ("listening for a bass note", 60, y1, w, n1, juce::Justification::centredLeft, true);
        }
    }

    /** The key in use, and where it comes from (by hand, or how sure the tracker is). */
    void paintKeyRow (juce::Graphics& g, const KeyShown& key, int keyParam, float keyConfidence, int w, Row row)
    {
        g.setColour (key.keyIndex < 0 ? theme::ink40 : theme::goldC);
        g.setFont (theme::monoSemi (11.0f).withExtraKerningFactor (0.16f));
        g.drawText (keyText (key.keyIndex, key.scaleIndex, keyParam), 0, row.top, w, row.height, juce::Justification::centredLeft, true);

        g.setColour (theme::ink20);
        g.setFont (theme::serifItalic (12.5f));
        g.drawText (keySource (keyParam, key.keyIndex, keyConfidence), 0, row.top, w, row.height, juce::Justification::centredRight, true);
    }

    /** The twelve pitch-class weights, the key's root and scale marked. */
    void paintPitchClasses (juce::Graphics& g, const kelv::DisplayFeed& e, const KeyShown& key, float wf, Row row)
    {
        const auto cw = wf / 12.0f;
        // Twelve pixels of the row are kept for the names under the cells. A row shorter than that
        // gives cells of no height, not negative ones.
        const auto ch = static_cast<float> (std::max (row.height - 12, 0));
        const auto fy3 = static_cast<float> (row.top);
        const auto mask = kelv::scaleMask (key.keyIndex, key.scaleIndex);

        for (int i = 0; i < 12; ++i)
        {
            const auto xi = static_cast<float> (i) * cw + 2.0f;
            const juce::Rectangle<float> cell { xi, fy3, cw - 4.0f, ch };
            g.setColour (theme::ink95);
            g.fillRect (cell);

            const auto c = cellColour (i, key.keyIndex, mask);
            const auto chroma = e.chroma[i].load();
            // Clamping would let NaN through, so a non-finite weight is turned into an empty cell
            // first.
            const auto v = std::isfinite (chroma) ? std::clamp (chroma, 0.0f, 1.0f) : 0.0f;
            g.setColour (c);
            // Fills from the bottom up: with a cell 46 high and a weight of 0.25, the fill is 11.5
            // high and starts 34.5 below the cell's top.
            g.fillRect (juce::Rectangle<float> { xi, fy3 + (1.0f - v) * ch, cw - 4.0f, v * ch });
            g.setColour (c.withAlpha (0.5f));
            g.drawRect (cell, 1.0f);

            g.setColour (i == key.keyIndex ? theme::pink : (mask >> i) & 1 ? theme::paper : theme::ink40);
            g.setFont (theme::mono (8.5f));
            g.drawText (pitchClassName (i), static_cast<int> (xi - 2.0f), static_cast<int> (fy3 + ch + 1.0f),
                        static_cast<int> (cw), 11, juce::Justification::centred, true);
        }
    }

    /** Two small meters in the spectrum view's top left corner: the layers' gate, and the bridge
        that stands in for the harmonic layer over a note change while the gate waits (the layers
        sound from the first cycles of a note, before the gate rises). */
    void paintLayerMeters (juce::Graphics& g, const kelv::DisplayFeed& e, float left, float top)
    {
        struct Meter
        {
            const char* label;
            float value;
            juce::Colour colour;
        };
        const Meter meters[] { { "GATE", e.gateLevel.load(), theme::goldC }, { "BRIDGE", e.bridgeLevel.load(), theme::pink } };

        constexpr float rowHeight = 11.0f, labelWidth = 38.0f, barWidth = 30.0f;
        // The meters are drawn over the spectrum, so a mostly opaque backing keeps them readable
        // where bars reach this corner.
        g.setColour (theme::ink95.withAlpha (0.8f));
        g.fillRect (juce::Rectangle<float> { left - 2.0f, top - 1.0f, labelWidth + barWidth + 6.0f, 2.0f * rowHeight + 2.0f });

        float y = top;
        for (const auto& m : meters)
        {
            const auto v = std::isfinite (m.value) ? std::clamp (m.value, 0.0f, 1.0f) : 0.0f;
            const bool on = v > 0.0f;
            g.setFont (theme::mono (8.5f).withExtraKerningFactor (0.1f));
            g.setColour (on ? m.colour : theme::ink40);
            g.drawText (m.label, juce::Rectangle<float> { left, y, labelWidth, rowHeight }, juce::Justification::centredLeft, false);

            const juce::Rectangle<float> bar { left + labelWidth, y + 4.0f, barWidth, 3.0f };
            g.setColour (theme::ink40.withAlpha (0.5f));
            g.fillRect (bar);
            g.setColour (m.colour);
            g.fillRect (bar.withWidth (barWidth * v));
            y += rowHeight;
        }
    }

    /** The layers being built on the log-frequency axis, with the phone band, the crossover and
        the focus, the layers' meters, and the axis's labels below. */
    void paintSpectrum (juce::Graphics& g, const kelv::DisplayFeed& e, const kelv::Params& params, int w, Row row)
    {
        const auto wf = static_cast<float> (w);
        const auto y4 = row.top, h4 = row.height, b4 = y4 + h4;
        const auto fy4 = static_cast<float> (y4);
        const auto fh4 = static_cast<float> (h4);
        const auto fb4 = static_cast<float> (b4);
        const auto pos = [wf] (float hz) { return axisPos (hz, wf); };

        g.setColour (theme::ink95);
        g.fillRect (0, y4, w, h4);

        // The band's edges go through the same axis mapping as the bars, so the shading stays true
        // to them at any width.
        const auto bandLeft = pos (300.0f);
        const auto bandWidth = pos (3000.0f) - bandLeft;
        g.setColour (theme::paper.withAlpha (0.06f));
        g.fillRect (juce::Rectangle<float> { bandLeft, fy4, bandWidth, fh4 });
        g.setColour (theme::paper.withAlpha (0.35f));
        g.setFont (theme::serifItalic (11.5f));
        g.drawText ("phone speakers live here", static_cast<int> (bandLeft + 4.0f), y4 + 2,
                    static_cast<int> (bandWidth - 8.0f), 13, juce::Justification::centredLeft, true);

        const auto xoverX = pos (params.xover);
        g.setColour (theme::ink20.withAlpha (0.5f));
        g.drawLine (xoverX, fy4, xoverX, fb4, 1.0f);

        const auto focusX = pos (params.focus);
        const float dashes[] { 3.0f, 3.0f };
        g.setColour (theme::pink.withAlpha (0.8f));
        g.drawDashedLine ({ focusX, fy4, focusX, fb4 }, dashes, 2, 1.0f);

        const auto targetHz = e.targetHz.load();
        if (targetHz > 0.0f)
        {
            const auto duckDepth = e.duckDepth.load();
            const auto builtHz = e.builtHz.load();
            // Scales the sub and harmonic bars by how strongly the layers sound, from 0.35 to 1,
            // so the bars remain visible while the gate is closed. A body level of 0.2 and a gate
            // of 0.5 give 0.35 + 0.65 * 0.3 = 0.545.
            const auto intensity = 0.35f + 0.65f * std::clamp (3.0f * e.bodyLevel.load() * e.gateLevel.load(), 0.0f, 1.0f);
            // Draws one bar standing on the view's bottom edge: a faint 6-pixel halo with a solid
            // 3-pixel core, both centred on the frequency. Ducking shortens it through barHeight.
            const auto bar = [&] (float hz, float level, juce::Colour colour)
            {
                const auto h = barHeight (level, fh4, duckDepth);
                const auto x = pos (hz);
                g.setColour (colour.withAlpha (0.25f));
                g.fillRect (juce::Rectangle<float> { x - 3.0f, fb4 - h, 6.0f, h });
                g.setColour (colour);
                g.fillRect (juce::Rectangle<float> { x - 1.5f, fb4 - h, 3.0f, h });
            };

            const auto subLevel = e.subLevel.load() * intensity;

            // The sub bar stands at the built frequency, whereas the harmonics below are multiples
            // of the target frequency, so the two need not line up.
            if (builtHz > 0.0f && subLevel > 0.001f)
                bar (builtHz, subLevel, theme::accent);

            // The harmonic number indexes harmonicLevels directly, so that array must reach index
            // 24. Harmonics above the axis end pile up on its right edge: with a target of 200 Hz,
            // number 20 is at 4000 Hz and 21 to 24 share its place.
            for (int k = 2; k <= 24; ++k)
            {
                const auto hz = static_cast<float> (k) * targetHz;
                const auto level = 3.0f * e.harmonicLevels[k].load() * intensity;

                if (hz > 0.0f && level > 0.001f)
                    bar (hz, level, theme::goldC);
            }
        }

        paintLayerMeters (g, e, 6.0f, fy4 + 4.0f);

        g.setColour (theme::ink20);
        g.setFont (theme::mono (8.5f));

        struct AxisLabel
        {
            float hz;
            const char* text;
        };
        static constexpr AxisLabel axisLabels[] { { 50.0f, "50" }, { 100.0f, "100" }, { 200.0f, "200" },
                                                  { 500.0f, "500" }, { 1000.0f, "1k" }, { 2000.0f, "2k" } };

        for (auto [hz, label] : axisLabels)
            g.drawText (label, static_cast<int> (pos (hz) - 16.0f), b4 + 2, 32, 12, juce::Justification::centred, true);

        g.setColour (theme::paper.withAlpha (0.3f));
        // The half-pixel inset keeps the one-pixel outline inside the view, and the size is held
        // at zero or more for a panel too small to show it.
        g.strokePath (theme::wobblyRect ({ 0.5f, fy4 + 0.5f, std::max (wf - 1.0f, 0.0f), std::max (fh4 - 1.0f, 0.0f) }, 31, 1.0f, 14.0f),
                      juce::PathStrokeType (1.0f));
    }
} // namespace

void Listen::paint (juce::Graphics& g)
{
    const auto& e = proc.engine.display();
    const auto params = proc.readParams();
    // The key is settled once here and shared by the key row and the pitch-class strip, so the
    // name and the marked cells cannot disagree within one paint.
    const auto key = listenview::keyShown (params.key, params.scale, static_cast<int> (e.keyIndex.load()),
                                           static_cast<int> (e.scaleIndex.load()));
    const auto w = getWidth();
    const auto rows = rowsFor (getHeight());

    paintNoteRow (g, e, notice, w, rows.note);
    paintKeyRow (g, key, params.key, e.keyConfidence.load(), w, rows.key);
    paintPitchClasses (g, e, key, static_cast<float> (w), rows.pitchClasses);
    paintSpectrum (g, e, params, w, rows.spectrum);
}
