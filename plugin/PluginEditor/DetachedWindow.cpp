/*
 * Runs the floating waveform window. The constructor sizes it from the VisualState or the saved
 * preferences, centres it on the primary display or restores a pinned-in-place position, and shows
 * it. A 30 Hz timer then calls applyPosition, which switches resizability and level, asks the
 * platform for the overlay, and keeps the window on its display or at its pinned edge. resized()
 * lays out the view and toolbar and records unpinned sizes. Closing goes through the controller on
 * a later message-loop turn.
 */
#include "PluginEditor/DetachedWindow.h"

#include <algorithm>

#include "NativeWindow/NativeOverlay.h"
#include "PluginEditor/DetachedController.h"
#include "PluginEditor/PinGeometry.h"
#include "PluginProcessor/Preferences.h"

namespace kelvane {

namespace {

constexpr int kRefreshHz = 30;
constexpr int kToolbarMaxSpan = 547;     // toolbar width plus its 3-pixel margin
constexpr int kToolbarHeight = 26;
constexpr int kToolbarMargin = 3;
constexpr int kShortWindowHeight = 53;   // below this the toolbar leaves room for the resize corner
constexpr int kResizeCornerRoom = 20;
// For this long after opening, the timer puts a moved window back at openedAt.
constexpr juce::uint32 kPlacementMs = 500;

const juce::Displays::Display* primaryDisplay() {
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
}

// The display whose whole area holds `bounds`, else the primary one (or none).
const juce::Displays::Display* displayFor(juce::Rectangle<int> bounds) {
    for (const auto& d : juce::Desktop::getInstance().getDisplays().displays)
        if (d.totalArea.contains(bounds)) return &d;
    return primaryDisplay();
}

// Unlike displayFor, there is no fallback: null when no single display holds all of bounds.
const juce::Displays::Display* displayContaining(juce::Rectangle<int> bounds) {
    for (const auto& d : juce::Desktop::getInstance().getDisplays().displays)
        if (d.totalArea.contains(bounds)) return &d;
    return nullptr;
}

// A user's last size for new windows, else the primary display's width (at
// most 1200) by 160.
juce::Rectangle<int> initialSize(const VisualState& v) {
    int width = v.detachedWidth.load(), height = v.detachedHeight.load();
    if (width > 0 && height > 0) {
        width = std::clamp(width, DetachedWindow::kMinWidth, DetachedWindow::kMaxWidth);
    } else {
        const auto* primary = primaryDisplay();
        // A 1920-wide user area gives 1200, a 1000-wide one gives 1000, and no primary display
        // gives the cap, 1200.
        const int defaultWidth = std::min(primary != nullptr ? primary->userArea.getWidth() : DetachedWindow::kMaxDefaultWidth,
                                          DetachedWindow::kMaxDefaultWidth);
        width = std::clamp(Preferences::get(Preferences::lastDetachedWidth, defaultWidth), DetachedWindow::kMinWidth,
                           DetachedWindow::kMaxWidth);
        // Height is clamped with width below, so a stored out-of-range value is pulled into the
        // limits.
        height = Preferences::get(Preferences::lastDetachedHeight, DetachedWindow::kDefaultHeight);
    }
    return {std::clamp(width, DetachedWindow::kMinWidth, DetachedWindow::kMaxWidth),
            std::clamp(height, DetachedWindow::kMinHeight, DetachedWindow::kMaxHeight)};
}

} // namespace

DetachedWindow::DetachedWindow(std::shared_ptr<VisualState> visualState, std::shared_ptr<ControlBridge> controlBridge,
                               std::weak_ptr<DetachedController> controller)
    : juce::ResizableWindow("Kelvane - Waveform", juce::Colours::black, false),
      visual(std::move(visualState)),
      detached(controller),
      view(visual),
      controls(visual, std::move(controlBridge), std::move(controller), true) {
    // Read before anything resizes the window: resized() stores the size.
    auto bounds = initialSize(*visual);
    setUsingNativeTitleBar(false);
    setResizable(true, true);
    setResizeLimits(kMinWidth, kMinHeight, kMaxWidth, kMaxHeight);

    // Added past ResizableWindow's content management: the layout is ours.
    juce::Component::addAndMakeVisible(view);
    juce::Component::addAndMakeVisible(controls);
    controls.onPinChanged = [this] { pinChanged(); };

    // Centred in the primary user area: an area of 1920 x 1040 at 0,0 with a size of 1200 x 160
    // gives 360,440.
    if (const auto* primary = primaryDisplay()) {
        const auto area = primary->userArea;
        bounds.setPosition(area.getX() + (area.getWidth() - bounds.getWidth()) / 2,
                           area.getY() + (area.getHeight() - bounds.getHeight()) / 2);
    }
    if (visual->pinned.load() && visual->pinInPlace.load()) {
        const auto inPlace = bounds.withPosition(visual->detachedX.load(), visual->detachedY.load());
        juce::RectangleList<int> screens;
        for (const auto& d : juce::Desktop::getInstance().getDisplays().displays) screens.add(d.userArea);
        // The stored position is kept only when the whole window lies within the union of all
        // screens' user areas.
        if (screens.containsRectangle(inPlace))
            bounds = inPlace;
        else
            visual->pinInPlace.exchange(false); // that screen is gone
    }
    setBounds(bounds);
    addToDesktop();

    setVisible(true);
    toFront(false);
    // openedAt and placementUntil are set after the window is shown, so the timer can undo a
    // window manager's own placement.
    openedAt = bounds.getPosition();
    placementUntil = juce::Time::getMillisecondCounter() + kPlacementMs;
    // appliedPinned is still -1 here, so this first call always sets resizability and level.
    applyPosition();
    startTimerHz(kRefreshHz);
    // Listening on the view routes presses on the waveform to this window's mouseDown and
    // mouseDrag.
    view.addMouseListener(this, false);
}

DetachedWindow::~DetachedWindow() {
    stopTimer();
    // Only an unpinned size is saved, as resized() also records only unpinned sizes.
    if (!visual->pinned.load() && getWidth() > 0 && getHeight() > 0)
        Preferences::set({{Preferences::lastDetachedWidth, getWidth()}, {Preferences::lastDetachedHeight, getHeight()}});
    view.removeMouseListener(this);
}

void DetachedWindow::applyPosition() {
    const bool pinned = visual->pinned.load();
    // Resizability and level change only when the pin flips. resized() runs again because the
    // view's border and stored size depend on the pin.
    if (static_cast<int>(pinned) != appliedPinned) {
        setResizable(!pinned, true);
        setAlwaysOnTop(pinned);
        appliedPinned = pinned ? 1 : 0;
        resized();
    }
    // Called on every tick; the platform call does nothing while the window is already as asked.
    configureNativeOverlay(*this, pinned); // above other applications, on every desktop

    const auto bounds = getBounds();
    const auto* display = displayFor(bounds);
    if (display == nullptr) return;
    // An in-place pin is never moved or clamped.
    if (pinned && visual->pinInPlace.load()) return; // stays where it is

    juce::Rectangle<int> target;
    const auto area = display->userArea;
    if (pinned) {
        target = pinnedWindowBounds(bounds, area, visual->pinTop.load());
    } else {
        const int width = std::min(area.getWidth(), bounds.getWidth());
        const int height = std::min(area.getHeight(), bounds.getHeight());
        // Unpinned, the window shrinks to fit the area and is clamped into it: in an area from x 0
        // to 1920, a window at x 1800 that is 300 wide moves to 1620.
        target = {std::clamp(bounds.getX(), area.getX(), area.getRight() - width),
                  std::clamp(bounds.getY(), area.getY(), area.getBottom() - height), width, height};
    }
    if (target != bounds) setBounds(target);
}

void DetachedWindow::pinChanged() {
    VisualState& v = *visual;
    // An in-place pin records the current position for the next opening. An edge pin picks the
    // nearer edge, but only when one display wholly holds the window; otherwise the previous
    // pinTop stays.
    if (v.pinned.load() && v.pinInPlace.load()) {
        v.detachedX.exchange(getX());
        v.detachedY.exchange(getY());
    } else if (v.pinned.load()) {
        if (const auto* display = displayContaining(getBounds()))
            v.pinTop.exchange(nearestPinIsTop(getBounds(), display->userArea));
    }
    applyPosition();
}

void DetachedWindow::resized() {
    juce::ResizableWindow::resized();
    const int w = getWidth(), h = getHeight();
    const bool pinned = visual->pinned.load();
    // Pinned bounds are not stored, so unpinning returns to the user's own size.
    if (w > 0 && h > 0 && !pinned) {
        visual->detachedWidth.exchange(w);
        visual->detachedHeight.exchange(h);
    }
    // Unpinned, the view leaves a 1-pixel border; pinned, it fills the window.
    view.setBounds(getLocalBounds().reduced(pinned ? 0 : 1));

    const int rightEdge = h < kShortWindowHeight ? w - kResizeCornerRoom : w - kToolbarMargin;
    const int span = std::min(rightEdge, kToolbarMaxSpan);
    const int toolbarHeight = std::min(h, kToolbarHeight);
    // At 800 x 100, the toolbar sits at 253,3 with size 544 x 26. A 300 x 40 window, shorter than
    // 53, ends 20 pixels from the right: 3,3 and 277 x 26. At 20 pixels high, the toolbar takes
    // the whole height at y 0.
    controls.setBounds(rightEdge - span + kToolbarMargin, std::min(h - toolbarHeight, kToolbarMargin),
                       std::max(0, span - kToolbarMargin), toolbarHeight);
}

void DetachedWindow::timerCallback() {
    if (!visual->processorAlive.load()) {
        // closeRequested limits this to one close request while the callback runs.
        if (!closeRequested) userTriedToCloseWindow();
        return;
    }
    if (placementUntil != 0 && juce::Time::getMillisecondCounter() < placementUntil) {
        // A window manager may place a new window where it likes once it maps
        // it, whatever position was asked for: for a moment after opening the
        // window goes back to where it belongs (an edge pin places itself).
        const bool edgePinned = visual->pinned.load() && !visual->pinInPlace.load();
        if (!edgePinned && getPosition() != openedAt) setTopLeftPosition(openedAt);
    }
    applyPosition();
    // The toolbar shows while the pointer is over the window or any child, or while one of its
    // menus is open.
    controls.setVisible(isMouseOver(true) || controls.menuOpen() || controls.styleListOpen());
}

void DetachedWindow::userTriedToCloseWindow() {
    closeRequested = true;
    // Deferred because close() destroys this window. The weak pointer makes it do nothing once the
    // controller is gone.
    juce::MessageManager::callAsync([weak = detached] {
        if (const auto controller = weak.lock()) controller->close();
    });
}

bool DetachedWindow::draggable(const juce::MouseEvent& event) const {
    // Only presses on the waveform itself drag, not presses on the toolbar.
    return event.eventComponent == &view && !visual->pinned.load();
}

void DetachedWindow::mouseDown(const juce::MouseEvent& event) {
    // Any click ends the placement period, so the timer stops overriding where the user puts the
    // window.
    placementUntil = 0; // the user places it from now on
    if (draggable(event)) dragger.startDraggingComponent(this, event);
}

void DetachedWindow::mouseDrag(const juce::MouseEvent& event) {
    if (draggable(event)) dragger.dragComponent(this, event, &dragConstrainer);
}

} // namespace kelvane
