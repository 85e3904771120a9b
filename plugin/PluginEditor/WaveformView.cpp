#include "PluginEditor/WaveformView.h"

#include <chrono>

#include "PluginEditor/WaveformPainting.h"

namespace kelvane {

namespace {

constexpr int kFallbackTimerMs = 16; // while the display gives no refresh
constexpr int kWatchTimerMs = 100;   // while it does: only looks whether it still does
constexpr std::int64_t kRefreshSilenceNs = 100'000'000; // fallback presents after this long without a refresh
constexpr std::int64_t kMinimisedCheckNs = 1'000'000'000; // between two looks at whether the window is minimised

std::int64_t steadyNanoseconds() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

WaveformView::WaveformView(std::shared_ptr<VisualState> visualState) : visual(std::move(visualState)) {
    setOpaque(true);
    setAccessible(true);
    setTitle("Live waveform");
    vblank = juce::VBlankAttachment(this, [this] {
        lastRefreshPresentNs = steadyNanoseconds();
        present();
    });
    startTimer(kWatchTimerMs);
}

WaveformView::~WaveformView() {
    vblank = juce::VBlankAttachment();
    stopTimer();
    visual->request(this, 0, 0); // the render thread no longer renders for this view
}

void WaveformView::timerCallback() {
    const bool silent = steadyNanoseconds() - lastRefreshPresentNs > kRefreshSilenceNs;
    if (silent) present();
    // Each tick is a message: ticks come often only while they present.
    const int interval = silent ? kFallbackTimerMs : kWatchTimerMs;
    if (getTimerInterval() != interval) startTimer(interval);
}

bool WaveformView::showingNow() {
    // As isShowing(), whose look at the window (minimised or not) asks the X
    // server, a round trip: at most every second, and at once after a
    // resize, a change of window or visibility, or a paint while minimised
    // (the window came back).
    for (const juce::Component* c = this; c != nullptr; c = c->getParentComponent())
        if (!c->isVisible()) return false;
    juce::ComponentPeer* peer = getPeer();
    if (peer == nullptr) return false;
    const std::int64_t now = steadyNanoseconds();
    if (!minimisedKnown || now - minimisedCheckedNs >= kMinimisedCheckNs) {
        minimised = peer->isMinimised();
        minimisedKnown = true;
        minimisedCheckedNs = now;
    }
    return !minimised;
}

void WaveformView::present() {
    const bool showing = showingNow();
    announceSize(showing);
    if (!showing) return;
    if (visual->copyLatest(image, serial, &lockView)) repaint();
    if (visual->status.load() != 0) repaint();
}

void WaveformView::resized() {
    minimisedKnown = false;
    announceSize(showingNow());
}

void WaveformView::visibilityChanged() { minimisedKnown = false; }

void WaveformView::parentHierarchyChanged() { minimisedKnown = false; }

void WaveformView::announceSize(bool showing) {
    visual->request(this, showing ? getWidth() : 0, showing ? getHeight() : 0);
}

void WaveformView::paint(juce::Graphics& g) {
    if (minimised) minimisedKnown = false;
    // Stacked lanes make frames taller or shorter than the view: their rows
    // are picked once here, where a scaled fill would sample every pixel.
    // (Only on a plain 1:1 context, where the pick matches the scaled fill.)
    const bool stretch = image.isValid() && image.getHeight() != getHeight() && getHeight() > 0 &&
                         g.getInternalContext().getPhysicalPixelScaleFactor() == 1.0f &&
                         !g.getInternalContext().isClipEmpty();
    if (stretch) stretchRows(image, getHeight(), stretched, stretchedRows);
    paintWaveform(g, getWidth(), getHeight(), stretch ? stretched : image, lockView, visual->status.load());
}

} // namespace kelvane
