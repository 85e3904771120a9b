#pragma once
// JUCE's message loops for plug-ins on Linux: a thread of its own while no
// editor is open, the host's UI thread while one is. JUCE's header has no
// include guard, hence this one.
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>
