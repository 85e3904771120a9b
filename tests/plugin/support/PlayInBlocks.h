#pragma once
// Audio handed to a processor in host-sized blocks, as a host's audio thread
// hands it over.
#include <cstdint>
#include <optional>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "support/ScriptedPlayHead.h"

namespace kelvane::test {

// Plays interleaved stereo `audio` through `processor` in blocks of `block`
// frames; with `hostStart`, `head` says the host plays it from that position
// (at 120 bpm, 48 kHz).
inline void playInBlocks(juce::AudioProcessor& processor, const std::vector<float>& audio, int block,
                         ScriptedPlayHead& head, std::optional<std::int64_t> hostStart = std::nullopt) {
    const int frames = static_cast<int>(audio.size() / 2);
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    for (int at = 0; at < frames; at += block) {
        const int n = std::min(block, frames - at);
        buffer.setSize(2, n, false, false, true);
        for (int i = 0; i < n; ++i) {
            buffer.setSample(0, i, audio[2 * static_cast<std::size_t>(at + i)]);
            buffer.setSample(1, i, audio[2 * static_cast<std::size_t>(at + i) + 1]);
        }
        if (hostStart) head.at(*hostStart + at, true, 120.0, 48000.0);
        processor.processBlock(buffer, midi);
    }
}

} // namespace kelvane::test
