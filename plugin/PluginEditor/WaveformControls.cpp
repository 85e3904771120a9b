/*
 * Runs the waveform toolbar used in both the editor and the floating window. It is a style box,
 * toggle and zoom buttons, a zoom label, a speed slider and a popup menu. detachedVariant picks
 * the layout widths, shows the pin controls and changes how detach behaves. User actions write
 * either through the control bridge (parameters, engine mode) or straight to VisualState atomics
 * (deep zoom, speed, loop, pin). Each action then calls refreshAll to re-read. refresh builds a
 * ToolbarState and applies it only when it differs from the one shown. The display's vblank paces
 * refreshes, and a timer takes over when vblanks stop.
 */
#include "PluginEditor/WaveformControls.h"

#include <algorithm>
#include <chrono>

#include "PluginEditor/DetachedController.h"
#include "PluginEditor/StyleMenu.h"
#include "PluginProcessor/ModeMapping.h"
#include "PluginProcessor/ParameterIds.h"
#include "SharedUi/Icons.h"

namespace kelvane {

namespace {

constexpr int kRefreshHz = 30;
// Vblank refreshes are at least this far apart; at 60 Hz that is every second frame.
constexpr std::int64_t kRefreshMs = 30;          // between refreshes paced by the display
constexpr int kWatchTimerMs = 500;               // while the display refreshes: only looks whether it still does
constexpr std::int64_t kDisplaySilenceMs = 100;  // the timer refreshes after this long without one

// The steady clock is unaffected by changes to the wall clock, so the pacing gaps stay correct.
std::int64_t steadyMilliseconds() noexcept {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
constexpr int kMinSpeed = 50, kMaxSpeed = 200, kNormalSpeed = 100, kSpeedStep = 5;
constexpr int kMenuMinimumWidth = 220;

// Slot widths of the full layout.
constexpr int kButtonSlot = 28, kSpeedSlot = 46, kZoomLabelSlot = 40, kStyleSlot = 210;
// The compact layout shares the width among six buttons.
constexpr int kCompactSlots = 6;

// Menu ids besides the styles (engine mode + 1).
enum MenuId : int {
    kFreeze = 100,
    kZoomOut = 101,
    kZoomIn = 102,
    kSync = 103,
    kPin = 104,
    kDetach = 105,
    kBrightness = 106,
    kMultiTrack = 107,
    kSlower = 108,
    kFaster = 109,
    kNormalSpeedId = 110,
    kPinInPlace = 111,
    kLoopPages = 112,
};

const juce::Colour kToolbarBackground = juce::Colours::black;

// Leaves the tooltip alone when the text is unchanged, since apply recomputes every text on each
// changed state.
void setTooltipIfChanged(juce::SettableTooltipClient& c, const juce::String& text) {
    if (c.getTooltip() != text) c.setTooltip(text);
}

} // namespace

WaveformControls::WaveformControls(std::shared_ptr<VisualState> visualState,
                                   std::shared_ptr<ControlBridge> controlBridge,
                                   std::weak_ptr<DetachedController> controller, bool inDetachedWindow)
    : visual(std::move(visualState)),
      bridge(std::move(controlBridge)),
      detached(std::move(controller)),
      detachedVariant(inDetachedWindow),
      zoomLabel("Waveform zoom level"),
      speedSlider("Fine speed"),
      freezeButton("Freeze waveform", kIconFreeze),
      zoomOutButton("Zoom out", kIconZoomOut),
      zoomInButton("Zoom in", kIconZoomIn),
      syncButton("Sync to host transport", kIconSync),
      brightnessButton("Match waveform brightness", kIconBrightness),
      multiTrackButton("Multi-track sync", kIconMultiTrack),
      pinButton("Pin to screen edge", kIconPin),
      detachButton("Detach waveform", kIconDetach),
      menuButton("Waveform controls", kIconMenu) {
    // Cleared again in the destructor, before the member look-and-feel it points to is destroyed.
    setLookAndFeel(&lookAndFeel);
    setOpaque(true);
    setTitle("Waveform toolbar");

    styleBox.setTitle("Waveform engine");
    styleBox.setTooltip("Waveform style");
    // Built from the same table as the menu, so a style's item id is its mode + 1 and apply can
    // select it with s.mode + 1.
    for (const StyleMenuRow& row : styleMenu) {
        if (row.id == 0)
            styleBox.addSectionHeading(row.text);
        else
            styleBox.addItem(row.text, row.id);
    }
    styleBox.setColour(juce::ComboBox::backgroundColourId, juce::Colours::black);
    styleBox.setColour(juce::ComboBox::outlineColourId, juce::Colour(0xff292929));
    styleBox.setColour(juce::ComboBox::textColourId, juce::Colours::white);
    styleBox.onChange = [this] { styleChosen(); };

    zoomLabel.setTooltip("Current time span step (+ / - halve or double it)");
    zoomLabel.setColour(juce::Label::textColourId, juce::Colour(0xffbababa));
    zoomLabel.setJustificationType(juce::Justification::centred);
    zoomLabel.setFont(juce::Font(11.0f));

    speedSlider.setTitle("Fine speed");
    speedSlider.setTooltip("Fine scroll speed between zoom steps: drag or scroll, double-click resets to 100%");
    speedSlider.setSliderStyle(juce::Slider::LinearBar);
    speedSlider.setRange(kMinSpeed, kMaxSpeed, 1.0);
    speedSlider.setTextValueSuffix("%");
    speedSlider.setDoubleClickReturnValue(true, kNormalSpeed); // Alt-click as well
    speedSlider.setColour(juce::Slider::trackColourId, juce::Colour(0xff303030));
    speedSlider.setColour(juce::Slider::backgroundColourId, juce::Colours::black);
    speedSlider.setColour(juce::Slider::textBoxTextColourId, juce::Colour(0xffbababa));
    speedSlider.setColour(juce::Slider::textBoxOutlineColourId, juce::Colour(0xff292929));
    // Speed goes straight to VisualState, clamped to 50..200, not through the bridge.
    speedSlider.onValueChange = [this] {
        visual->speedPct.exchange(std::clamp(static_cast<int>(speedSlider.getValue()), kMinSpeed, kMaxSpeed));
    };

    // These five flip their own state on click, so each onClick reads the new value; zoom, detach
    // and the menu button do not toggle.
    for (IconButton* toggle : {&freezeButton, &syncButton, &brightnessButton, &multiTrackButton, &pinButton})
        toggle->setClickingTogglesState(true);
    freezeButton.setTooltip("Freeze the image; audio continues unchanged");
    brightnessButton.setTooltip(
        "Match waveform brightness - gently brighten dimmer styles; preserve native heights");
    menuButton.setTooltip("All waveform controls");

    freezeButton.onClick = [this] {
        setParameter(ids::freeze, freezeButton.getToggleState());
        refreshAll();
    };
    syncButton.onClick = [this] { syncClicked(); };
    brightnessButton.onClick = [this] {
        setParameter(ids::brightnessSync, brightnessButton.getToggleState());
        refreshAll();
    };
    multiTrackButton.onClick = [this] {
        setParameter(ids::stemMode, multiTrackButton.getToggleState());
        refreshAll();
    };
    // Direction +1 raises the stored zoom (more time); -1 zooms in.
    zoomOutButton.onClick = [this] { zoomBy(1); };
    zoomInButton.onClick = [this] { zoomBy(-1); };
    pinButton.onClick = [this] { pinClicked(); };
    detachButton.onClick = [this] { detachClicked(); };
    menuButton.onClick = [this] { showMenu(); };

    for (juce::Component* c : std::initializer_list<juce::Component*>{
             &styleBox, &zoomLabel, &speedSlider, &freezeButton, &zoomOutButton, &zoomInButton, &syncButton,
             &brightnessButton, &multiTrackButton, &pinButton, &detachButton, &menuButton})
        addAndMakeVisible(c);

    // With child events included, entering or leaving any control reaches mouseEnter and
    // mouseExit.
    addMouseListener(this, true); // the controls' enter and exit too
    refresh();
    // Set up after the first refresh, so the controls already show the state when vblank calls
    // begin.
    vblank = juce::VBlankAttachment(this, [this] { displayRefreshed(); });
    // Starts at the fast rate; the first tick slows it once vblanks are seen.
    startTimerHz(kRefreshHz);
}

void WaveformControls::mouseEnter(const juce::MouseEvent&) {
    // The tooltip window exists only while the pointer is over the toolbar.
    if (!tooltipWindow) tooltipWindow.emplace();
}

void WaveformControls::mouseExit(const juce::MouseEvent& e) {
    // The source already names the component the pointer went to.
    const juce::Component* now = e.source.getComponentUnderMouse();
    // Moving from the toolbar onto one of its own controls keeps the tooltip window.
    if (now != this && !isParentOf(now)) tooltipWindow.reset();
}

void WaveformControls::displayRefreshed() {
    // Every vblank is recorded, even a skipped one, so the timer can tell the display is still
    // refreshing.
    const std::int64_t now = steadyMilliseconds();
    lastDisplayRefreshMs = now;
    if (now - lastRefreshMs < kRefreshMs) return;
    lastRefreshMs = now;
    refresh();
}

void WaveformControls::timerCallback() {
    // Over 100 ms without a vblank, the timer refreshes on its own at 30 Hz (33 ms).
    const bool silent = steadyMilliseconds() - lastDisplayRefreshMs > kDisplaySilenceMs;
    if (silent) refresh();
    // Each tick is a message: ticks come often only while they refresh.
    const int interval = silent ? 1000 / kRefreshHz : kWatchTimerMs;
    // Restarted only on a change, since startTimer restarts the countdown.
    if (getTimerInterval() != interval) startTimer(interval);
}

WaveformControls::~WaveformControls() {
    removeMouseListener(this);
    // Assigning an empty attachment stops vblank callbacks before the timer and look-and-feel go.
    vblank = juce::VBlankAttachment();
    stopTimer();
    setLookAndFeel(nullptr);
}

IconButton& WaveformControls::button(ButtonId id) noexcept {
    // The menu id, and any value not listed, falls through to the menu button.
    switch (id) {
    case ButtonId::freeze: return freezeButton;
    case ButtonId::zoomOut: return zoomOutButton;
    case ButtonId::zoomIn: return zoomInButton;
    case ButtonId::sync: return syncButton;
    case ButtonId::brightness: return brightnessButton;
    case ButtonId::multiTrack: return multiTrackButton;
    case ButtonId::pin: return pinButton;
    case ButtonId::detach: return detachButton;
    case ButtonId::menu: break;
    }
    return menuButton;
}

ToolbarState WaveformControls::current() const {
    // If the controller is gone, the floating window counts as closed.
    const auto controller = detached.lock();
    return readToolbarState(*visual, controller != nullptr && controller->isOpen());
}

void WaveformControls::refresh() {
    const bool listOpen = styleBox.isPopupActive();
    // When the style list has just closed, the whole window repaints.
    if (styleListWasOpen && !listOpen) repaintUnderPopups();
    styleListWasOpen = listOpen;
    const ToolbarState s = current();
    // States compare with the defaulted ==, so any field change causes one apply.
    if (shown && *shown == s) return; // at rest: nothing to do
    shown = s;
    apply(s);
}

void WaveformControls::refreshAll() {
    // Forgetting the shown state makes the next refresh apply even an unchanged state, which
    // resets any toggle a click flipped to what the state says.
    shown.reset();
    refresh();
}

void WaveformControls::apply(const ToolbarState& s) {
    // Every set in apply uses dontSendNotification, so updating a control never runs its onChange
    // handler.
    styleBox.setSelectedId(s.mode + 1, juce::dontSendNotification);

    freezeButton.setToggleState(s.freeze, juce::dontSendNotification);
    syncButton.setToggleState(s.transportSync, juce::dontSendNotification);
    pinButton.setToggleState(s.pinned, juce::dontSendNotification);
    brightnessButton.setToggleState(s.brightnessSync, juce::dontSendNotification);
    multiTrackButton.setToggleState(s.stemMode, juce::dontSendNotification);

    setTooltipIfChanged(multiTrackButton, toolbarText::multiTrackTooltip(s));
    setTooltipIfChanged(pinButton, toolbarText::pinTooltip(s));

    speedSlider.setValue(s.speedPct, juce::dontSendNotification);

    zoomLabel.setText(toolbarText::zoomLabel(s), juce::dontSendNotification);
    zoomInButton.setEnabled(s.zoomInEnabled());
    zoomOutButton.setEnabled(s.zoomOutEnabled());
    setTooltipIfChanged(zoomInButton, toolbarText::zoomInTooltip(s));
    setTooltipIfChanged(zoomOutButton, toolbarText::zoomOutTooltip(s));
    setTooltipIfChanged(zoomLabel, toolbarText::zoomLabelTooltip(s));
    setTooltipIfChanged(syncButton, toolbarText::syncTooltip(s));

    detachButton.setToggleState(s.detachedOpen, juce::dontSendNotification);
    // The title, name and button text change together, and only when the detach state flips.
    if (const auto title = toolbarText::detachTitle(s); detachButton.getTitle() != title) {
        detachButton.setTitle(title);
        detachButton.setName(title);
        detachButton.setButtonText(title);
    }
    setTooltipIfChanged(detachButton, toolbarText::detachTooltip(s));
}

void WaveformControls::paint(juce::Graphics& g) { g.fillAll(kToolbarBackground); }

void WaveformControls::repaintUnderPopups() {
    // Called when the style list or the menu closes.
    if (auto* window = getTopLevelComponent()) window->repaint();
}

void WaveformControls::resized() {
    // Slots are taken from the right, so the first control placed is the rightmost; everything is
    // hidden first and only placed controls show.
    const int width = getWidth();
    auto area = getLocalBounds();
    const auto place = [&area](juce::Component& c, int slot) {
        c.setBounds(area.removeFromRight(slot).reduced(1, 0));
        c.setVisible(true);
    };

    const bool compact = width < (detachedVariant ? kFullWidthInDetachedWindow : kFullWidthInEditor);
    for (juce::Component* c : std::initializer_list<juce::Component*>{
             &styleBox, &zoomLabel, &speedSlider, &freezeButton, &zoomOutButton, &zoomInButton, &syncButton,
             &brightnessButton, &multiTrackButton, &pinButton, &detachButton, &menuButton})
        c->setVisible(false);

    if (width < kMinCompactWidth) {
        // Below the compact minimum, only the menu button remains, shrunk to the width if needed.
        place(menuButton, std::min(width, kButtonSlot));
    } else if (compact) {
        // Width 120 gives six slots of 20 pixels; wide enough, each gets the full 28.
        const int slot = std::min(width / kCompactSlots, kButtonSlot);
        for (IconButton* b : {&syncButton, &zoomInButton, &zoomOutButton, &brightnessButton, &freezeButton, &menuButton})
            place(*b, slot);
    } else {
        place(detachButton, kButtonSlot);
        // The pin button takes a slot only in the floating window.
        if (detachedVariant) place(pinButton, kButtonSlot);
        place(syncButton, kButtonSlot);
        place(speedSlider, kSpeedSlot);
        place(zoomInButton, kButtonSlot);
        place(zoomLabel, kZoomLabelSlot);
        place(zoomOutButton, kButtonSlot);
        place(multiTrackButton, kButtonSlot);
        place(brightnessButton, kButtonSlot);
        place(freezeButton, kButtonSlot);
        place(styleBox, kStyleSlot);
    }
}

// A boolean parameter is sent as 1 or 0.
void WaveformControls::setParameter(const char* id, bool on) { bridge->set(id, on ? 1.0f : 0.0f); }

bool WaveformControls::commandHeld(IconButton& b) const {
    // Command is counted if held when the button went down or now.
    return b.downModifiers.isCommandDown() || juce::ModifierKeys::getCurrentModifiers().isCommandDown();
}

void WaveformControls::styleChosen() {
    // Id 0 (nothing selected) sends no mode; otherwise mode = id - 1.
    if (const int id = styleBox.getSelectedId(); id > 0) bridge->selectMode(id - 1);
    refreshAll();
}

void WaveformControls::syncClicked() {
    // Command-click toggles loop pages instead; refreshAll inside toggleLoop puts the sync toggle
    // back to the state.
    if (commandHeld(syncButton)) {
        // Cleared so the next click does not see a stale modifier.
        syncButton.downModifiers = {};
        toggleLoop();
        return;
    }
    const bool on = syncButton.getToggleState();
    setParameter(ids::transportSync, on);
    // Turning sync off also clears loop mode, since a loop page needs sync.
    if (!on) visual->loopMode.exchange(false);
    syncButton.downModifiers = {};
    refreshAll();
}

void WaveformControls::pinClicked() {
    const bool inPlace = commandHeld(pinButton);
    pinButton.downModifiers = {};
    // The toggle has already flipped, so its state is the wanted pin state.
    setPinned(pinButton.getToggleState(), inPlace);
}

void WaveformControls::detachClicked() {
    if (!detachedVariant) {
        if (const auto controller = detached.lock()) controller->toggle();
    } else {
        // The button lives in the window that closing destroys.
        juce::MessageManager::callAsync([weak = detached] {
            if (const auto controller = weak.lock()) controller->close();
        });
    }
    refreshAll();
}

void WaveformControls::zoomBy(int direction) {
    VisualState& v = *visual;
    const int zoom = v.zoom.load();
    const int z = std::clamp(zoom, 0, 4);
    const int deep = v.deepZoom.load();
    const int d = std::clamp(deep, 0, 4);
    // Zoom in: with zoom at 0, deep 0 becomes 1 and deep 4 stays 4; with zoom at 2, zoom becomes
    // 1.
    if (direction < 0) {
        if (zoom < 1)
            v.deepZoom.exchange(std::min(d, 3) + 1);
        else
            bridge->set(ids::zoom, static_cast<float>(z - 1));
    } else {
        // Zoom out: zoom 0 with deep 2 gives deep 1, zoom 0 with deep 0 gives zoom 1, and zoom 4
        // stays 4.
        if (zoom <= 0 && deep >= 1)
            v.deepZoom.exchange(d - 1);
        else
            bridge->set(ids::zoom, static_cast<float>(std::min(z, 3) + 1));
    }
    refreshAll();
}

void WaveformControls::toggleLoop() {
    const bool on = !visual->loopMode.load();
    visual->loopMode.exchange(on);
    // Turning loop pages on also turns sync on so a loop page can take effect; turning them off
    // leaves sync alone.
    if (on) bridge->set(ids::transportSync, 1.0f);
    refreshAll();
}

void WaveformControls::setPinned(bool pinned, bool inPlace) {
    // In-place is stored only together with pinned, and before it.
    visual->pinInPlace.exchange(pinned && inPlace);
    visual->pinned.exchange(pinned);
    // Lets the owner move the window.
    if (onPinChanged) onPinChanged();
    refreshAll();
}

juce::PopupMenu WaveformControls::menu() {
    // Rebuilt from the current state each time, with the same enabled rules as the buttons.
    const ToolbarState s = current();
    juce::PopupMenu m;
    m.setLookAndFeel(&lookAndFeel);

    juce::PopupMenu styleItems;
    styleItems.setLookAndFeel(&lookAndFeel);
    addStyleItems(styleItems, s.mode + 1);
    m.addSubMenu("Waveform engine", styleItems);

    m.addItem(kFreeze, "Freeze waveform", true, s.freeze);
    m.addItem(kBrightness, "Match waveform brightness", true, s.brightnessSync);
    m.addItem(kMultiTrack, "Multi-track sync", true, s.stemMode);

    m.addItem(kZoomOut, "Zoom out (-)", s.zoomOutEnabled());
    m.addItem(kZoomIn, "Zoom in (+)", s.zoomInEnabled());
    m.addSectionHeader(toolbarText::zoomHeading(s));

    m.addItem(kSlower, "Speed -5%", s.speedPct > kMinSpeed);
    m.addItem(kFaster, "Speed +5%", s.speedPct < kMaxSpeed);
    m.addItem(kNormalSpeedId, "Reset speed to 100%", s.speedPct != kNormalSpeed);
    m.addSectionHeader("Fine speed: " + juce::String(s.speedPct) + "%");

    m.addItem(kSync, "Sync to host transport", true, s.transportSync);
    m.addItem(kLoopPages, toolbarText::loopMenuItem(), true, s.loopMode && s.transportSync);

    // Pin items exist only in the floating window; pin in place is offered only while unpinned.
    if (detachedVariant) {
        m.addItem(kPin, toolbarText::pinMenuItem(s), true, s.pinned);
        if (!s.pinned) m.addItem(kPinInPlace, toolbarText::pinInPlaceMenuItem());
    }
    m.addItem(kDetach, toolbarText::detachTitle(s));
    return m;
}

void WaveformControls::showMenu() {
    // Cleared when the menu returns a result.
    menuShowing = true;
    menu().showMenuAsync(juce::PopupMenu::Options()
                             .withTargetComponent(&menuButton)
                             .withMinimumWidth(kMenuMinimumWidth),
                         [safe = juce::Component::SafePointer<WaveformControls>(this)](int result) {
                             // A dismissed menu returns 0, which performMenuAction ignores.
                             if (safe == nullptr) return; // the toolbar went first
                             safe->menuShowing = false;
                             safe->repaintUnderPopups();
                             safe->performMenuAction(result);
                         });
}

void WaveformControls::performMenuAction(int id) {
    VisualState& v = *visual;
    // Menu toggles invert the stored values, not button states.
    const int speed = v.speedPct.load();
    switch (id) {
    case kFreeze: setParameter(ids::freeze, !v.freeze.load()); break;
    case kZoomOut: zoomBy(1); break;
    case kZoomIn: zoomBy(-1); break;
    case kSync: {
        const bool on = !v.transportSync.load();
        setParameter(ids::transportSync, on);
        if (!on) v.loopMode.exchange(false);
        break;
    }
    case kPin:
        if (detachedVariant) setPinned(!v.pinned.load(), false);
        break;
    case kDetach: detachClicked(); break;
    case kBrightness: setParameter(ids::brightnessSync, !v.brightnessSync.load()); break;
    case kMultiTrack: setParameter(ids::stemMode, !v.stemMode.load()); break;
    case kSlower: v.speedPct.exchange(std::clamp(speed - kSpeedStep, kMinSpeed, kMaxSpeed)); break;
    case kFaster: v.speedPct.exchange(std::clamp(speed + kSpeedStep, kMinSpeed, kMaxSpeed)); break;
    case kNormalSpeedId: v.speedPct.exchange(kNormalSpeed); break;
    case kPinInPlace:
        if (detachedVariant) setPinned(true, true);
        break;
    case kLoopPages:
        // With loop mode stored but sync off, the item showed unticked; clearing loop mode first
        // makes toggleLoop turn loop pages on, sync included, instead of off.
        if (v.loopMode.load() && !v.transportSync.load()) v.loopMode.exchange(false);
        toggleLoop();
        break;
    default:
        // Any other id from 1 to the mode count is a style; mode = id - 1.
        if (id >= 1 && id <= static_cast<int>(kModeCount)) bridge->selectMode(id - 1);
        break;
    }
    refreshAll();
}

} // namespace kelvane
