#pragma once
// Multi-track stacking as a user meets it: the demo beat's drums, bass and a
// pad on three tracks of the host, a Kelvane instance on each, and the
// drums' editor stacking the other two under its own waveform.
#include "DemoOptions.h"
#include "test_host/HostedPlugin.h"

namespace kelvane::demohost {

// Plays the three tracks in real time, turns "Multi-track sync" on in the
// drums' instance, and saves a screenshot of its editor as
// demo-editor-multitrack.png. Prints what it did; false when no screenshot
// was written. Message thread, JUCE running; no other instance of the
// plug-in may be loaded meanwhile (it would be stacked too).
bool runMultiTrackDemo(const DemoOptions& options, testhost::PluginHost& host);

} // namespace kelvane::demohost
