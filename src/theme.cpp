/*
 * Builds the editor's fonts, its hand-drawn outlines and the painted pieces made of them. Wobble
 * flows one way: hash turns a seed and an index into a number, noise smooths between neighbouring
 * numbers, and the outline builders displace points by that noise before a draw function strokes
 * the path. The geometry functions keep no state between calls, so a shape changes only with its
 * arguments. The typefaces alone outlive a call, in function-local statics.
 */
#include "theme.h"

#include "KelvaruneFonts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace theme
{
namespace
{
    juce::Typeface::Ptr loadTypeface (const char* data, int size)
    {
        return juce::Typeface::createSystemTypefaceFor (data, static_cast<size_t> (size));
    }

    juce::Font fontOf (const juce::Typeface::Ptr& typeface, float height)
    {
        return juce::Font (juce::FontOptions (typeface)).withHeight (height);
    }

    // Keeps float-to-int conversions of wild coordinates defined.
    int truncated (float v) noexcept
    {
        if (! std::isfinite (v))
            return 0;

        // The bound leaves room for arithmetic on the result: noise adds 1 to it, and dripShape
        // adds two of them, at most 2000000000, which still fits a 32-bit int.
        return static_cast<int> (std::clamp (v, -1.0e9f, 1.0e9f));
    }

    juce::Point<float> unitVector (juce::Point<float> a, juce::Point<float> b, float length) noexcept
    {
        // A zero-length edge has no direction; its points all sit on its start.
        return length > 0.0f ? (b - a) / length : juce::Point<float>();
    }

    constexpr float twoPi = juce::MathConstants<float>::twoPi;
} // namespace

//==============================================================================
juce::Typeface::Ptr tfDisplay()
{
    // Initialising a static local is thread-safe, so racing first callers wait for a single load.
    // The other three faces work alike.
    static const juce::Typeface::Ptr tf = loadTypeface (BinaryData::AntonRegular_ttf, BinaryData::AntonRegular_ttfSize);
    return tf;
}

juce::Typeface::Ptr tfMono()
{
    static const juce::Typeface::Ptr tf = loadTypeface (BinaryData::SpaceMonoRegular_ttf, BinaryData::SpaceMonoRegular_ttfSize);
    return tf;
}

juce::Typeface::Ptr tfMonoSemi()
{
    static const juce::Typeface::Ptr tf = loadTypeface (BinaryData::SpaceMonoBold_ttf, BinaryData::SpaceMonoBold_ttfSize);
    return tf;
}

juce::Typeface::Ptr tfSerifItalic()
{
    static const juce::Typeface::Ptr tf = loadTypeface (BinaryData::BarlowCondensedItalic_ttf, BinaryData::BarlowCondensedItalic_ttfSize);
    return tf;
}

juce::Font display (float height) { return fontOf (tfDisplay(), height); }
juce::Font mono (float height) { return fontOf (tfMono(), height); }
juce::Font monoSemi (float height) { return fontOf (tfMonoSemi(), height); }
juce::Font serifItalic (float height) { return fontOf (tfSerifItalic(), height); }

//==============================================================================
float hash (int seed, int k) noexcept
{
    constexpr std::uint32_t p1 = 374761393u, p2 = 668265263u, m = 1274126177u;

    // Unsigned arithmetic wraps by definition, so negative seeds and overflowing products are well
    // defined; in signed ints the overflow would not be.
    auto v = static_cast<std::uint32_t> (seed) * p1 + static_cast<std::uint32_t> (k) * p2;
    v = (v ^ (v >> 13)) * m;
    // Folds the two halves into 16 bits, 0 to 65535. Dividing by 32767.5 stretches that over 0 to
    // 2, so 65535 ends at +1.
    const auto h = (v >> 16) ^ (v & 0xFFFFu);
    return static_cast<float> (h) / 32767.5f - 1.0f;
}

float noise (int seed, float u) noexcept
{
    const auto fb = std::floor (u);
    const auto b = truncated (fb);
    const auto f = u - fb;
    // The slope is zero at both ends of a cell, so cells join without a kink. For u = 2.25, f is
    // 0.25 and s is 0.0625 * 2.5 = 0.15625, the share of the way from hash (seed, 2) to hash
    // (seed, 3).
    const auto s = f * f * (3.0f - 2.0f * f);
    const auto h0 = hash (seed, b);
    return h0 + s * (hash (seed, b + 1) - h0);
}

int segmentsFor (float length, float step) noexcept
{
    const auto q = length / step;

    // Negated so that NaN, from a zero length over a zero step, also gives 2. With step 14, a
    // length of 40 gives q = 2.86 and 2 segments, a length of 100 gives 7.
    if (! (q >= 3.0f))
        return 2;

    // Guards against a vanishing step; no caller gets near it.
    return static_cast<int> (std::min (q, 65536.0f));
}

//==============================================================================
juce::Path wobblyRect (juce::Rectangle<float> rect, int seed, float amplitude, float step)
{
    const juce::Point<float> corners[] { rect.getTopLeft(), rect.getTopRight(),
                                         rect.getBottomRight(), rect.getBottomLeft() };
    juce::Path path;
    // Runs on across the edges, so that each reads its own stretch of the noise; restarting at 0
    // would repeat the same wobble on edges of equal length.
    int k = 0;

    for (int edge = 0; edge < 4; ++edge)
    {
        const auto a = corners[edge];
        const auto b = corners[(edge + 1) % 4];
        const auto length = a.getDistanceFrom (b);
        const auto n = segmentsFor (length, step);
        const auto d = unitVector (a, b, length);
        const juce::Point<float> normal { -d.y, d.x };

        if (edge == 0)
            path.startNewSubPath (a);
        else
            path.lineTo (a);

        // Skips both ends of the edge: the corners are placed undisplaced, this one above and the
        // next by the following edge or by closing the path.
        for (int j = 1; j < n; ++j)
        {
            const auto u = 0.9f * static_cast<float> (k + j);
            const auto offset = amplitude * noise (seed, u);
            const auto along = static_cast<float> (j) / static_cast<float> (n) * length;
            path.lineTo (a + d * along + normal * offset);
        }

        k += n;
    }

    path.closeSubPath();
    return path;
}

juce::Path wobblyLine (juce::Point<float> a, juce::Point<float> b, int seed, float amplitude, float step)
{
    const auto length = a.getDistanceFrom (b);
    const auto n = segmentsFor (length, step);
    const auto d = unitVector (a, b, length);
    const juce::Point<float> normal { -d.y, d.x };

    juce::Path path;

    // Both ends are included and pushed sideways by up to the amplitude, so the drawn line need
    // not meet a and b.
    for (int j = 0; j <= n; ++j)
    {
        const auto u = 0.8f * static_cast<float> (j);
        const auto offset = amplitude * noise (seed, u);
        const auto along = static_cast<float> (j) / static_cast<float> (n) * length;
        const auto p = a + d * along + normal * offset;

        if (j == 0)
            path.startNewSubPath (p);
        else
            path.lineTo (p);
    }

    return path;
}

juce::Path wobblyEllipse (float cx, float cy, float radius, int seed, float amplitude, int segments)
{
    juce::Path path;

    // With no segment there is no angle step; such a call gets the empty outline.
    for (int i = 0; segments > 0 && i <= segments; ++i)
    {
        // The last point reuses index 0 for angle and noise alike, because the noise does not
        // repeat after a full turn. With 96 segments, point 96 reads the noise at 0 again instead
        // of at 33.6, and the outline meets its start.
        const auto m = i == segments ? 0 : i;
        const auto theta = static_cast<float> (m) * twoPi / static_cast<float> (segments);
        const auto r = radius + amplitude * noise (seed, 0.35f * static_cast<float> (m));
        const juce::Point<float> p { cx + r * std::cos (theta), cy + r * std::sin (theta) };

        if (i == 0)
            path.startNewSubPath (p);
        else
            path.lineTo (p);
    }

    path.closeSubPath();
    return path;
}

juce::Path liquify (const juce::Path& source, int phase, float ax, float ay)
{
    const auto p = static_cast<float> (phase);
    // The shift depends only on position and phase, so coinciding points move together and joined
    // segments stay joined. No point moves farther than the size of ax horizontally or ay
    // vertically.
    const auto warp = [p, ax, ay] (float x, float y)
    {
        return juce::Point<float> { x + ax * std::sin (0.075f * y + 0.012f * x + p),
                                    y + ay * std::sin (0.04f * x + 0.02f * y + 0.7f * p) };
    };

    juce::Path out;
    // A new path fills by the non-zero rule; without this copy an even-odd source could lose its
    // holes.
    out.setUsingNonZeroWinding (source.isUsingNonZeroWinding());

    for (juce::Path::Iterator it (source); it.next();)
    {
        switch (it.elementType)
        {
            case juce::Path::Iterator::startNewSubPath:
                out.startNewSubPath (warp (it.x1, it.y1));
                break;
            case juce::Path::Iterator::lineTo:
                out.lineTo (warp (it.x1, it.y1));
                break;
            case juce::Path::Iterator::quadraticTo:
                out.quadraticTo (warp (it.x1, it.y1), warp (it.x2, it.y2));
                break;
            case juce::Path::Iterator::cubicTo:
                out.cubicTo (warp (it.x1, it.y1), warp (it.x2, it.y2), warp (it.x3, it.y3));
                break;
            case juce::Path::Iterator::closePath:
                out.closeSubPath();
                break;
        }
    }

    return out;
}

//==============================================================================
RippleRing rippleRing (int size, int rings, int h)
{
    RippleRing ring;

    if (rings <= 0)
        return ring;

    const auto half = 0.5f * static_cast<float> (size);
    // Rings lie half / rings apart and the stroke takes 30 percent of that. Size 400 with 10 rings
    // gives spacing 20, width 6 and amplitude 5.4; ring 8 has radius 160.
    ring.width = half / static_cast<float> (rings) * 0.3f;
    ring.amplitude = 0.9f * ring.width;
    ring.radius = static_cast<float> (h) * half / static_cast<float> (rings);

    // Full strength up to 55 percent of the half size, then a linear fall to zero at the edge:
    // radius 160 of 200 gives 0.2 / 0.45 = 0.44. Inner rings exceed 1 and are clamped below.
    const auto fade = half > 0.0f ? (1.0f - ring.radius / half) / 0.45f : 0.0f;
    const juce::Colour colours[] { pink, violet, goldDim };
    // Adding 3 before the second remainder keeps the index within 0 to 2 for h of zero or less,
    // since % keeps the sign of its left side.
    ring.colour = colours[((h - 1) % 3 + 3) % 3].withAlpha (std::clamp (fade, 0.0f, 1.0f));
    return ring;
}

juce::Image makeRipple (int size, int rings, int seed)
{
    if (size <= 0)
        return {};

    juce::Image image (juce::Image::ARGB, size, size, true);

    {
        juce::Graphics g (image);
        const auto half = 0.5f * static_cast<float> (size);

        for (int h = 1; h <= rings; ++h)
        {
            const auto ring = rippleRing (size, rings, h);
            g.setColour (ring.colour);
            g.strokePath (wobblyEllipse (half, half, ring.radius, seed + h - 1, ring.amplitude, 96),
                          juce::PathStrokeType (ring.width));
        }
    }

    // The 7-tap blur runs on a copy with a transparent margin of three pixels, so that it never
    // reaches past the pixels it reads (the kernel's own edge handling steps outside the image).
    constexpr int margin = 3;
    juce::Image padded (juce::Image::ARGB, size + 2 * margin, size + 2 * margin, true);
    {
        juce::Graphics g (padded);
        g.drawImageAt (image, margin, margin);
    }

    juce::ImageConvolutionKernel blur (7);
    blur.createGaussianBlur (2.5f);
    // Only the middle area is written, and the kernel reaches three pixels each way, exactly the
    // margin. For size 400 the padded side is 406.
    blur.applyToImage (padded, padded, padded.getBounds().reduced (margin));
    // A clipped image still refers to the padded pixels; the copy has its own buffer of the
    // requested size.
    return padded.getClippedImage ({ margin, margin, size, size }).createCopy();
}

//==============================================================================
DripShape dripShape (float x, float y, float length)
{
    // y is left out, so a drip moved vertically keeps its random parts. x = 10 and length = 20
    // give 70 + 260 = 330. Growing the length by about a thirteenth of a pixel already picks
    // another seed.
    const auto s = truncated (7.0f * x) + truncated (13.0f * length);
    float r[9] {};

    for (int i = 1; i <= 8; ++i)
        r[i] = hash (s, i);

    // w runs from 3.4 to 5.4 and scales the other widths. With w = 4.4 and length 40, spread is
    // 12.88, neck 7.3 and tipR 6.02.
    const auto w = r[1] + 4.4f;
    const auto spread = 2.2f * w + std::max (0.0f, 0.08f * length);
    const auto cx = x + 2.5f;
    const auto neck = 0.07f * length + 4.5f;
    const auto bw = 0.55f * w;
    const auto tipX = cx + 0.07f * length * r[2];
    const auto tipR = 1.05f * w + 0.035f * length;
    const auto yEnd = y + length;

    DripShape d;
    d.body.startNewSubPath (cx - spread, y);
    d.body.cubicTo (cx - spread, y + 0.85f * neck,
                    cx - 1.8f * w, y + neck,
                    cx - 0.5f * w, y + neck + 1.5f);
    d.body.cubicTo (cx - 0.55f * w, y + 0.35f * length,
                    tipX - 0.55f * bw, y + 0.62f * length,
                    tipX - 0.5f * bw, yEnd - 0.6f * tipR);
    d.body.lineTo (tipX + 0.5f * bw, yEnd - 0.6f * tipR);
    d.body.cubicTo (tipX + 0.55f * bw, y + 0.62f * length,
                    cx + 0.55f * w, y + 0.35f * length,
                    cx + 0.5f * w, y + neck + 1.5f);
    d.body.cubicTo (cx + 1.8f * w, y + neck,
                    cx + spread, y + 0.85f * neck,
                    cx + spread, y);
    d.body.closeSubPath();

    // Centred on yEnd, so the drip reaches 1.15 * tipR below y + length: about 6.9 pixels more for
    // length 40 and w = 4.4.
    d.bulb = { tipX - tipR, yEnd - 1.15f * tipR, 2.0f * tipR, 2.3f * tipR };

    const auto side = r[5] + 3.2f;
    d.rightDroplet = { cx + spread + 3.0f + 2.0f * r[4], y + 0.6f * neck, side, side };

    // Three fifths of the hash's range pass; otherwise the rectangle stays empty and drawDrip
    // skips it.
    if (r[3] > -0.2f)
    {
        const auto leftSide = 0.6f * r[7] + 2.4f;
        d.leftDroplet = { cx - spread - 5.0f + 2.0f * r[6], y + 0.4f * neck, leftSide, leftSide };
    }

    if (length > 30.0f)
        d.lowDroplet = { tipX + tipR + 2.0f + 2.0f * r[8], yEnd + 0.9f * tipR, 2.6f, 2.6f };

    d.streak = { cx - 0.15f * w, y + neck + 4.0f, tipX - 0.15f * bw, yEnd - 1.6f * tipR };
    d.glint = { tipX - 0.45f * tipR - 0.8f, yEnd - 0.35f * tipR - 0.8f, 1.9f, 1.9f };
    return d;
}

void drawDrip (juce::Graphics& g, float x, float y, float length, juce::Colour colour)
{
    const auto d = dripShape (x, y, length);

    g.setColour (colour);
    g.fillPath (d.body);
    g.fillEllipse (d.bulb);

    for (auto droplet : { d.rightDroplet, d.leftDroplet, d.lowDroplet })
        if (! droplet.isEmpty())
            g.fillEllipse (droplet);

    // withAlpha replaces the alpha, hence the product: a drip at alpha 0.5 gets its highlight at
    // 0.225.
    g.setColour (colour.brighter (0.55f).withAlpha (0.45f * colour.getFloatAlpha()));
    g.drawLine (d.streak, 1.2f);
    g.fillEllipse (d.glint);
}

void drawPanelFrame (juce::Graphics& g, juce::Rectangle<float> rect, int seed, float offset, float alpha)
{
    g.setColour (pink.withAlpha (alpha));
    // The other seed keeps the two outlines from wobbling alike. With offset 6 the amplitude is
    // 2.0, so the line reaches about 6 + 2 + 1 = 9 pixels past the right and bottom edges.
    g.strokePath (wobblyRect (rect.translated (offset, offset), seed + 1, 1.4f + 0.1f * offset, 14.0f),
                  juce::PathStrokeType (2.0f));

    // The opaque fill must follow the pink outline, whose part inside the rectangle it hides. The
    // alpha argument affects that outline only.
    g.setColour (ink90);
    g.fillRect (rect);

    g.setColour (paper.withAlpha (0.28f));
    g.strokePath (wobblyRect (rect, seed, 1.2f, 14.0f), juce::PathStrokeType (1.0f));
}

void drawFocusFrame (juce::Graphics& g, juce::Rectangle<float> rect)
{
    // Fixed seed: the frame keeps its wobble while the focus stays.
    g.setColour (goldC);
    // The inset is half the stroke width, so at the undisplaced corners the stroke's outer edge
    // lies on the rectangle.
    g.strokePath (wobblyRect (rect.reduced (0.75f), 41, 0.7f, 12.0f), juce::PathStrokeType (1.5f));
}
} // namespace theme
