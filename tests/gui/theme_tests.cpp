/*
 * Pins down the shared drawing helpers in theme: colours, fonts, the seeded hash and noise, and
 * the hand-drawn shapes built on them. The hash gives repeatable values from -1 to 1, noise eases
 * between them, and the rectangle and line tests recompute expected points from those two
 * functions, so a change in the hash or in a noise step shows up further down. Shape tests mostly
 * read path points through pointsOf; the ripple, drip and panel tests also draw into an image and
 * sample pixels. Amplitude 0 is used to check plain geometry before any wobble is added.
 */
#include "GuiTestHelpers.h"

#include "theme.h"

#include <gtest/gtest.h>

#include <cmath>

using guitest::pointsOf;

//==============================================================================
TEST (Palette, AliasesCarryTheValueOfTheirOriginal)
{
    EXPECT_EQ (theme::crimson, theme::pink);
    EXPECT_EQ (theme::verdigris, theme::paper);
    EXPECT_EQ (theme::accentDim, theme::violet);
    EXPECT_EQ (theme::window, theme::ink);
    EXPECT_EQ (theme::inset, theme::ink95);
    // The comparisons above would still hold if a colour and its alias changed together; these
    // literals fix the actual values.
    EXPECT_EQ (theme::ink.getARGB(), 0xFF180D17u);
    EXPECT_EQ (theme::accent.getARGB(), 0xFF8B4EC4u);
}

TEST (Fonts, EachFunctionGivesItsEmbeddedFaceAtTheAskedHeight)
{
    struct Case
    {
        juce::Font (*make) (float);
        juce::Typeface::Ptr (*typeface)();
        const char* family;
        bool italic;
    };
    const Case cases[] { { theme::display, theme::tfDisplay, "Anton", false },
                         { theme::mono, theme::tfMono, "Space Mono", false },
                         { theme::monoSemi, theme::tfMonoSemi, "Space Mono", false },
                         { theme::serifItalic, theme::tfSerifItalic, "Barlow Condensed", true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.family);
        const auto font = c.make (40.0f);
        EXPECT_FLOAT_EQ (font.getHeight(), 40.0f);
        // An assertion that stops the test, because the next lines dereference the pointer.
        ASSERT_NE (font.getTypefacePtr(), nullptr);
        EXPECT_EQ (font.getTypefacePtr()->getName(), c.family);
        EXPECT_EQ (font.isItalic(), c.italic);

        // Created once: every call shares the one typeface object.
        EXPECT_EQ (font.getTypefacePtr().get(), c.typeface().get());
        EXPECT_EQ (c.make (9.5f).getTypefacePtr().get(), c.typeface().get());
    }

    // Both faces carry the family name Space Mono, so only the object and its style tell them
    // apart.
    EXPECT_NE (theme::tfMono().get(), theme::tfMonoSemi().get());
    EXPECT_TRUE (theme::monoSemi (12.0f).getTypefacePtr()->getStyle().containsIgnoreCase ("bold"));
}

//==============================================================================
TEST (Hash, KnownValues)
{
    struct Case
    {
        int seed, k;
        int h;
    };
    // The formula spans the full range as h runs from 0 to 65535: 0 gives -1, 65535 gives 1, and
    // 29142 gives 0.8894 - 1 = -0.1106.
    for (const auto& c : { Case { 0, 0, 0 }, Case { 1, 0, 29142 }, Case { 0, 1, 42021 }, Case { 4, 0, 51035 } })
        EXPECT_FLOAT_EQ (theme::hash (c.seed, c.k), static_cast<float> (c.h) / 32767.5f - 1.0f) << c.seed << ", " << c.k;

    EXPECT_FLOAT_EQ (theme::hash (0, 0), -1.0f);
    EXPECT_NEAR (theme::hash (1, 0), -0.1106f, 1.0e-4f);
    EXPECT_NEAR (theme::hash (0, 1), 0.2824f, 1.0e-4f);
    EXPECT_NEAR (theme::hash (4, 0), 0.5575f, 1.0e-4f);
}

TEST (Hash, StaysInRangeForExtremeInputs)
{
    // The smallest int is written as a subtraction because 2147483648 does not fit in an int. The
    // extremes matter since signed overflow is undefined in C++.
    for (int seed : { -2147483647 - 1, -1, 0, 7, 2147483647 })
        for (int k : { -2147483647 - 1, -5, 0, 1, 2147483647 })
        {
            const auto v = theme::hash (seed, k);
            EXPECT_GE (v, -1.0f);
            EXPECT_LE (v, 1.0f);
        }
}

TEST (Noise, HitsTheLatticeAndEasesBetween)
{
    EXPECT_FLOAT_EQ (theme::noise (3, 0.0f), theme::hash (3, 0));
    EXPECT_FLOAT_EQ (theme::noise (3, 5.0f), theme::hash (3, 5));
    // Smoothstep is t * t * (3 - 2t), which is 0.5 at the halfway point, so the result there is
    // the plain mean of the two neighbours.
    EXPECT_FLOAT_EQ (theme::noise (3, 5.5f), 0.5f * (theme::hash (3, 5) + theme::hash (3, 6)));
    // Smoothstep: a quarter of the way gives 0.15625 of the step.
    EXPECT_NEAR (theme::noise (3, 5.25f), theme::hash (3, 5) + 0.15625f * (theme::hash (3, 6) - theme::hash (3, 5)), 1.0e-6f);
}

//==============================================================================
TEST (WobblyRect, ZeroAmplitudeTracesTheExactRectangle)
{
    const juce::Rectangle<float> r { 10.0f, 20.0f, 100.0f, 50.0f };
    const auto points = pointsOf (theme::wobblyRect (r, 5, 0.0f, 14.0f));

    // 100 / 14 gives 7 segments per long edge, 50 / 14 gives 3 per short edge.
    ASSERT_EQ (points.size(), 7u + 3u + 7u + 3u);
    EXPECT_EQ (points[0], r.getTopLeft());
    EXPECT_EQ (points[7], r.getTopRight());
    EXPECT_EQ (points[10], r.getBottomRight());
    EXPECT_EQ (points[17], r.getBottomLeft());

    for (auto p : points)
    {
        const bool onEdge = std::abs (p.x - r.getX()) < 1.0e-4f || std::abs (p.x - r.getRight()) < 1.0e-4f
                         || std::abs (p.y - r.getY()) < 1.0e-4f || std::abs (p.y - r.getBottom()) < 1.0e-4f;
        EXPECT_TRUE (onEdge) << p.toString();
    }

    // The step is only a guide: the edge is divided evenly, so segments are 100 / 7 = 14.29 px
    // long rather than 14.
    EXPECT_NEAR (points[1].x, 10.0f + 100.0f / 7.0f, 1.0e-4f);
    EXPECT_TRUE (theme::wobblyRect (r, 5, 0.0f, 14.0f).getBounds() == r);
}

TEST (WobblyRect, ShortEdgesGetOneInteriorPointAtTheirMiddle)
{
    // 20 px edges with a 14 px step: each edge is cut in two.
    const juce::Rectangle<float> r { 0.0f, 0.0f, 20.0f, 20.0f };
    const auto points = pointsOf (theme::wobblyRect (r, 9, 2.0f, 14.0f));
    ASSERT_EQ (points.size(), 8u);

    // The wobble moves the point along the normal only: down on the top edge, left on the right edge.
    EXPECT_FLOAT_EQ (points[1].x, 10.0f);
    // The noise position is 0.9 times the index counted around the whole outline, not along one
    // edge: the top middle is point 1 (0.9) and the right middle is point 3 (2.7).
    EXPECT_FLOAT_EQ (points[1].y, 2.0f * theme::noise (9, 0.9f));
    EXPECT_FLOAT_EQ (points[3].y, 10.0f);
    EXPECT_FLOAT_EQ (points[3].x, 20.0f - 2.0f * theme::noise (9, 0.9f * 3.0f));

    // The count is rounded down and never below 2: 41.9 / 14 = 2.99 gives 2, and an edge of length
    // 0 also gives 2.
    EXPECT_EQ (theme::segmentsFor (41.9f, 14.0f), 2);
    EXPECT_EQ (theme::segmentsFor (42.0f, 14.0f), 3);
    EXPECT_EQ (theme::segmentsFor (0.0f, 14.0f), 2);
}

TEST (WobblyRect, SameArgumentsSamePathAndTheSeedMovesOnlyTheInterior)
{
    const juce::Rectangle<float> r { 20.0f, 72.0f, 340.0f, 296.0f };
    const auto a = pointsOf (theme::wobblyRect (r, 207, 1.2f, 14.0f));
    const auto b = pointsOf (theme::wobblyRect (r, 207, 1.2f, 14.0f));
    const auto c = pointsOf (theme::wobblyRect (r, 208, 1.2f, 14.0f));
    EXPECT_EQ (a, b);
    // The loop below uses a's indices on c, so the sizes must match before it runs.
    ASSERT_EQ (a.size(), c.size());

    const auto top = static_cast<size_t> (theme::segmentsFor (340.0f, 14.0f));
    const auto side = static_cast<size_t> (theme::segmentsFor (296.0f, 14.0f));
    // With 24 segments along the top and 21 down the side, the corners are points 0, 24, 45 and 69
    // of 90. They stay fixed so that the seed cannot shift the rectangle.
    const size_t corners[] { 0, top, top + side, 2 * top + side };
    size_t moved = 0;

    for (size_t i = 0; i < a.size(); ++i)
    {
        if (std::find (std::begin (corners), std::end (corners), i) != std::end (corners))
            EXPECT_EQ (a[i], c[i]) << "corner " << i;
        else if (a[i] != c[i])
            ++moved;
    }

    // More than half is enough, since two seeds may happen to agree at a point.
    EXPECT_GT (moved, a.size() / 2);
}

TEST (WobblyRect, DegenerateRectanglesStayFinite)
{
    // An edge of length 0 has no direction, and dividing by its length to find the normal would
    // give NaN. The first rectangle has no size at all, the second only no width.
    for (auto r : { juce::Rectangle<float> {}, juce::Rectangle<float> { 5.0f, 5.0f, 0.0f, 30.0f } })
        for (auto p : pointsOf (theme::wobblyRect (r, 1, 2.0f, 14.0f)))
            EXPECT_TRUE (std::isfinite (p.x) && std::isfinite (p.y));

    for (auto p : pointsOf (theme::wobblyLine ({ 3.0f, 3.0f }, { 3.0f, 3.0f }, 1, 2.0f, 12.0f)))
        EXPECT_TRUE (std::isfinite (p.x) && std::isfinite (p.y));
}

//==============================================================================
TEST (WobblyLine, MovesBothEndsAndStaysOpen)
{
    const auto flat = pointsOf (theme::wobblyLine ({ 20.0f, 58.0f }, { 880.0f, 58.0f }, 23, 0.0f, 12.0f));
    // 860 / 12 = 71.7 gives 71 segments. An open line keeps both ends, hence one point more than
    // segments.
    ASSERT_EQ (flat.size(), 71u + 1u);
    EXPECT_EQ (flat.front(), (juce::Point<float> { 20.0f, 58.0f }));
    EXPECT_NEAR (flat.back().x, 880.0f, 1.0e-3f);

    const auto line = theme::wobblyLine ({ 20.0f, 58.0f }, { 880.0f, 58.0f }, 23, 0.9f, 12.0f);
    const auto wobbly = pointsOf (line);
    EXPECT_FLOAT_EQ (wobbly.front().y, 58.0f + 0.9f * theme::hash (23, 0));
    // Lines advance the noise by 0.8 per point, where rectangles use 0.9; the last point is number
    // 71. The first sits at position 0, where noise equals the hash.
    EXPECT_FLOAT_EQ (wobbly.back().y, 58.0f + 0.9f * theme::noise (23, 0.8f * 71.0f));

    bool closed = false;
    for (juce::Path::Iterator it (line); it.next();)
        closed = closed || it.elementType == juce::Path::Iterator::closePath;
    EXPECT_FALSE (closed);
}

//==============================================================================
TEST (WobblyEllipse, NinetySixSegmentsGiveNinetySevenPointsClosingOnTheFirst)
{
    const auto points = pointsOf (theme::wobblyEllipse (50.0f, 60.0f, 30.0f, 4, 2.5f, 96));
    ASSERT_EQ (points.size(), 97u);
    // Exact equality matters: noise at step 96 need not match step 0, so the last point has to
    // repeat the first or the outline would jump at the seam.
    EXPECT_EQ (points.front(), points.back());

    const auto regular = pointsOf (theme::wobblyEllipse (50.0f, 60.0f, 30.0f, 4, 0.0f, 96));
    for (auto p : regular)
        EXPECT_NEAR (p.getDistanceFrom ({ 50.0f, 60.0f }), 30.0f, 1.0e-3f);

    EXPECT_NEAR (regular[24].x, 50.0f, 1.0e-3f); // a quarter turn: straight down
    EXPECT_NEAR (regular[24].y, 90.0f, 1.0e-3f);

    // A segment count of zero or less yields an empty path, so the angle is not divided by zero.
    EXPECT_TRUE (theme::wobblyEllipse (0.0f, 0.0f, 10.0f, 1, 1.0f, -3).isEmpty());
    EXPECT_TRUE (theme::wobblyEllipse (0.0f, 0.0f, 10.0f, 1, 1.0f, 0).isEmpty());
}

//==============================================================================
TEST (Liquify, WarpsEveryPointAndKeepsTheElementKinds)
{
    // One element of each kind a path can hold, so that each branch of the copy is used.
    juce::Path source;
    source.startNewSubPath (10.0f, 20.0f);
    source.lineTo (30.0f, 20.0f);
    source.quadraticTo (35.0f, 25.0f, 30.0f, 30.0f);
    source.cubicTo (25.0f, 35.0f, 15.0f, 35.0f, 10.0f, 30.0f);
    source.closeSubPath();

    // The amplitudes multiply the sines, so zero must give back the same coordinates exactly.
    EXPECT_TRUE (theme::liquify (source, 9, 0.0f, 0.0f) == source);

    const auto warped = theme::liquify (source, 9, 2.2f, 1.6f);
    juce::Path::Iterator a (source), b (warped);

    while (a.next())
    {
        ASSERT_TRUE (b.next());
        EXPECT_EQ (a.elementType, b.elementType);
    }
    // The loop ends when a runs out, before b is advanced again, so this call proves that nothing
    // was added.
    EXPECT_FALSE (b.next());

    juce::Path::Iterator first (warped);
    first.next();
    // Both offsets come from the original point, not from an x that has already moved. For (10,
    // 20) and seed 9 the phases are 1.5 + 0.12 + 9 = 10.62 for x and 0.4 + 0.4 + 6.3 = 7.1 for y.
    EXPECT_FLOAT_EQ (first.x1, 10.0f + 2.2f * std::sin (0.075f * 20.0f + 0.012f * 10.0f + 9.0f));
    EXPECT_FLOAT_EQ (first.y1, 20.0f + 1.6f * std::sin (0.04f * 10.0f + 0.02f * 20.0f + 0.7f * 9.0f));

    EXPECT_FALSE (theme::liquify (source, 10, 2.2f, 1.6f) == warped);
}

//==============================================================================
TEST (Ripple, RingsSpreadEvenlyAndFadeOutward)
{
    for (int h = 1; h <= 9; ++h)
    {
        const auto ring = theme::rippleRing (520, 9, h);
        EXPECT_FLOAT_EQ (ring.radius, 260.0f * static_cast<float> (h) / 9.0f);
        // Rings are 260 / 9 = 28.9 px apart and each stroke takes 0.3 of that, 8.667 px. The
        // wobble is 0.9 of the stroke width.
        EXPECT_NEAR (ring.width, 8.667f, 1.0e-3f);
        EXPECT_NEAR (ring.amplitude, 0.9f * 8.667f, 1.0e-3f);

        const auto alpha = ring.colour.getFloatAlpha();
        if (h <= 4)
            EXPECT_EQ (alpha, 1.0f) << h;
        else
            EXPECT_LT (alpha, 1.0f) << h;

        const juce::Colour families[] { theme::pink, theme::violet, theme::goldDim };
        // Colours repeat every three rings, so ring 4 is pink again. Alpha is put back to 1
        // because the outer rings fade and only the hue is compared here.
        EXPECT_EQ (ring.colour.withAlpha (1.0f), families[(h - 1) % 3]) << h;
    }

    EXPECT_EQ (theme::rippleRing (520, 9, 9).colour.getAlpha(), 0);
}

TEST (Ripple, ImageIsSquareWithRingsInsideAndEmptyCorners)
{
    const auto image = theme::makeRipple (520, 9, 4);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 520);
    EXPECT_EQ (image.getHeight(), 520);
    EXPECT_TRUE (image.hasAlphaChannel());

    // A corner is about 368 px from the centre, well beyond the outermost radius of 260.
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (519, 519).getAlpha(), 0);

    // Ring 1 sits about 29 px from the centre, opaque before the blur.
    int brightest = 0;
    // Takes the maximum along a stretch around x = 289, since the wobble can shift the ring by
    // several pixels. The blur lowers the peak, hence a limit well under 255.
    for (int x = 280; x < 300; ++x)
        brightest = std::max (brightest, static_cast<int> (image.getPixelAt (x, 260).getAlpha()));
    EXPECT_GT (brightest, 150);

    EXPECT_FALSE (theme::makeRipple (0, 9, 4).isValid());
}

//==============================================================================
TEST (Drip, LowDropletOnlyBelowLengthsAboveThirty)
{
    EXPECT_TRUE (theme::dripShape (88.0f, 58.0f, 30.0f).lowDroplet.isEmpty());
    // The limit is strict: a length of exactly 30 has no low droplet, 30.5 has one.
    EXPECT_FALSE (theme::dripShape (88.0f, 58.0f, 30.5f).lowDroplet.isEmpty());
    EXPECT_FALSE (theme::dripShape (143.0f, 58.0f, 40.0f).lowDroplet.isEmpty());
    EXPECT_TRUE (theme::dripShape (143.0f, 58.0f, 24.0f).lowDroplet.isEmpty());
}

TEST (Drip, LeftDropletFollowsTheThirdHashOfPositionAndLength)
{
    int withLeft = 0, withoutLeft = 0;

    for (int x = 0; x < 40; ++x)
    {
        const auto fx = static_cast<float> (x);
        // The seed mixes position and length but not y: x = 5 gives 35 + 312 = 347. Changing
        // either factor changes which drips get a left droplet.
        const auto s = 7 * x + 13 * 24;
        const auto shape = theme::dripShape (fx, 58.0f, 24.0f);
        const bool expected = theme::hash (s, 3) > -0.2f;
        EXPECT_EQ (! shape.leftDroplet.isEmpty(), expected) << x;
        (expected ? withLeft : withoutLeft)++;

        // The same call always gives the same drip, whatever y is.
        const auto again = theme::dripShape (fx, 10.0f, 24.0f);
        EXPECT_EQ (shape.leftDroplet.isEmpty(), again.leftDroplet.isEmpty());
        EXPECT_EQ (shape.bulb.getWidth(), again.bulb.getWidth());
        EXPECT_EQ (shape.rightDroplet.getWidth(), again.rightDroplet.getWidth());
    }

    // Both counts must be above zero, or the loop would have checked only one of the two outcomes.
    EXPECT_GT (withLeft, 0);
    EXPECT_GT (withoutLeft, 0);
}

TEST (Drip, HangsFromItsAnchorAndEndsInTheBulb)
{
    const auto d = theme::dripShape (88.0f, 58.0f, 24.0f);
    const auto body = d.body.getBounds();
    EXPECT_FLOAT_EQ (body.getY(), 58.0f);
    EXPECT_LT (body.getX(), 90.5f);
    EXPECT_GT (body.getRight(), 90.5f);
    // The bulb hangs at anchor plus length, y = 82, give or take a fifth of its own height.
    EXPECT_NEAR (d.bulb.getCentreY(), 58.0f + 24.0f, 0.2f * d.bulb.getHeight());

    juce::Image image (juce::Image::ARGB, 200, 120, true);
    {
        // The inner block ends the graphics context before any pixel is read, so drawing is
        // finished by then.
        juce::Graphics g (image);
        theme::drawDrip (g, 88.0f, 58.0f, 24.0f, theme::pink);
    }
    const auto centre = d.bulb.getCentre().toInt();
    EXPECT_GT (image.getPixelAt (centre.x, centre.y).getAlpha(), 200);
    EXPECT_EQ (image.getPixelAt (10, 10).getAlpha(), 0);
}

//==============================================================================
TEST (PanelFrame, FillsTheRectangleAndDrawsThePinkEchoOffset)
{
    juce::Image image (juce::Image::ARGB, 200, 160, true);
    {
        juce::Graphics g (image);
        theme::drawPanelFrame (g, { 20.0f, 20.0f, 150.0f, 100.0f }, 207, 4.0f, 0.55f);
    }

    EXPECT_EQ (image.getPixelAt (90, 70), theme::ink90);
    EXPECT_EQ (image.getPixelAt (5, 5).getAlpha(), 0);

    // The pink outline stands off 4 px to the lower right, beyond the fill.
    int pinkish = 0;
    // The fill ends at y = 120 and the echo's lower edge lies near 124, so rows 121 to 127 catch
    // it with room for the wobble. Over 120 columns, more than 100 hits means a nearly unbroken
    // line.
    for (int x = 40; x < 160; ++x)
        for (int y = 121; y < 128; ++y)
            if (const auto c = image.getPixelAt (x, y); c.getAlpha() > 0 && c.getRed() > c.getGreen())
                ++pinkish;
    EXPECT_GT (pinkish, 100);
}
