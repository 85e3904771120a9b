#pragma once
// Engine modes seen from the host: which ones the installed bundle's engine
// runs at a sample rate, and the parameter steps that select one.
#include <optional>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

namespace kelvane::demohost {

// The engine's status for modes 0..12 at `rate` (0 = runs), asked through
// the bundle's exported kv_mode_status. nullopt with `error` set when the
// bundle's binary or the function cannot be found.
std::optional<std::vector<int>> engineModeStatuses(const juce::File& bundle, double rate, juce::String& error);

// Sets the hosted plug-in's choice parameters, by their names, so that it
// shows `mode`, as a user choosing it in the host would. Returns the mode's
// label as the plug-in names it, or an empty string when a parameter is
// missing. Message thread.
juce::String selectMode(juce::AudioProcessor& plugin, int mode);

} // namespace kelvane::demohost
