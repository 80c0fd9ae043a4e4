/*
 * Draws a fixed-size contact sheet of the theme's colours, fonts and drawing functions into an
 * image in memory. makeThemeSheet passes one Graphics down to palette, fonts and primitives, each
 * told only the y at which its block starts. No block reports how tall it came out, so the start
 * positions are worked out by hand and a block that grows can run into the next. The helpers also
 * leave their last colour and font set on the shared Graphics, so code that follows a call has to
 * set its own.
 */
#include "Sheet.h"

#include "theme.h"

namespace snapshot
{
namespace
{
// The cell sizes further down are chosen against these two: the last primitive cell ends at x =
// 870 and y = 778.
constexpr int sheetWidth = 900;
constexpr int sheetHeight = 800;

// Text wider than w is cut short with an ellipsis, since the last argument of drawText is true.
// Callers pick their colour after this call, not before, because it switches g to goldC.
void caption (juce::Graphics& g, const juce::String& text, int x, int y, int w)
{
    g.setColour (theme::goldC);
    g.setFont (theme::monoSemi (10.0f).withExtraKerningFactor (0.12f));
    g.drawText (text, x, y, w, 14, juce::Justification::centredLeft, true);
}

// The rule lies 21 px below y and the blocks start 28 px below it, which leaves 7 px of air. y is
// also passed as the line's third argument, so the three headings each give a different value
// there.
void section (juce::Graphics& g, const juce::String& title, int y)
{
    g.setColour (theme::ink20);
    g.setFont (theme::serifItalic (15.0f));
    g.drawText (title, 20, y, 400, 18, juce::Justification::centredLeft, true);
    g.setColour (theme::goldC.withAlpha (0.35f));
    g.strokePath (theme::wobblyLine ({ 20.0f, static_cast<float> (y) + 21.0f },
                                     { static_cast<float> (sheetWidth) - 20.0f, static_cast<float> (y) + 21.0f }, y, 0.6f, 12.0f),
                  juce::PathStrokeType (1.0f));
}

void palette (juce::Graphics& g, int top)
{
    struct Swatch
    {
        // The label is typed by hand beside the colour in the table, so renaming a theme colour
        // means changing both.
        const char* name;
        // A reference to the theme's own object, not a copy, so that object has to outlive the
        // table.
        const juce::Colour& colour;
    };
    const Swatch swatches[] {
        { "ink", theme::ink }, { "ink95", theme::ink95 }, { "ink90", theme::ink90 }, { "ink80", theme::ink80 },
        { "ink70", theme::ink70 }, { "ink40", theme::ink40 }, { "ink20", theme::ink20 }, { "paper", theme::paper },
        { "goldC", theme::goldC }, { "goldLite", theme::goldLite }, { "goldDim", theme::goldDim },
        { "pink", theme::pink }, { "pinkLite", theme::pinkLite }, { "pinkDeep", theme::pinkDeep },
        { "violet", theme::violet }, { "violetDeep", theme::violetDeep }, { "crimson", theme::crimson },
        { "verdigris", theme::verdigris }, { "accent", theme::accent }, { "accentDim", theme::accentDim },
        { "window", theme::window }, { "inset", theme::inset },
    };

    // Eleven cells of 78 px fill 858 px from x = 20. The 22 swatches make exactly two rows, the
    // second ending at top + 126 = 214, just above the fonts heading at 226; a 23rd would open a
    // third row at 220 and collide with it.
    constexpr int perRow = 11, cellW = 78, cellH = 66;
    int i = 0;

    for (const auto& s : swatches)
    {
        // Fills row by row: i = 13 gives column 2 of row 1, so x = 176 and y = top + 66.
        const auto x = 20 + (i % perRow) * cellW;
        const auto y = top + (i / perRow) * cellH;
        g.setColour (s.colour);
        g.fillRect (x, y, cellW - 8, 34);
        // The outline is what makes the "window" swatch visible, as its fill equals the sheet's
        // background.
        g.setColour (theme::ink40);
        g.drawRect (x, y, cellW - 8, 34, 1);

        g.setColour (theme::paper);
        g.setFont (theme::mono (9.0f));
        g.drawText (s.name, x, y + 36, cellW - 4, 12, juce::Justification::centredLeft, true);
        g.setColour (theme::ink40);
        // Passing false leaves the alpha out of the hex text, so a translucent colour reads the
        // same as an opaque one.
        g.drawText (s.colour.toDisplayString (false), x, y + 48, cellW - 4, 12, juce::Justification::centredLeft, true);
        ++i;
    }
}

void fonts (juce::Graphics& g, int top)
{
    struct Sample
    {
        const char* function;
        juce::Font font;
        juce::String text;
        // Height of the sample's row in pixels, set by hand to suit the font size; it also decides
        // where the next row starts.
        int height;
    };
    // The arrow and the dash are written as UTF-8 bytes, so that string has to go through
    // fromUTF8; a plain juce::String literal is expected to be ASCII. The four rows take 126 px
    // plus four gaps of 6, ending at 254 + 150 = 404, above the heading at 420.
    const Sample samples[] {
        { "theme::display (40)", theme::display (40.0f), juce::String::fromUTF8 ("KELVARUNE  A1 \xe2\x86\x92 C#2  \xe2\x80\x94"), 50 },
        { "theme::mono (14)", theme::mono (14.0f), "55.0 Hz  +0c   0123456789  v1.0.0", 24 },
        { "theme::monoSemi (14)", theme::monoSemi (14.0f), "KEY  A MINOR   PRESETS   RELEARN", 24 },
        { "theme::serifItalic (18)", theme::serifItalic (18.0f), "bass harmonics for any speaker: the part you feel", 28 },
    };

    auto y = top;

    for (const auto& s : samples)
    {
        // Centres the 14 px caption on its row: 18 px down in the 50 px row, 5 px in a 24 px one.
        caption (g, s.function, 20, y + (s.height - 14) / 2, 170);
        g.setColour (theme::paper);
        g.setFont (s.font);
        g.drawText (s.text, 200, y, sheetWidth - 220, s.height, juce::Justification::centredLeft, true);
        g.setColour (theme::ink40);
        g.setFont (theme::serifItalic (13.0f));
        // Asks the typeface JUCE resolved, not the name requested, so a substituted font shows up
        // here. This box starts at x = 680 and lies over the end of the sample's box, so sample
        // texts need to stop before it.
        g.drawText (s.font.getTypefacePtr()->getName() + " " + s.font.getTypefacePtr()->getStyle(),
                    sheetWidth - 220, y, 200, s.height, juce::Justification::centredRight, true);
        y += s.height + 6;
    }
}

void primitives (juce::Graphics& g, int top)
{
    constexpr int cellW = 215, cellH = 170;
    // Maps a column and row to a 205 by 160 px cell with a 10 px gap to its neighbours. cell (3,
    // 1) starts at x = 665, y = top + 170.
    const auto cell = [top] (int col, int row)
    {
        return juce::Rectangle<int> (20 + col * cellW, top + row * cellH, cellW - 10, cellH - 10);
    };

    // Row 1: outlines.
    {
        const auto r = cell (0, 0);
        caption (g, "wobblyRect", r.getX(), r.getY(), r.getWidth());
        g.setColour (theme::paper.withAlpha (0.5f));
        // The three rectangles are inset by 10, 22 and 36 px from the same area, so they nest
        // without touching unless the wobble grows past the gaps of 12 and 14 px.
        g.strokePath (theme::wobblyRect (r.withTrimmedTop (22).reduced (10).toFloat(), 1, 0.0f, 14.0f), juce::PathStrokeType (1.0f));
        g.setColour (theme::paper);
        g.strokePath (theme::wobblyRect (r.withTrimmedTop (22).reduced (22).toFloat(), 7, 1.2f, 14.0f), juce::PathStrokeType (1.0f));
        g.setColour (theme::pink);
        g.strokePath (theme::wobblyRect (r.withTrimmedTop (22).reduced (36).toFloat(), 9, 3.0f, 10.0f), juce::PathStrokeType (2.0f));
    }
    {
        const auto r = cell (1, 0);
        caption (g, "wobblyLine", r.getX(), r.getY(), r.getWidth());
        const float amplitudes[] { 0.0f, 0.9f, 2.0f, 4.0f };
        auto y = static_cast<float> (r.getY()) + 45.0f;

        for (auto a : amplitudes)
        {
            // Opacity and stroke width grow with the amplitude: 0 gives 0.4 and 1 px, 4 gives 1.0
            // and 2 px. An amplitude above 4 would push the alpha past 1, outside the range
            // withAlpha accepts.
            g.setColour (theme::goldC.withAlpha (0.4f + 0.15f * a));
            g.strokePath (theme::wobblyLine ({ static_cast<float> (r.getX()) + 8.0f, y },
                                             { static_cast<float> (r.getRight()) - 8.0f, y }, 23, a, 12.0f),
                          juce::PathStrokeType (1.0f + 0.25f * a));
            y += 28.0f;
        }
    }
    {
        const auto r = cell (2, 0);
        caption (g, "wobblyEllipse", r.getX(), r.getY(), r.getWidth());
        const auto c = r.withTrimmedTop (18).getCentre().toFloat();
        const juce::Colour colours[] { theme::paper.withAlpha (0.5f), theme::violet, theme::accent, theme::pink };
        // The size argument runs 22, 39, 56, 73 and the wobble argument 0, 1.5, 3, 4.5, so the
        // innermost shape is the plain one. The bound must match the number of colours.
        for (int i = 0; i < 4; ++i)
        {
            g.setColour (colours[i]);
            g.strokePath (theme::wobblyEllipse (c.x, c.y, 22.0f + 17.0f * static_cast<float> (i), i + 1, 1.5f * static_cast<float> (i), 96),
                          juce::PathStrokeType (1.5f));
        }
    }
    {
        const auto r = cell (3, 0);
        caption (g, "drawPanelFrame", r.getX(), r.getY(), r.getWidth());
        // The shift by -4 leaves 18 px free on the right and 16 px below, against 10 px and 8 px
        // on the other sides.
        const auto frame = r.withTrimmedTop (24).reduced (14, 12).translated (-4, -4).toFloat();
        theme::drawPanelFrame (g, frame, 207, 4.0f, 0.55f);
        g.setColour (theme::goldC);
        g.setFont (theme::monoSemi (10.0f).withExtraKerningFactor (0.22f));
        g.drawText ("LISTEN", frame.toNearestInt().translated (12, 6).withSize (120, 14), juce::Justification::centredLeft, true);
    }

    // Row 2: liquify, drips, ripple.
    {
        const auto r = cell (0, 1);
        // This example spans two columns, which is why the next one in the row starts at column 2.
        caption (g, "liquify", r.getX(), r.getY(), r.getWidth() * 2);
        juce::GlyphArrangement glyphs;
        // Laid out with its baseline at the origin, so the translations below place the baseline
        // directly, at 68 and 130 px under the cell's top.
        glyphs.addLineOfText (theme::display (42.0f).withExtraKerningFactor (0.03f), "KELVARUNE", 0.0f, 0.0f);
        juce::Path title;
        glyphs.createPath (title);
        const auto x = static_cast<float> (r.getX()) + 10.0f;
        const auto straight = title;

        auto plainTitle = straight;
        // Scaling comes before translation; the other way round, x would be stretched by 1.18 as
        // well.
        plainTitle.applyTransform (juce::AffineTransform::scale (1.18f, 1.0f).translated (x, static_cast<float> (r.getY()) + 68.0f));
        g.setColour (theme::ink40);
        g.fillPath (plainTitle);

        auto warped = straight;
        warped.applyTransform (juce::AffineTransform::scale (1.18f, 1.0f).translated (x, static_cast<float> (r.getY()) + 130.0f));
        // Warped only after scaling and placing, so the distortion is in final pixels and is not
        // itself stretched sideways.
        warped = theme::liquify (warped, 9, 2.2f, 1.6f);
        // Copied from the warped path, so the shadow has the same outline, and filled first so
        // that the pink title covers it.
        auto shadow = warped;
        shadow.applyTransform (juce::AffineTransform::translation (3.0f, 3.0f));
        g.setColour (theme::goldC);
        g.fillPath (shadow);
        g.setColour (theme::pink);
        g.fillPath (warped);
    }
    {
        const auto r = cell (2, 1);
        // The lengths are repeated by hand from the array below; change both together.
        caption (g, "drawDrip  24 / 30 / 40 / 60", r.getX(), r.getY(), r.getWidth());
        const auto ruleY = static_cast<float> (r.getY()) + 30.0f;
        g.setColour (theme::goldC.withAlpha (0.7f));
        g.strokePath (theme::wobblyLine ({ static_cast<float> (r.getX()), ruleY }, { static_cast<float> (r.getRight()), ruleY }, 23, 0.9f, 12.0f),
                      juce::PathStrokeType (1.0f));
        const float lengths[] { 24.0f, 30.0f, 40.0f, 60.0f };
        const juce::Colour colours[] { theme::pink, theme::pink, theme::goldC, theme::accent };

        for (int i = 0; i < 4; ++i)
            theme::drawDrip (g, static_cast<float> (r.getX()) + 22.0f + 50.0f * static_cast<float> (i), ruleY, lengths[i], colours[i]);
    }
    {
        const auto r = cell (3, 1);
        caption (g, "makeRipple (140, 9, 4)", r.getX(), r.getY(), r.getWidth());
        // The caption above quotes these arguments, and the 70 in the next line is half of the
        // 140.
        const auto ripple = theme::makeRipple (140, 9, 4);
        // JUCE draws images with the current opacity, which here comes from the colour caption set
        // last.
        g.drawImageAt (ripple, r.getCentreX() - 70, r.getY() + 18);
    }
}
} // namespace

juce::Image makeThemeSheet()
{
    juce::Image image (juce::Image::ARGB, sheetWidth, sheetHeight, true);
    juce::Graphics g (image);
    g.fillAll (theme::window);

    g.setColour (theme::pink);
    g.setFont (theme::display (30.0f));
    // The title's box reaches x = 220 but the subtitle starts at 170, so the title must stay under
    // 150 px wide.
    g.drawText ("KELVARUNE", 20, 10, 200, 40, juce::Justification::centredLeft, true);
    g.setColour (theme::ink20);
    g.setFont (theme::serifItalic (16.0f));
    g.drawText ("the theme: palette, fonts and hand-drawn primitives", 170, 14, 500, 36, juce::Justification::centredLeft, true);

    section (g, "palette", 60);
    palette (g, 88);
    section (g, "fonts", 226);
    fonts (g, 254);
    section (g, "primitives", 420);
    primitives (g, 448);
    return image;
}
} // namespace snapshot
