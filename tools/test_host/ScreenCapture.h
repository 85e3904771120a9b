#pragma once
// Screenshots of host windows as the X server shows them, embedded plug-in
// editors included. Message thread.
#include <optional>

#include <juce_gui_basics/juce_gui_basics.h>

namespace kelvane::testhost {

// The on-screen pixels of `component` (which must be on the desktop, or
// inside a component that is); nullopt with `error` set otherwise.
std::optional<juce::Image> captureOnScreen(juce::Component& component, juce::String& error);

// The whole screen as the X server shows it; nullopt with `error` set when
// there is no display.
std::optional<juce::Image> captureScreen(juce::String& error);

// Writes `image` as a PNG file, replacing any file there; false on failure.
bool writePng(const juce::Image& image, const juce::File& file);

} // namespace kelvane::testhost
