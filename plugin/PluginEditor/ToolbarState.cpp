/*
 * Gathers the toolbar's inputs into one comparable ToolbarState and derives every label, tooltip
 * and enabled flag from it. readToolbarState loads each VisualState field once. The toolbar
 * compares successive states and applies only a changed one. The same helpers feed both the
 * buttons and the popup menu, so the two always agree. Zoom has two stages. While the span step is
 * above 0, each zoom-in halves the shown time. Once it reaches 0, further zoom-ins use the deep
 * zoom steps.
 */
#include "PluginEditor/ToolbarState.h"

#include <algorithm>

#include "PluginProcessor/ModeMapping.h"

namespace kelvane {

namespace {

// Span steps and deep-zoom steps both run 0..4; on a loop page deep zoom stops at 2.
constexpr int kMaxSpanStep = 4, kMaxCycleZoom = 4;
constexpr int kMaxCycleZoomOnPage = 2; // a loop page is at least one beat

juce::String commandClick() { return juce::String(kCommandKeyName) + "-click"; }

} // namespace

int ToolbarState::spanStep() const noexcept { return std::clamp(zoom, 0, kMaxSpanStep); }

// A zoom stored below 0 also counts as the bottom span step, so deep zoom applies there too.
int ToolbarState::cycleZoom() const noexcept { return zoom < 1 ? std::clamp(deepZoom, 0, kMaxCycleZoom) : 0; }

bool ToolbarState::loopPage() const noexcept { return loopMode && transportSync && beatsValid; }

bool ToolbarState::zoomInEnabled() const noexcept {
    // On a loop page with zoom 0 and deep zoom 2, 2 < 2 fails and zoom is not above 0, so zoom-in
    // is disabled.
    return cycleZoom() < (loopPage() ? kMaxCycleZoomOnPage : kMaxCycleZoom) || zoom > 0;
}

// Disabled only at span step 4 with no deep zoom.
bool ToolbarState::zoomOutEnabled() const noexcept { return cycleZoom() != 0 || spanStep() < kMaxSpanStep; }

ToolbarState readToolbarState(const VisualState& v, bool detachedOpen) {
    // Each field is its own atomic load, so two fields can come from slightly different moments.
    ToolbarState s;
    s.mode = modeFromChoices(static_cast<float>(v.engine.load()), static_cast<float>(v.waveformStyle.load()),
                             static_cast<float>(v.waveformStyleV2.load()));
    s.freeze = v.freeze.load();
    s.transportSync = v.transportSync.load();
    s.brightnessSync = v.brightnessSync.load();
    s.stemMode = v.stemMode.load();
    s.pinned = v.pinned.load();
    s.pinTop = v.pinTop.load();
    s.pinInPlace = v.pinInPlace.load();
    s.loopMode = v.loopMode.load();
    s.transportPaused = v.transportPaused.load();
    // The whole transport snapshot is read only for its beatsValid flag.
    s.beatsValid = v.transport.read().beatsValid;
    s.transportState = v.transportState.load();
    s.activeLanes = v.activeLanes.load();
    s.zoom = v.zoom.load();
    s.deepZoom = v.deepZoom.load();
    s.speedPct = v.speedPct.load();
    s.detachedOpen = detachedOpen;
    return s;
}

namespace toolbarText {

juce::String zoomLabel(const ToolbarState& s) {
    const int z = s.spanStep(), d = s.cycleZoom();
    // Loop page: deep zoom 2 or more is one beat, 1 is half a bar, otherwise 2^z bars (z = 3 gives
    // "8 bars").
    if (s.loopPage()) {
        if (d >= 2) return "1 beat";
        if (d == 1) return "1/2 bar";
        return z == 0 ? juce::String("1 bar") : juce::String(1 << z) + " bars";
    }
    // Outside loop pages, deep zoom d reads as 2^d times (d = 2 gives "4x"), and span step z as
    // 1/2^z (z = 2 gives "1/4x").
    if (d > 0) return juce::String(1 << d) + "x";
    return z == 0 ? juce::String("1x") : "1/" + juce::String(1 << z) + "x";
}

juce::String zoomLabelTooltip(const ToolbarState& s) {
    return s.cycleZoom() != 0 ? "Real audio cycles: the actual waveform, coloured by the style"
                              : "Current time span step (+ / - halve or double it)";
}

juce::String zoomInTooltip(const ToolbarState& s) {
    // While zoom is above 0, the tooltip gives the current span step, not the step zoom-in leads
    // to.
    if (s.zoom > 0) return "Zoom in: show half the time - " + juce::String(1 << s.spanStep()) + "x time span";
    const int d = s.cycleZoom();
    // Names the deep step it leads to: d = 1 gives "4x"; at d = 4 no further step exists.
    if (d <= 3) return "Zoom in: real audio cycles (" + juce::String(1 << (d + 1)) + "x)";
    return "Deepest zoom: real audio cycles at 16x";
}

juce::String zoomOutTooltip(const ToolbarState& s) {
    if (s.cycleZoom() != 0) return "Zoom out: back toward the style's own columns";
    return "Zoom out: show twice the time - " + juce::String(1 << s.spanStep()) + "x time span";
}

juce::String syncTooltip(const ToolbarState& s) {
    if (s.loopPage())
        return "Loop pages on - the playhead sweeps a bar-aligned page; + / - pick 1 beat to 16 bars. " +
               commandClick() + ": back to a centred playhead";
    if (s.transportSync) {
        // A transport state of 0 is reported as no transport, regardless of the paused flag.
        const juce::String state = s.transportState == 0 ? "Host sync on - transport unavailable; free-running"
                                   : s.transportPaused   ? "Host sync on - paused"
                                                         : "Host sync on - playing";
        return state + ". " + commandClick() + ": loop pages in bars";
    }
    return "Follow DAW play / pause. " + commandClick() + ": loop pages in bars";
}

juce::String multiTrackTooltip(const ToolbarState& s) {
    if (!s.stemMode)
        return "Multi-track sync - stack every track that has Kelvane underneath this one, lined up on the host "
               "timeline";
    // Fewer than two active lanes means no other instance is stacked.
    if (s.activeLanes < 2) return "Multi-track on - no other Kelvane tracks found";
    return "Multi-track on - " + juce::String(s.activeLanes) + " tracks";
}

juce::String pinTooltip(const ToolbarState& s) {
    if (s.pinned && s.pinInPlace) return "Pinned in place - click to unpin";
    if (s.pinned) return s.pinTop ? "Pinned to top - click to unpin" : "Pinned to bottom - click to unpin";
    return "Click: pin full width to the nearest screen edge. " + commandClick() +
           ": pin here at this size. Stays above other windows";
}

juce::String detachTitle(const ToolbarState& s) { return s.detachedOpen ? "Reattach waveform" : "Detach waveform"; }

juce::String detachTooltip(const ToolbarState& s) {
    return s.detachedOpen ? "Return the waveform to this editor" : "Open a waveform-only floating window";
}

juce::String zoomHeading(const ToolbarState& s) {
    if (const int d = s.cycleZoom(); d != 0) return "Zoom: " + juce::String(1 << d) + "x (audio cycles)";
    return "Time span: " + juce::String(1 << s.spanStep()) + "x";
}

juce::String pinMenuItem(const ToolbarState& s) {
    if (!s.pinned) return "Pin to nearest edge";
    if (s.pinInPlace) return "Unpin";
    return s.pinTop ? "Unpin from top" : "Unpin from bottom";
}

juce::String loopMenuItem() { return "Loop pages in bars (" + commandClick() + " Sync)"; }

juce::String pinInPlaceMenuItem() { return "Pin in place (" + commandClick() + " pin)"; }

} // namespace toolbarText

} // namespace kelvane
