#pragma once
// Audio blocks whose samples say which frame they are, so that captured audio
// can be traced back exactly, in float or double.
#include <cstdint>

#include <juce_audio_basics/juce_audio_basics.h>

namespace kelvane::test {

// Left sample of frame k: 0.25 + (k mod 2^23) / 2^25, exact in float and
// double, distinct over more frames than the ring or the history holds, and
// always above the silence threshold; the right one is its negative (mono
// has only the left).
inline float leftOf(std::uint64_t k) { return 0.25f + static_cast<float>(k & 0x7FFFFF) / 33554432.0f; }
inline float rightOf(std::uint64_t k) { return -leftOf(k); }

template <typename Sample>
juce::AudioBuffer<Sample> tracedBlock(int channels, int samples, std::uint64_t firstFrame) {
    juce::AudioBuffer<Sample> buffer(channels, samples);
    for (int i = 0; i < samples; ++i) {
        const auto k = firstFrame + static_cast<std::uint64_t>(i);
        buffer.setSample(0, i, static_cast<Sample>(leftOf(k)));
        if (channels > 1) buffer.setSample(1, i, static_cast<Sample>(rightOf(k)));
        for (int ch = 2; ch < channels; ++ch) buffer.setSample(ch, i, Sample(0.9));
    }
    return buffer;
}

template <typename Sample>
juce::AudioBuffer<Sample> constantBlock(int channels, int samples, Sample value) {
    juce::AudioBuffer<Sample> buffer(channels, samples);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i) buffer.setSample(ch, i, value);
    return buffer;
}

// Interleaved frames [first, first + count) as a stereo capture holds them.
inline std::vector<float> tracedFrames(std::uint64_t first, std::uint64_t count, bool mono = false) {
    std::vector<float> out;
    out.reserve(static_cast<std::size_t>(count) * 2);
    for (std::uint64_t k = first; k < first + count; ++k) {
        out.push_back(leftOf(k));
        out.push_back(mono ? leftOf(k) : rightOf(k));
    }
    return out;
}

} // namespace kelvane::test
