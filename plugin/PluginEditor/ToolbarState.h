#pragma once
// What the waveform toolbar shows, read from the visual state in one go, and
// the texts, tooltips and enabled states that follow from it. The toolbar
// and its menu hold no settings of their own: everything comes from here.
#include <juce_core/juce_core.h>

#include "PluginProcessor/VisualState.h"

namespace kelvane {

// The platform's command modifier as users call it: "Cmd" on macOS, "Ctrl"
// elsewhere (juce::ModifierKeys::commandModifier).
#if JUCE_MAC
inline constexpr const char* kCommandKeyName = "Cmd";
#else
inline constexpr const char* kCommandKeyName = "Ctrl";
#endif

struct ToolbarState {
    int mode = 0; // engine mode 0..12
    bool freeze = false, transportSync = false, brightnessSync = false, stemMode = false;
    bool pinned = false, pinTop = false, pinInPlace = false;
    bool loopMode = false, transportPaused = false, beatsValid = false;
    int transportState = 0, activeLanes = 0;
    int zoom = 0, deepZoom = 0, speedPct = 100; // as stored, not clamped
    bool detachedOpen = false;                  // the floating window is open

    bool operator==(const ToolbarState&) const = default;

    int spanStep() const noexcept;    // Z: zoom clamped to 0..4
    int cycleZoom() const noexcept;   // D: deep zoom 0..4 while zoom is below 1, else 0
    bool loopPage() const noexcept;   // L: a loop page is in force
    bool zoomInEnabled() const noexcept;
    bool zoomOutEnabled() const noexcept;
};

// Message thread: the visual state now (the transport under its sequence lock).
ToolbarState readToolbarState(const VisualState& visual, bool detachedOpen);

namespace toolbarText {

juce::String zoomLabel(const ToolbarState& s);
juce::String zoomLabelTooltip(const ToolbarState& s);
juce::String zoomInTooltip(const ToolbarState& s);
juce::String zoomOutTooltip(const ToolbarState& s);
juce::String syncTooltip(const ToolbarState& s);
juce::String multiTrackTooltip(const ToolbarState& s);
juce::String pinTooltip(const ToolbarState& s);
juce::String detachTitle(const ToolbarState& s);
juce::String detachTooltip(const ToolbarState& s);

// The menu's zoom heading and its pin item.
juce::String zoomHeading(const ToolbarState& s);
juce::String pinMenuItem(const ToolbarState& s);

// Texts that name the command modifier.
juce::String loopMenuItem();
juce::String pinInPlaceMenuItem();

} // namespace toolbarText

} // namespace kelvane
