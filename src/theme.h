#pragma once

#include <juce_graphics/juce_graphics.h>

/** The visual vocabulary of the editor: palette, embedded fonts and the hand-drawn
    shapes. Every wobble comes from an integer hash of a seed and an index, so the
    same call draws the same shape on every repaint. Message thread only, except
    the font functions, which may be called from any thread. */
namespace theme
{
//==============================================================================
// Palette. All opaque; painting code applies its own alpha.
inline const juce::Colour ink { 0xFF180D17 };
inline const juce::Colour ink95 { 0xFF0F070E };
inline const juce::Colour ink90 { 0xFF241A23 };
inline const juce::Colour ink80 { 0xFF2D2030 };
inline const juce::Colour ink70 { 0xFF31242F };
inline const juce::Colour ink40 { 0xFF6E5F6B };
inline const juce::Colour ink20 { 0xFFB0A3AD };
inline const juce::Colour paper { 0xFFF7F3EB };
inline const juce::Colour goldC { 0xFFE9B94D };
inline const juce::Colour goldLite { 0xFFF0CD79 };
inline const juce::Colour goldDim { 0xFFBA8323 };
inline const juce::Colour pink { 0xFFEF45A0 };
inline const juce::Colour pinkLite { 0xFFFD6DB4 };
inline const juce::Colour pinkDeep { 0xFFCA2986 };
inline const juce::Colour violet { 0xFF6F2EAC };
inline const juce::Colour violetDeep { 0xFF3D1A5E };
inline const juce::Colour crimson { 0xFFEF45A0 };
inline const juce::Colour verdigris { 0xFFF7F3EB };
inline const juce::Colour accent { 0xFF8B4EC4 };
inline const juce::Colour accentDim { 0xFF6F2EAC };
inline const juce::Colour window { 0xFF180D17 };
inline const juce::Colour inset { 0xFF0F070E };

//==============================================================================
// Typefaces, each created once from the embedded font file on first use.
juce::Typeface::Ptr tfDisplay();
juce::Typeface::Ptr tfMono();
juce::Typeface::Ptr tfMonoSemi();
juce::Typeface::Ptr tfSerifItalic();

/** Anton: the tall condensed display face (title, notes). Height in pixels. */
juce::Font display (float height);
/** Space Mono Regular: values and small labels. */
juce::Font mono (float height);
/** Space Mono Bold: captions, buttons, boxes. */
juce::Font monoSemi (float height);
/** Barlow Condensed Italic: help, status and subtitles. */
juce::Font serifItalic (float height);

//==============================================================================
/** Integer hash of (seed, k) mapped to -1..+1. hash (0, 0) is exactly -1. */
float hash (int seed, int k) noexcept;

/** Smoothstep-interpolated value noise over the lattice of hash (seed, n); u >= 0. */
float noise (int seed, float u) noexcept;

/** Number of segments for an edge of the given length: length / step truncated,
    but never fewer than two, so an edge always has an interior point. */
int segmentsFor (float length, float step) noexcept;

//==============================================================================
/** Closed outline of the rectangle with exact corners and interior points pushed
    along each edge's normal by amplitude x noise. Step is the spacing of the points. */
juce::Path wobblyRect (juce::Rectangle<float> rect, int seed, float amplitude, float step);

/** Open wobbly line from a to b; the end points move too. */
juce::Path wobblyLine (juce::Point<float> a, juce::Point<float> b, int seed, float amplitude, float step);

/** Closed wobbly circle of segments + 1 points, the last repeating the first.
    A segment count of zero or less gives an empty path. */
juce::Path wobblyEllipse (float cx, float cy, float radius, int seed, float amplitude, int segments);

/** A copy of the path with every point (control points too) displaced along two
    sine fields; the phase picks the warp. */
juce::Path liquify (const juce::Path& source, int phase, float ax, float ay);

//==============================================================================
/** One ring of the background ripple. */
struct RippleRing
{
    float radius = 0.0f;
    float width = 0.0f;
    float amplitude = 0.0f;
    juce::Colour colour; ///< pink, violet or dim gold, with the ring's alpha
};

/** Ring h (1..rings) of a ripple image of the given size. */
RippleRing rippleRing (int size, int rings, int h);

/** A size x size image of wobbly concentric rings fading toward the edge, blurred.
    Expensive: build it once. */
juce::Image makeRipple (int size, int rings, int seed);

//==============================================================================
/** The pieces of a paint drip; empty rectangles are droplets that are not drawn. */
struct DripShape
{
    juce::Path body;                 ///< the hanging stream
    juce::Rectangle<float> bulb;     ///< bounds of the drop's ellipse
    juce::Rectangle<float> rightDroplet, leftDroplet, lowDroplet;
    juce::Line<float> streak;        ///< highlight line
    juce::Rectangle<float> glint;    ///< highlight dot
};

/** The shape of the drip hanging from (x, y); the same position and length always
    give the same drip. */
DripShape dripShape (float x, float y, float length);

/** Paints the drip of dripShape in the colour, with a brighter highlight. */
void drawDrip (juce::Graphics& g, float x, float y, float length, juce::Colour colour);

/** A framed panel: a pink wobbly outline offset to the lower right, the ink90 fill
    and a faint paper outline on the exact rectangle. */
void drawPanelFrame (juce::Graphics& g, juce::Rectangle<float> rect, int seed, float offset, float alpha);

/** The mark of keyboard focus on a control: a gold hand-drawn frame, 1.5 px, inside the
    rectangle. Every control that takes keys draws it while it has the focus. */
void drawFocusFrame (juce::Graphics& g, juce::Rectangle<float> rect);

} // namespace theme
