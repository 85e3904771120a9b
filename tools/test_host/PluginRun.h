#pragma once
// Running audio through a hosted plug-in block by block, as a host's audio
// callback would.
#include <juce_audio_processors/juce_audio_processors.h>

namespace kelvane::testhost {

// Prepares `plugin` in the precision of `Sample` (it must support it), runs
// `input` through it in blocks of `blockSize` and returns what came out, then
// releases its resources. Channels the plug-in has beyond the input's get
// silence; the output has the input's channel count. Message thread, with the
// plug-in's buses already set.
template <typename Sample>
juce::AudioBuffer<Sample> runThrough(juce::AudioPluginInstance& plugin, const juce::AudioBuffer<Sample>& input,
                                     double sampleRate, int blockSize);

// A deterministic test signal that uses every bit: noise at several levels,
// full scale and beyond, tiny and subnormal values, in each channel.
template <typename Sample>
juce::AudioBuffer<Sample> detailedSignal(int channels, int samples, std::uint32_t seed = 1);

// True when both buffers have the same shape and identical bits.
template <typename Sample>
bool bitIdentical(const juce::AudioBuffer<Sample>& a, const juce::AudioBuffer<Sample>& b);

} // namespace kelvane::testhost
