#pragma once
// The platform's part of pinning the detached window: while `overlay` is on
// the window floats above other applications' windows and appears on every
// desktop; off, it is an ordinary window again. On macOS through AppKit; on
// Linux through the window manager's standard (EWMH) hints. Nothing happens
// for a component without a native window. Message thread; cheap enough to
// call on every timer tick (it does nothing while the window is as asked).
#include <juce_gui_basics/juce_gui_basics.h>

namespace kelvane {
void configureNativeOverlay(juce::Component& component, bool overlay);
}
