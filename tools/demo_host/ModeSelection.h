#pragma once
// Engine modes seen from the host: which ones the installed bundle's engine
// runs at a sample rate, choosing one in the editor's style box as a user
// does, and the parameter steps that select one as host automation does.
#include <optional>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "test_host/PopupMenuPicker.h"

namespace kelvane::demohost {

// The engine's status for modes 0..12 at `rate` (0 = runs), asked through
// the bundle's exported kv_mode_status. nullopt with `error` set when the
// bundle's binary or the function cannot be found.
std::optional<std::vector<int>> engineModeStatuses(const juce::File& bundle, double rate, juce::String& error);

// Sets the hosted plug-in's choice parameters, by their names, so that it
// shows `mode`, as host automation would. Returns the mode's label as the
// plug-in names it, or an empty string when a parameter is missing. Message
// thread.
juce::String selectMode(juce::AudioProcessor& plugin, int mode);

// Picks `mode` from the style box of the plug-in's editor (shown by
// `editor`, on screen, at least 502 pixels wide so that the toolbar shows
// the box) with real pointer clicks. Returns the label of the mode the
// plug-in's parameters now select, or an empty string with `error` set.
// Message thread.
juce::String chooseInStyleBox(juce::Component& editor, juce::AudioProcessor& plugin, int mode,
                              testhost::PopupMenuPicker& picker, juce::String& error);

// The label of the mode the plug-in's choice parameters select; empty when
// a parameter is missing.
juce::String currentModeLabel(juce::AudioProcessor& plugin);

} // namespace kelvane::demohost
