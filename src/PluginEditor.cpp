/*
 * Builds the plug-in window, binds its controls to the processor's parameters and paints the
 * panels behind them. Values travel through the attachments, while the preset number, the
 * sidechain flag and the audio device state are polled by a timer on the message thread. The
 * preset box is only a view of two atomics in the processor: picks go out through onChange, and
 * followPresetState brings changes back without triggering it. resized stores the panel rectangles
 * that paint and statusStrip read, so the constructor sets the size before it starts the timer.
 */
#include "PluginEditor.h"

#include "dsp/Presets.h"
#include "theme.h"

#if JucePlugin_Build_Standalone
 #include <juce_audio_devices/juce_audio_devices.h>
 #include <juce_audio_utils/juce_audio_utils.h>
 #include <juce_gui_extra/juce_gui_extra.h>
 #include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>
#endif

#include <algorithm>
#include <cmath>

namespace
{
// Item ids are the choice index plus one, because a ComboBox reserves id 0 for "nothing selected":
// AUTO, index 0 of the key parameter, becomes id 1. A null parameter, or one that is not a choice,
// fails the cast and leaves the box empty.
void addChoiceItems (juce::ComboBox& box, juce::RangedAudioParameter* parameter)
{
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
        for (int i = 0; i < choice->choices.size(); ++i)
            box.addItem (choice->choices[i], i + 1);
}
} // namespace

//==============================================================================
KelvaruneEditor::KelvaruneEditor (KelvaruneProcessor& p)
    : AudioProcessorEditor (p),
      proc (p),
      listen (p),
      lockKnob (p.apvts, ids::lock, "LOCK"),
      xoverKnob (p.apvts, ids::xover, "CROSSOVER"),
      subKnob (p.apvts, ids::sub, "SUB"),
      harmKnob (p.apvts, ids::harm, "HARMONICS"),
      focusKnob (p.apvts, ids::focus, "FOCUS"),
      driveKnob (p.apvts, ids::drive, "DRIVE"),
      colorKnob (p.apvts, ids::color, "COLOR"),
      duckKnob (p.apvts, ids::duck, "KICK DUCK"),
      mixKnob (p.apvts, ids::mix, "MIX"),
      outputKnob (p.apvts, ids::output, "OUTPUT")
{
    const auto& presets = kelv::presets();

    // The same shift by one as in addChoiceItems: preset 0 has id 1, and onChange subtracts the
    // one again before it calls applyPreset.
    for (size_t i = 0; i < presets.size(); ++i)
        presetBox.addItem (presets[i].name, static_cast<int> (i) + 1);

    presetBox.setTextWhenNothingSelected ("PRESETS");
    presetBox.onChange = [this]
    {
        if (const auto selected = presetBox.getSelectedId(); selected > 0)
        {
            // Lives until the handler returns, so it spans the whole of applyPreset, which makes a
            // separate change gesture for every parameter it sets.
            const EditHistory::Scope oneStep (proc.history);
            proc.applyPreset (selected - 1);
        }
    };
    controls::takeFocusFromKeyboardOnly (presetBox);
    addAndMakeVisible (presetBox);

    initButton.onClick = [this] { initAll(); };
    addAndMakeVisible (initButton);

    addAndMakeVisible (listen);

    // The items go in before the attachment is made: the attachment selects the parameter's
    // current choice as it is constructed, and in an empty box there would be nothing to select.
    addChoiceItems (keyBox, proc.apvts.getParameter (ids::key));
    keyBox.parameter = proc.apvts.getParameter (ids::key);
    addAndMakeVisible (keyBox);
    keyAttachment = std::make_unique<ComboAttachment> (proc.apvts, ids::key, keyBox);

    addChoiceItems (scaleBox, proc.apvts.getParameter (ids::scale));
    scaleBox.parameter = proc.apvts.getParameter (ids::scale);
    addAndMakeVisible (scaleBox);
    scaleAttachment = std::make_unique<ComboAttachment> (proc.apvts, ids::scale, scaleBox);

    addAndMakeVisible (lockKnob);

    relearnButton.onClick = [this] { proc.engine.requestRelearn(); };
    addAndMakeVisible (relearnButton);

    addAndMakeVisible (xoverKnob);
    addAndMakeVisible (subKnob);
    octaveDownButton.parameter = proc.apvts.getParameter (ids::subOct);
    addAndMakeVisible (octaveDownButton);
    subOctAttachment = std::make_unique<ButtonAttachment> (proc.apvts, ids::subOct, octaveDownButton);

    for (auto* knob : { &harmKnob, &focusKnob, &driveKnob, &colorKnob, &duckKnob, &mixKnob, &outputKnob })
        addAndMakeVisible (*knob);

    phoneButton.parameter = proc.apvts.getParameter (ids::phone);
    addAndMakeVisible (phoneButton);
    phoneAttachment = std::make_unique<ButtonAttachment> (proc.apvts, ids::phone, phoneButton);

    // Tab walks the panels in reading order: header, KEY, SUB, HARMONICS, OUTPUT. (A knob
    // holds the place of its slider: the toolkit sorts siblings first, then their children.)
    int order = 0;
    // Numbering starts at 1 because an explicit focus order of 0 counts as unset, and such
    // components are sorted after the numbered ones.
    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &presetBox, &initButton, &keyBox, &scaleBox, &relearnButton, &lockKnob, &xoverKnob, &subKnob,
             &octaveDownButton, &harmKnob, &focusKnob, &driveKnob, &colorKnob, &duckKnob, &mixKnob, &outputKnob,
             &phoneButton })
        c->setExplicitFocusOrder (++order);

    // The window itself takes the focus a click gives, so that the keys of Ctrl+Z reach it
    // and no control keeps a focus it does not show.
    setWantsKeyboardFocus (true);
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);
    // Listening to nested children as well lets mouseDown see clicks that land on any control. A
    // click on the bare window arrives twice, once directly and once through this listener; the
    // second finds the focus already taken and does nothing.
    addMouseListener (this, true);
    setHelpTexts();

    // Installed once every child is in place: the change reaches each of them, and a slider
    // builds its value box only then. A child added after it would keep parts built by the
    // default look (a slider makes its box when it is constructed, with no parent yet).
    setLookAndFeel (&lnf);

    // The title outline: Anton glyphs stretched wide, then warped like wet paint.
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (theme::display (42.0f).withExtraKerningFactor (0.03f), "KELVARUNE", 0.0f, 0.0f);
    juce::Path title;
    glyphs.createPath (title);
    // The stretch is applied about the origin, where the text was laid out, and the move follows
    // it. In the other order the 20 px left margin would be stretched to 23.6.
    title.applyTransform (juce::AffineTransform::scale (1.18f, 1.0f).translated (20.0f, 47.0f));
    titlePath = theme::liquify (title, 9, 2.2f, 1.6f);
    // Copied after the warp, so that the shadow has exactly the outline of the title, 3 px down
    // and to the right.
    titleShadow = titlePath;
    titleShadow.applyTransform (juce::AffineTransform::translation (3.0f, 3.0f));

    ripple = theme::makeRipple (520, 9, 4);

    // presetSeen starts at the lowest int, which no preset state uses, so this first call brings
    // the box in line with whatever the processor already holds.
    followPresetState();
    setSize (900, 600);
    startTimerHz (30);
}

void KelvaruneEditor::setHelpTexts()
{
    presetBox.setTooltip ("Factory presets. Pick one to start from; once you edit it, a * follows its name.");
    initButton.setTooltip ("Every control back to its default, no preset, and the key learnt afresh.");
    keyBox.setTooltip ("The key the new layers are pulled into. AUTO learns it from the bass as the song plays.");
    scaleBox.setTooltip ("The scale of a key set by hand.");
    relearnButton.setTooltip ("Forgets the learnt key and starts listening again.");
    lockKnob.setHelp ("How firmly each new layer is pulled onto a note of the key: 0 follows the bass as played.");
    xoverKnob.setHelp ("Where the low band ends: the bass below it is tracked, and saturated by DRIVE.");
    subKnob.setHelp ("Level of the sine at the bass note, the part you feel.");
    octaveDownButton.setTooltip ("Puts the sub layer an octave below the bass note.");
    harmKnob.setHelp ("Level of the harmonics of the bass note, the part a phone speaker can play.");
    focusKnob.setHelp ("The frequency the harmonics gather around.");
    driveKnob.setHelp ("How hard the low band is saturated, and how loud the overtones it makes are.");
    colorKnob.setHelp ("Makes the saturation lopsided, adding even overtones.");
    duckKnob.setHelp ("How deep a kick on the sidechain input ducks the new layers.");
    mixKnob.setHelp ("Level of all the new layers on top of the untouched bass.");
    outputKnob.setHelp ("Level of the whole output.");
    phoneButton.setTooltip ("Hear the whole output through a 320 Hz high-pass, as a phone speaker plays it.");
}

KelvaruneEditor::~KelvaruneEditor()
{
    // The callback touches the child controls, so it is stopped before any of them is destroyed.
    // The look must be detached here too: lnf is a member and is gone before the base class that
    // would still point to it.
    stopTimer();
    setLookAndFeel (nullptr);
}

//==============================================================================
void KelvaruneEditor::resized()
{
    // Only the two header controls hang on the right edge: at 900 px INIT ends at 880, in line
    // with the right-hand panels, and the preset box ends 8 px before INIT. The other positions
    // are fixed.
    const auto w = getWidth();

    initButton.setBounds (w - 76, 17, 56, 24);
    presetBox.setBounds (w - 274, 17, 190, 24);
    listen.setBounds (32, 106, 316, 250);
    keyBox.setBounds (32, 416, 110, 24);
    scaleBox.setBounds (150, 416, 120, 24);
    relearnButton.setBounds (278, 416, 70, 24);
    lockKnob.setBounds (32, 450, 110, 118);
    xoverKnob.setBounds (392, 94, 120, 122);
    subKnob.setBounds (512, 94, 120, 122);
    octaveDownButton.setBounds (652, 143, 150, 24);
    harmKnob.setBounds (392, 256, 119, 122);
    focusKnob.setBounds (511, 256, 119, 122);
    driveKnob.setBounds (630, 256, 119, 122);
    colorKnob.setBounds (749, 256, 119, 122);
    duckKnob.setBounds (392, 418, 120, 128);
    mixKnob.setBounds (512, 418, 120, 128);
    outputKnob.setBounds (632, 418, 120, 128);
    phoneButton.setBounds (755, 470, 120, 24);

    // The control bounds above are not derived from these rectangles, so moving a panel means
    // moving its controls as well.
    listenArea = { 20, 72, 340, 296 };
    keyArea = { 20, 380, 340, 200 };
    subArea = { 380, 72, 500, 150 };
    harmArea = { 380, 234, 500, 150 };
    outArea = { 380, 396, 500, 184 };
}

void KelvaruneEditor::timerCallback()
{
    listen.repaint();

    // Id 1 is AUTO and ids from 2 up are keys set by hand, so exactly one of the scale box and
    // RELEARN is enabled at a time.
    const auto key = keyBox.getSelectedId();
    scaleBox.setEnabled (key >= 2);
    relearnButton.setEnabled (key < 2);

    duckKnob.setEnabled (proc.engine.display().sidechainActive.load() != 0);
    // Repaints just the status band, since the rest of the window's own drawing does not depend on
    // the sidechain flag.
    repaint (statusStrip());

    // Polled rather than pushed, because the processor's preset state can change on another
    // thread, for instance when the host automates a parameter.
    followPresetState();
    listen.setNotice (audioDeviceNotice());
}

juce::String KelvaruneEditor::audioDeviceNotice() const
{
   #if JucePlugin_Build_Standalone
    if (proc.wrapperType == juce::AudioProcessor::wrapperType_Standalone)
        if (auto* holder = juce::StandalonePluginHolder::getInstance())
            if (holder->deviceManager.getCurrentAudioDevice() == nullptr)
                return noDeviceNotice;
   #endif

    return {};
}

bool KelvaruneEditor::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const auto letter = juce::CharacterFunctions::toUpperCase (static_cast<juce::juce_wchar> (key.getKeyCode()));

    // Tab from the window itself enters the controls (from a control, the toolkit moves on).
    if (key.isKeyCode (juce::KeyPress::tabKey) && hasKeyboardFocus (false) && ! mods.isCommandDown())
    {
        // The first or last component of the focus order gets the focus, depending on Shift. Tab
        // counts as handled even when the list is empty.
        const auto order = createKeyboardFocusTraverser()->getAllComponents (this);
        if (! order.empty())
            (mods.isShiftDown() ? order.back() : order.front())->grabKeyboardFocus();
        return true;
    }

    // Escape takes the focus back from a control: the frame goes, the keys rest.
    if (key.isKeyCode (juce::KeyPress::escapeKey) && ! hasKeyboardFocus (false) && hasKeyboardFocus (true))
    {
        // Reached only when a child has the focus: the argument false asks about the window alone,
        // true includes its children.
        grabKeyboardFocus();
        return true;
    }

    // Returning false leaves the key unhandled, so it can travel on to whatever holds the window.
    if (! mods.isCommandDown() || mods.isAltDown())
        return false;

    if (letter == 'Z')
    {
        undoOrRedo (mods.isShiftDown());
        return true;
    }

    // Ctrl+Shift+Y is no shortcut and falls through as unhandled, while for Z the Shift key
    // chooses between undo and redo.
    if (letter == 'Y' && ! mods.isShiftDown())
    {
        undoOrRedo (true);
        return true;
    }

    return false;
}

void KelvaruneEditor::undoOrRedo (bool redo)
{
    // The box is refreshed at once instead of at the next timer tick, up to about 33 ms later;
    // when there was nothing to undo or redo it is left alone.
    if (redo ? proc.history.redo() : proc.history.undo())
        followPresetState();
}

void KelvaruneEditor::mouseDown (const juce::MouseEvent& e)
{
    // A click anywhere but in a text field being typed into takes the keyboard focus away
    // from whatever control the keyboard had put it on.
    auto* clicked = e.eventComponent;
    // The parent search is needed because a TextEditor's text area is a child component of its
    // own, and that child is what a click inside it reports.
    const auto intoTextField = dynamic_cast<juce::TextEditor*> (clicked) != nullptr
                               || (clicked != nullptr && clicked->findParentComponentOfClass<juce::TextEditor>() != nullptr);

    if (! intoTextField && isShowing() && ! hasKeyboardFocus (false))
        grabKeyboardFocus();
}

void KelvaruneEditor::followPresetState()
{
    // The box follows the preset state when that changes (a pick applied, an edit, INIT, a
    // restored state, the host), and is otherwise left alone: a pick from the pop-up shows in
    // the box before the box reports it, and putting the old item back in between would apply
    // the old preset, or none.
    const auto preset = proc.currentPreset.load();

    if (preset != presetSeen)
    {
        presetSeen = preset;
        // Preset 0 maps to id 1, while both negative states, -1 for an edited sound and -2 for
        // none chosen, map to 0 and clear the selection.
        const auto wanted = preset >= 0 ? preset + 1 : 0;

        // Sent without notification, since onChange would otherwise apply the preset again and
        // overwrite the values just restored.
        if (presetBox.getSelectedId() != wanted)
            presetBox.setSelectedId (wanted, juce::dontSendNotification);
    }

    // Stays outside the test above because lastPreset can change while currentPreset does not:
    // loading an edited state over an edited preset keeps -1, yet the text must go from the
    // preset's name with a star to "CUSTOM".
    presetBox.setTextWhenNothingSelected (presetPlaceholder (preset, proc.lastPreset.load()));
}

juce::String KelvaruneEditor::presetPlaceholder (int currentPreset, int lastPreset)
{
    // For a valid preset the box shows the selected item and this text stays hidden, so in
    // practice "PRESETS" is seen for -2.
    if (currentPreset != -1)
        return "PRESETS";

    const auto& presets = kelv::presets();
    if (lastPreset >= 0 && lastPreset < static_cast<int> (presets.size()))
        return juce::String (presets[static_cast<size_t> (lastPreset)].name) + " *";

    return "CUSTOM";
}

void KelvaruneEditor::initAll()
{
    const EditHistory::Scope oneStep (proc.history);

    for (auto* parameter : proc.getParameters())
    {
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            ranged->beginChangeGesture();
            // getDefaultValue is already normalised to 0..1, so it needs no conversion, unlike the
            // preset values in applyPreset.
            ranged->setValueNotifyingHost (ranged->getDefaultValue());
            ranged->endChangeGesture();
        }
    }

    proc.engine.requestRelearn();
    // These stores must follow the loop: each parameter that changes there makes parameterChanged
    // set currentPreset to -1, which would turn the fresh state into an edited one.
    proc.currentPreset.store (-2);
    proc.lastPreset.store (-1);
    presetBox.setSelectedId (0, juce::dontSendNotification);
}

KelvaruneEditor::StatusLine KelvaruneEditor::sidechainStatus (bool sidechainActive)
{
    if (sidechainActive)
        return { "sidechain connected: the kick ducks the new layers", theme::pink };

    return { "KICK DUCK needs the kick on the sidechain input", theme::ink40 };
}

juce::Rectangle<int> KelvaruneEditor::statusStrip() const noexcept
{
    // With the OUTPUT panel at 380, 396 and 500 x 184 this is the band from y 552 to 580. paint
    // draws the status text in the same 28 px, so both must change together or old text would
    // remain on screen.
    return { outArea.getX(), outArea.getBottom() - 28, outArea.getWidth(), 28 };
}

//==============================================================================
void KelvaruneEditor::paintPanelTitles (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& title,
                                        const juce::String& subtitle)
{
    g.setColour (theme::goldC);
    g.setFont (theme::monoSemi (10.0f).withExtraKerningFactor (0.22f));
    g.drawText (title, area.getX() + 12, area.getY() + 6, 200, 14, juce::Justification::centredLeft, true);

    g.setColour (theme::ink20);
    g.setFont (theme::serifItalic (13.0f));
    // Both texts are centred on the same height, 13 px below the panel's top: the title's box is
    // 14 px high from 6, this one 16 px high from 5.
    g.drawText (subtitle, area.getX() + 12, area.getY() + 5, area.getWidth() - 24, 16, juce::Justification::centredRight, true);
}

void KelvaruneEditor::paint (juce::Graphics& g)
{
    g.fillAll (theme::window);

    if (ripple.isValid())
    {
        // Centres the image on the LISTEN panel, whose middle is at x = 20 + 170 = 190, whatever
        // size the image has.
        const auto x = static_cast<int> (static_cast<float> (listenArea.getX()) + static_cast<float> (listenArea.getWidth()) * 0.5f) - ripple.getWidth() / 2;
        const auto y = static_cast<int> (static_cast<float> (listenArea.getY()) + static_cast<float> (listenArea.getHeight()) * 0.5f) - ripple.getHeight() / 2;
        g.setOpacity (0.085f);
        g.drawImageAt (ripple, x, y);
        g.setOpacity (1.0f);
    }

    g.setColour (theme::goldC);
    g.fillPath (titleShadow);
    g.setColour (theme::pink);
    g.fillPath (titlePath);

    const juce::String tagline ("bass harmonics for any speaker");
    const auto taglineFont = theme::serifItalic (15.0f);
    g.setColour (theme::ink20);
    g.setFont (taglineFont);
    g.drawText (tagline, 236, 16, 260, 30, juce::Justification::centredLeft, true);

    juce::GlyphArrangement measure;
    measure.addLineOfText (taglineFont, tagline, 0.0f, 0.0f);
    // The version text starts 10 px after the tagline's measured end, as the tagline itself starts
    // at 236; the width is rounded up so the gap never shrinks below that.
    const auto taglineWidth = static_cast<int> (std::ceil (measure.getBoundingBox (0, measure.getNumGlyphs(), true).getWidth()));
    g.setFont (theme::mono (10.0f).withExtraKerningFactor (0.1f));
    g.drawText ("v1.0.0", 246 + taglineWidth, 17, 80, 30, juce::Justification::centredLeft, true);

    g.setColour (theme::goldC.withAlpha (0.7f));
    // The height of 58 is also where the drips below start, so the two must move together.
    const auto rule = theme::wobblyLine ({ 20.0f, 58.0f }, { static_cast<float> (getWidth()) - 20.0f, 58.0f }, 23, 0.9f, 12.0f);
    g.strokePath (rule, juce::PathStrokeType (1.0f));

    struct Panel
    {
        juce::Rectangle<int> area;
        const char* title;
        const char* subtitle;
    };
    const Panel panels[] { { listenArea, "LISTEN", "what it hears, what it builds" },
                           { keyArea, "KEY", "the harmonics are pulled into it" },
                           { subArea, "SUB", "the part you feel" },
                           { harmArea, "HARMONICS", "the part you hear on a phone" },
                           { outArea, "OUTPUT", "" } };
    // Restarts at 200 on each paint, so the panels get 207, 214, 221, 228 and 235 every time;
    // changing their order in the array would hand them different seeds.
    int seed = 200;

    for (const auto& panel : panels)
    {
        seed += 7;
        theme::drawPanelFrame (g, panel.area.toFloat(), seed, 4.0f, 0.55f);
    }

    // The drips run down from the rule over the LISTEN panel's frame, so they come after the
    // frames; every text comes after them.
    theme::drawDrip (g, 88.0f, 58.0f, 24.0f, theme::pink);
    theme::drawDrip (g, 143.0f, 58.0f, 40.0f, theme::pink);

    for (const auto& panel : panels)
        paintPanelTitles (g, panel.area, panel.title, panel.subtitle);

    // Leaves the space beside the LOCK knob: the key panel shrinks to 32, 392 and 316 x 176, then
    // loses 72 at the top and 124 at the left, giving 156, 464 and 192 x 104. The knob ends at x =
    // 142. The min calls keep the trim within the rectangle's size.
    auto help = keyArea.reduced (12);
    help = help.withTrimmedTop (std::min (72, help.getHeight()));
    help = help.withTrimmedLeft (std::min (124, help.getWidth()));
    g.setColour (theme::ink20);
    g.setFont (theme::serifItalic (13.5f));
    // Wraps to at most six lines; the minimum scale of 1.0 forbids squeezing the letters to make
    // the text fit.
    g.drawFittedText (lockHelp, help, juce::Justification::topLeft, 6, 1.0f);

    const auto status = sidechainStatus (proc.engine.display().sidechainActive.load() != 0);
    g.setColour (status.colour);
    g.setFont (theme::serifItalic (13.0f));
    g.drawText (status.text, outArea.getX() + 12, outArea.getBottom() - 28, std::max (outArea.getWidth() - 24, 0), 28,
                juce::Justification::centredLeft, true);
}
