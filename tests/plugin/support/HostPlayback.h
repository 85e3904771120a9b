#pragma once
// Audio handed to a processor as a host's audio thread hands it over: in
// host-sized stereo blocks, optionally with the host's play head moving along.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "support/ScriptedPlayHead.h"

namespace kelvane::test {

// Plays interleaved stereo `audio` in blocks of `block` frames. With
// `hostStart` the play head `head` reports the host playing from that
// position at 120 bpm (rate `rate`) before each block. `afterBlock` runs
// after each block with its number.
inline void playInBlocks(juce::AudioProcessor& processor, const std::vector<float>& audio, int block,
                         ScriptedPlayHead& head, std::optional<std::int64_t> hostStart = std::nullopt,
                         double rate = 48000.0,
                         const std::function<void(int)>& afterBlock = {}) {
    const int frames = static_cast<int>(audio.size() / 2);
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    for (int at = 0, index = 0; at < frames; at += block, ++index) {
        const int n = std::min(block, frames - at);
        buffer.setSize(2, n, false, false, true);
        for (int i = 0; i < n; ++i) {
            buffer.setSample(0, i, audio[2 * static_cast<std::size_t>(at + i)]);
            buffer.setSample(1, i, audio[2 * static_cast<std::size_t>(at + i) + 1]);
        }
        if (hostStart) head.at(*hostStart + at, true, 120.0, rate);
        processor.processBlock(buffer, midi);
        if (afterBlock) afterBlock(index);
    }
}

} // namespace kelvane::test
