#pragma once
// One demonstration: the installed plug-in in a window, the demo beat playing
// through it in real time, a screenshot of its editor per mode.
#include "DemoOptions.h"

namespace kelvane::demohost {

// Runs the demonstration and prints what it did; returns the process exit
// code (0 when every screenshot was written). Message thread, JUCE running.
int runDemo(const DemoOptions& options);

} // namespace kelvane::demohost
