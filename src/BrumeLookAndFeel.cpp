/*
 * Paints the editor's controls and tooltips with the theme's colours and fonts. The constructor
 * fills JUCE's colour table once; the draw methods read some colours back through findColour, so
 * that a component can override them, and take the rest straight from the theme. JUCE calls these
 * methods while it lays out or paints a component, and they keep no state of their own between
 * calls. Measuring and drawing share helpers so that they agree: getLabelFont serves both a
 * label's text and a combo box's placeholder, and layoutTooltip both sizes a tooltip and draws it.
 */
#include "BrumeLookAndFeel.h"

#include "theme.h"

#include <algorithm>
#include <cmath>

namespace
{
// Gives a factor to multiply into a colour's alpha: 1 leaves an enabled component as it is,
// disabledAlpha fades a disabled one. isEnabled is also false when a parent is disabled, so a
// whole panel fades together.
float enabledAlpha (const juce::Component& c, float disabledAlpha) noexcept
{
    return c.isEnabled() ? 1.0f : disabledAlpha;
}

// The radius r runs from the centre to each corner, so the shape is 2r wide and 2r high. The path
// is closed, so it can be both filled and stroked.
juce::Path diamond (float cx, float cy, float r)
{
    juce::Path p;
    p.startNewSubPath (cx, cy - r);
    p.lineTo (cx + r, cy);
    p.lineTo (cx, cy + r);
    p.lineTo (cx - r, cy);
    p.closeSubPath();
    return p;
}
} // namespace

//==============================================================================
BrumeLookAndFeel::BrumeLookAndFeel()
{
    // Fully transparent, for the parts of a slider's text box and of a text editor that should let
    // what lies behind them show.
    const auto clear = juce::Colours::transparentBlack;

    // These are fallbacks: findColour returns a colour set on the component itself first and comes
    // here only when there is none.
    setColour (juce::Label::textColourId, theme::paper);
    setColour (juce::PopupMenu::backgroundColourId, theme::ink90);
    setColour (juce::PopupMenu::textColourId, theme::paper);
    setColour (juce::PopupMenu::headerTextColourId, theme::goldC);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, theme::pink.withAlpha (0.22f));
    setColour (juce::PopupMenu::highlightedTextColourId, theme::paper);
    setColour (juce::Slider::rotarySliderFillColourId, theme::accent);
    setColour (juce::Slider::textBoxTextColourId, theme::paper);
    setColour (juce::Slider::textBoxOutlineColourId, clear);
    setColour (juce::Slider::textBoxBackgroundColourId, clear);
    setColour (juce::TextButton::textColourOffId, theme::paper);
    setColour (juce::TextButton::textColourOnId, theme::ink95);
    setColour (juce::ToggleButton::tickColourId, theme::pink);
    setColour (juce::ComboBox::textColourId, theme::paper);
    setColour (juce::TextEditor::backgroundColourId, theme::ink95);
    setColour (juce::TextEditor::textColourId, theme::paper);
    setColour (juce::TextEditor::outlineColourId, theme::ink70);
    setColour (juce::TextEditor::focusedOutlineColourId, theme::accent);
    setColour (juce::TextEditor::highlightColourId, theme::pink.withAlpha (0.45f));
    setColour (juce::TextEditor::highlightedTextColourId, theme::paper);
    setColour (juce::TextEditor::shadowColourId, clear);
    setColour (juce::CaretComponent::caretColourId, theme::accent);
    setColour (juce::Label::textWhenEditingColourId, theme::paper);
    setColour (juce::Label::backgroundWhenEditingColourId, theme::ink95);
    setColour (juce::Label::outlineWhenEditingColourId, theme::accent);
    setColour (juce::TooltipWindow::backgroundColourId, theme::ink95);
    setColour (juce::TooltipWindow::textColourId, theme::paper);
    setColour (juce::TooltipWindow::outlineColourId, theme::goldC.withAlpha (0.7f));
}

BrumeLookAndFeel::~BrumeLookAndFeel() = default;

//==============================================================================
void BrumeLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                             const juce::Colour& backgroundColour,
                                             bool highlighted, bool down)
{
    // The same 0.4 is used in drawButtonText, so a disabled button's ground and caption fade
    // together.
    const auto a = enabledAlpha (button, 0.4f);
    // Half a pixel comes off each side: an 80 by 24 button gives a 79 by 23 rectangle starting at
    // (0.5, 0.5). Fill and outline share it.
    const auto r = button.getLocalBounds().toFloat().reduced (0.5f);
    // Brightens on hover only. A press falls back to the plain colour, which is what makes the
    // click visible on a filled button.
    const auto lift = [highlighted, down] (juce::Colour c) { return highlighted && ! down ? c.brighter (0.08f) : c; };

    juce::Colour fill, outline;

    // The toggle state is tested first, so a button that is on turns pink even if its background
    // colour would select the accent style below.
    if (button.getToggleState())
    {
        fill = lift (theme::pink);
        outline = theme::pinkDeep;
    }
    else if (backgroundColour == theme::goldC || backgroundColour == theme::accent)
    {
        // The background colour serves as a marker here: an exact match with goldC or accent
        // selects this style, and the fill is the accent in both cases.
        fill = lift (theme::accent);
        outline = theme::accentDim;
    }
    else
    {
        // A plain button has no ground at rest and shows its parent. The fill answers to hover or
        // press, the outline to hover alone.
        fill = highlighted || down ? theme::ink80 : juce::Colours::transparentBlack;
        outline = highlighted ? theme::goldC.withAlpha (0.8f) : theme::ink20.withAlpha (0.7f);
    }

    // Multiplying keeps a transparent fill transparent; setting the alpha outright would turn it
    // into a visible black.
    g.setColour (fill.withMultipliedAlpha (a));
    g.fillRect (r);

    // The focus frame takes the place of the outline, hence the early return. It gets the full
    // bounds, not the inset rectangle. The false argument counts focus on the button itself only,
    // not on a child.
    if (button.hasKeyboardFocus (false))
    {
        theme::drawFocusFrame (g, button.getLocalBounds().toFloat());
        return;
    }

    g.setColour (outline.withMultipliedAlpha (a));
    g.drawRect (r, 1.0f);
}

juce::Font BrumeLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // The text grows with the button up to 11: a height of 20 gives 9.2, and from 24 on (0.46 * 24
    // = 11.04) the cap holds.
    return theme::monoSemi (std::min (0.46f * static_cast<float> (buttonHeight), 11.0f)).withExtraKerningFactor (0.14f);
}

void BrumeLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    // Asks the font method rather than the theme, so that the drawn text has the font that JUCE
    // gets when it measures the button.
    g.setFont (getTextButtonFont (button, button.getHeight()));

    const auto colourId = button.getToggleState() ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId;
    g.setColour (button.findColour (colourId).withMultipliedAlpha (enabledAlpha (button, 0.4f)));
    // Upper case is applied only while drawing; the button's own text stays as it was set. The
    // last argument turns off the ellipsis for text that is too wide.
    g.drawText (button.getButtonText().toUpperCase(), button.getLocalBounds().reduced (2),
                juce::Justification::centred, false);
}

void BrumeLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool)
{
    const auto bounds = button.getLocalBounds();
    const auto tick = button.findColour (juce::ToggleButton::tickColourId);
    // With a radius of 4.5 around 6.5, the diamond spans 2 to 11 from the left edge. The halo's
    // right corner reaches 6.5 + 1.7 * 4.5 = 14.15, short of the caption at 18.
    const auto cx = static_cast<float> (bounds.getX()) + 6.5f;
    const auto cy = static_cast<float> (bounds.getY()) + 0.5f * static_cast<float> (bounds.getHeight());
    const auto on = button.getToggleState();
    auto shape = diamond (cx, cy, 4.5f);

    if (on)
    {
        auto halo = shape;
        // Scaling about (cx, cy) keeps the halo centred on the diamond; scaling about the origin
        // would push it away to the lower right.
        halo.applyTransform (juce::AffineTransform::scale (1.7f, 1.7f, cx, cy));
        // The halo is filled first, so that the solid diamond lies on top of it.
        g.setColour (tick.withAlpha (0.3f));
        g.fillPath (halo);
        g.setColour (tick);
        g.fillPath (shape);
    }
    else
    {
        // An unticked diamond is only a line, and it alone changes colour on hover; a ticked one
        // looks the same with or without the mouse.
        g.setColour ((highlighted ? theme::ink20 : theme::ink40).withAlpha (0.9f));
        g.strokePath (shape, juce::PathStrokeType (1.1f));
    }

    g.setColour ((on ? theme::paper : theme::ink20).withMultipliedAlpha (enabledAlpha (button, 0.5f)));
    g.setFont (theme::mono (10.0f).withExtraKerningFactor (0.14f));
    // The caption starts 18 px in, clear of the diamond. The width is held at zero or more for a
    // toggle narrower than that, and a caption that does not fit ends in an ellipsis.
    g.drawText (button.getButtonText().toUpperCase(),
                bounds.getX() + 18, bounds.getY(), std::max (bounds.getWidth() - 18, 0), bounds.getHeight(),
                juce::Justification::centredLeft, true);

    // Drawn last so that neither the halo nor the caption covers the frame.
    if (button.hasKeyboardFocus (false))
        theme::drawFocusFrame (g, bounds.toFloat());
}

void BrumeLookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // Looked up through the editor, so an editor with its own background colour keeps it, and
    // others get this look's.
    g.setColour (editor.findColour (juce::TextEditor::backgroundColourId));
    g.fillRect (0, 0, width, height);
}

void BrumeLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // A disabled editor has no outline at all, rather than a faded one.
    if (! editor.isEnabled())
        return;

    // The true argument also counts focus held by a child of the editor. A read-only editor keeps
    // the thin outline even when focused, since typing does nothing there.
    if (editor.hasKeyboardFocus (true) && ! editor.isReadOnly())
    {
        g.setColour (editor.findColour (juce::TextEditor::focusedOutlineColourId));
        g.drawRect (0, 0, width, height, 2);
    }
    else
    {
        g.setColour (editor.findColour (juce::TextEditor::outlineColourId));
        g.drawRect (0, 0, width, height, 1);
    }
}

juce::Font BrumeLookAndFeel::getPopupMenuFont()
{
    return theme::monoSemi (12.0f);
}

// The button rectangle that JUCE passes is ignored: the arrow is placed from the right edge alone,
// and the box looks the same whether pressed or not.
void BrumeLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool,
                                     int, int, int, int, juce::ComboBox& box)
{
    const auto r = juce::Rectangle<int> (width, height).toFloat().reduced (0.5f);
    g.setColour (theme::ink95);
    g.fillRect (r);

    // As with buttons, the focus frame replaces the outline, but here the method goes on, because
    // the arrow is drawn in both cases.
    if (box.hasKeyboardFocus (false))
    {
        theme::drawFocusFrame (g, juce::Rectangle<int> (width, height).toFloat());
    }
    else
    {
        g.setColour (theme::ink70);
        g.drawRect (r, 1.0f);
    }

    const auto w = static_cast<float> (width);
    const auto midY = 0.5f * static_cast<float> (height);
    juce::Path arrow;
    // The triangle points down, 8 px wide and 6 px high. In a box of 100 by 24 its corners are
    // (83, 9.5), (91, 9.5) and (87, 15.5).
    arrow.addTriangle (w - 17.0f, midY - 2.5f, w - 9.0f, midY - 2.5f, w - 13.0f, midY + 3.5f);
    g.setColour (theme::goldC);
    g.fillPath (arrow);
}

juce::Font BrumeLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return theme::monoSemi (11.0f).withExtraKerningFactor (0.08f);
}

void BrumeLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // In a box 100 px wide the label runs from 8 to 86. One pixel stays free above and below, so
    // that the label does not cover the frame. The offsets go with the arrow's in drawComboBox:
    // change them together.
    label.setBounds (8, 1, box.getWidth() - 22, box.getHeight() - 2);
    // Sets height and kerning; the face is chosen again by getLabelFont when the label is drawn.
    label.setFont (getComboBoxFont (box));
}

void BrumeLookAndFeel::drawComboBoxTextWhenNothingSelected (juce::Graphics& g, juce::ComboBox& box, juce::Label& label)
{
    // Where the label draws a chosen item, on one line. A placeholder ("PRESETS", "CUSTOM") is
    // drawn at half strength; an edited preset's name ("Grit *") names a sound, at full strength.
    const auto text = box.getTextWhenNothingSelected();
    // The same font that drawLabel uses, so that the text does not change size or face when an
    // item is chosen.
    const auto font = getLabelFont (label);
    g.setColour (box.findColour (juce::ComboBox::textColourId).withMultipliedAlpha (text.endsWithChar ('*') ? 1.0f : 0.5f));
    g.setFont (font);
    // The graphics context is the box's here, so the label's bounds within the box are used, where
    // drawLabel uses its local bounds.
    g.drawText (text, getLabelBorderSize (label).subtractedFrom (label.getBounds()), label.getJustificationType(), true);
}

// A label's font only gives hints: italic selects the serif face at the label's own height,
// anything else becomes the semibold mono face. There the height is capped at 13 (15 becomes 13,
// 11 stays) and the kerning is carried over.
juce::Font BrumeLookAndFeel::getLabelFont (juce::Label& label)
{
    const auto f = label.getFont();

    if (f.isItalic())
        return theme::serifItalic (f.getHeight());

    return theme::monoSemi (std::min (f.getHeight(), 13.0f)).withExtraKerningFactor (f.getExtraKerningFactor());
}

// Paints from back to front: track, glow, value arc, body, pointer. Angles are in radians,
// clockwise from twelve o'clock, and position is the value's share of the travel, from 0 to 1.
void BrumeLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                         float position, float startAngle, float endAngle, juce::Slider& slider)
{
    // The 2 px margin leaves room for the glow. At 64 by 64 the radius is 30 and the arc's 28; the
    // glow is 6.9 wide, so it reaches 31.45 from the centre, inside the 32 available.
    const auto area = juce::Rectangle<int> (x, y, width, height).toFloat().reduced (2.0f);
    const auto cx = area.getCentreX();
    const auto cy = area.getCentreY();
    const auto size = std::min (area.getWidth(), area.getHeight());
    const auto radius = 0.5f * size;
    const auto fill = slider.findColour (juce::Slider::rotarySliderFillColourId);
    const auto arcRadius = radius - 2.0f;
    // The line scales with the knob but is never thinner than 3: a size of 60 gives 3.9, while
    // sizes below about 46 get the minimum.
    const auto line = std::max (0.065f * size, 3.0f);
    const auto stroke = [] (float thickness) { return juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded); };

    juce::Path track;
    track.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, startAngle, endAngle, true);
    g.setColour (theme::ink70);
    g.strokePath (track, stroke (line));

    // A disabled knob (KICK DUCK without a sidechain) dims its value arc with its pointer and
    // caption, so that it does not look active.
    const auto dim = enabledAlpha (slider, 0.4f);
    // Linear between the two end angles: position 0.5 lands halfway. The arc always grows from
    // startAngle, also for a parameter whose neutral value is in the middle.
    const auto valueAngle = startAngle + position * (endAngle - startAngle);
    juce::Path value;
    value.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, startAngle, valueAngle, true);
    // withAlpha replaces the alpha, so the dimming has to be multiplied in by hand: 0.28 when
    // enabled, 0.112 when disabled.
    g.setColour (fill.withAlpha (0.28f * dim));
    g.strokePath (value, stroke (line + 3.0f));
    g.setColour (fill.withMultipliedAlpha (dim));
    g.strokePath (value, stroke (line));

    // The body's rim turns gold under the mouse, as a text button's outline does.
    const auto hovered = slider.isEnabled() && slider.isMouseOverOrDragging();
    // The body must stay inside the arc. At a radius of 30 it reaches 21.6, and the arc's inner
    // edge is at 28 - 1.95 = 26.05.
    const auto kr = 0.72f * radius;
    // A radial gradient centred above the middle, so the light seems to fall from above. The
    // second point sets its reach, 1.5 * kr, which takes it exactly to the bottom of the body.
    g.setGradientFill (juce::ColourGradient (theme::ink80, cx, cy - 0.5f * kr, theme::ink95, cx, cy + kr, true));
    g.fillEllipse (cx - kr, cy - kr, 2.0f * kr, 2.0f * kr);
    g.setColour (hovered ? theme::goldC.withAlpha (0.8f) : theme::ink70);
    g.drawEllipse (cx - kr, cy - kr, 2.0f * kr, 2.0f * kr, 1.0f);

    // With zero pointing up and y growing downwards, x takes the sine and y subtracts the cosine:
    // an angle of 0 points straight up, a quarter turn to the right.
    const auto s = std::sin (valueAngle);
    const auto c = std::cos (valueAngle);
    // The pointer starts a little off the centre and stops short of the rim; at kr = 21.6 it runs
    // from 3.24 to about 19.
    const auto d0 = 0.15f * kr;
    const auto d1 = 0.88f * kr;
    g.setColour (theme::paper.withMultipliedAlpha (enabledAlpha (slider, 0.4f)));
    g.drawLine (cx + d0 * s, cy - d0 * c, cx + d1 * s, cy - d1 * c, 2.0f);
}

juce::Label* BrumeLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    // The base class builds the label with the behaviour a slider needs; only its looks are
    // changed here. The slider owns the returned label.
    auto* label = LookAndFeel_V4::createSliderTextBox (slider);
    // Only the height has an effect on the drawn text, since getLabelFont swaps the face for the
    // semibold one.
    label->setFont (theme::mono (10.5f));
    label->setColour (juce::Label::textColourId, theme::paper);
    label->setColour (juce::Label::backgroundColourId, theme::ink95);
    label->setColour (juce::Label::outlineColourId, theme::ink70);
    label->setColour (juce::Label::textWhenEditingColourId, theme::paper);
    label->setColour (juce::Label::backgroundWhenEditingColourId, theme::ink95);
    label->setColour (juce::Label::outlineWhenEditingColourId, theme::accent);
    label->setJustificationType (juce::Justification::centred);
    // Without this the label would not repaint when the mouse enters or leaves, and the hover
    // outline in drawLabel would appear late or stick.
    label->setRepaintsOnMouseActivity (true);

    // The base hands the box's text editor the slider's text-box colours (a clear ground and
    // outline, a blue-green selection); without them the editor draws with this look's own.
    for (const auto id : { juce::TextEditor::textColourId, juce::TextEditor::backgroundColourId,
                           juce::TextEditor::outlineColourId, juce::TextEditor::highlightColourId })
        label->removeColour (id);

    return label;
}

void BrumeLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    g.fillAll (label.findColour (juce::Label::backgroundColourId));

    // A knob's value box outlines itself in gold under the mouse: it can be typed into.
    const auto isValueBox = dynamic_cast<juce::Slider*> (label.getParentComponent()) != nullptr;
    // The true argument includes children of the label, so the box still counts as hovered when
    // the mouse is over one of them.
    const auto hovered = isValueBox && label.isEnabled() && label.isMouseOverOrDragging (true);

    // While the label is being edited, its text editor shows the text; drawing it here as well
    // would put the old text behind the new.
    if (! label.isBeingEdited())
    {
        const auto alpha = label.isEnabled() ? 1.0f : 0.5f;
        const auto font = getLabelFont (label);
        g.setColour (label.findColour (juce::Label::textColourId).withMultipliedAlpha (alpha));
        g.setFont (font);

        const auto textArea = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());
        // Allows as many lines as fit whole, and at least one: a height of 30 with a 13 px font
        // gives 2, a height of 10 gives 0 and is raised to 1.
        g.drawFittedText (label.getText(), textArea, label.getJustificationType(),
                          std::max (1, static_cast<int> (static_cast<float> (textArea.getHeight()) / font.getHeight())),
                          label.getMinimumHorizontalScale());

        // Only sets the colour; the rectangle is drawn at the end, after either branch.
        g.setColour (hovered ? theme::goldC.withAlpha (0.8f) : label.findColour (juce::Label::outlineColourId).withMultipliedAlpha (alpha));
    }
    else if (label.isEnabled())
    {
        g.setColour (label.findColour (juce::Label::outlineColourId));
    }

    g.drawRect (label.getLocalBounds());
}

//==============================================================================
juce::TextLayout BrumeLookAndFeel::layoutTooltip (const juce::String& text)
{
    // A limit, not a fixed width: short text gives a narrower layout, and the bounds follow it.
    constexpr float maxWidth = 250.0f;
    juce::AttributedString s;
    s.setJustification (juce::Justification::topLeft);
    s.setWordWrap (juce::AttributedString::byWord);
    s.append (text, theme::serifItalic (15.0f), theme::paper);

    juce::TextLayout layout;
    // Evens out the line lengths, so that a long tip does not end in a single word on its last
    // line.
    layout.createLayoutWithBalancedLineLengths (s, maxWidth);
    return layout;
}

juce::Rectangle<int> BrumeLookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                         juce::Rectangle<int> parentArea)
{
    const auto layout = layoutTooltip (tipText);
    // Rounded up so that the text is never cut, plus 8 px on the left and right and 5 above and
    // below. A layout of 120.3 by 31.2 gives 137 by 42. drawTooltip takes off the same margins.
    const auto w = static_cast<int> (std::ceil (layout.getWidth())) + 16;
    const auto h = static_cast<int> (std::ceil (layout.getHeight())) + 10;

    // The tip opens towards the middle of the parent area. With the centre at 400 and a width of
    // 137, a pointer at 600 puts it at 451 to 588, 12 px to the left; a pointer at 100 puts it at
    // 118. The final constraint catches what would still stick out.
    return juce::Rectangle<int> (screenPos.x > parentArea.getCentreX() ? screenPos.x - (w + 12) : screenPos.x + 18,
                                 screenPos.y > parentArea.getCentreY() ? screenPos.y - (h + 8) : screenPos.y + 14,
                                 w, h)
        .constrainedWithin (parentArea);
}

void BrumeLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    const auto bounds = juce::Rectangle<int> (width, height).toFloat();
    // No component is passed in, so the colours come from this look's own table, as set in the
    // constructor.
    g.setColour (findColour (juce::TooltipWindow::backgroundColourId));
    g.fillRect (bounds);
    g.setColour (findColour (juce::TooltipWindow::outlineColourId));
    g.drawRect (bounds, 1.0f);

    // Lays the text out again with the same helper, so the line breaks match the size that
    // getTooltipBounds worked out.
    layoutTooltip (text).draw (g, bounds.reduced (8.0f, 5.0f));
}
