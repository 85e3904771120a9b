#pragma once
// JUCE's desktop, created before anything else runs. On Linux creating it
// forks (JUCE asks gsettings for the dark mode and the scale): a fork while
// another thread holds the allocator's lock leaves the child spinning (seen
// under AddressSanitizer), and a fork after a plug-in was prepared makes its
// audio buffers copy-on-write, so that the audio thread takes page faults.
#include <juce_gui_basics/juce_gui_basics.h>

namespace kelvane::testhost {

// Message thread, right after JUCE is initialised, before any audio or render
// thread starts.
inline void createDesktopFirst() { juce::Desktop::getInstance(); }

} // namespace kelvane::testhost
