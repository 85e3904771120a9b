#pragma once
// The floating waveform window, driven as a user drives it: the editor's
// detach button opens it, the window is dragged by its waveform towards the
// top of the screen and pinned there with its toolbar's pin button.
#include <juce_gui_basics/juce_gui_basics.h>

namespace kelvane::demohost {

// `editor` shows the plug-in's editor on screen, at least 502 pixels wide.
// True once the window spans the top edge of the screen; false with `error`
// set otherwise. Message thread.
bool detachAndPinToTop(juce::Component& editor, juce::String& error);

} // namespace kelvane::demohost
