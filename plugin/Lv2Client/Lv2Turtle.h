#pragma once
// The bundle's description for hosts: manifest.ttl (what the bundle holds)
// and Kelvane.ttl (ports, ranges, features and the editor), written from the
// processor's own parameters so that they cannot disagree.
#include <juce_audio_processors/juce_audio_processors.h>

namespace kelvane::lv2 {

juce::String manifestTurtle();
juce::String pluginTurtle(juce::AudioProcessor& processor);

// Writes both files into `bundle`; false with `error` set on failure.
bool writeBundleDescription(juce::AudioProcessor& processor, const juce::File& bundle, juce::String& error);

} // namespace kelvane::lv2
