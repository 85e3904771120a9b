/*
 * Offline helpers for plug-in tests. runThrough feeds a buffer through a hosted plug-in in
 * host-sized blocks and collects the output. detailedSignal builds a reproducible input full of
 * edge-case values. bitIdentical compares two results bit for bit, so a check can run the same
 * signal twice, or through two setups, and demand the same bits. All three are templates defined
 * here and instantiated at the end for float and double only.
 */
#include "test_host/PluginRun.h"

#include <cstring>
#include <limits>

namespace kelvane::testhost {

template <typename Sample>
juce::AudioBuffer<Sample> runThrough(juce::AudioPluginInstance& plugin, const juce::AudioBuffer<Sample>& input,
                                     double sampleRate, int blockSize) {
    // Precision is set before prepareToPlay so the plug-in prepares for the sample type it will
    // actually be given.
    constexpr bool isDouble = std::is_same_v<Sample, double>;
    plugin.setProcessingPrecision(isDouble ? juce::AudioProcessor::doublePrecision
                                           : juce::AudioProcessor::singlePrecision);
    plugin.prepareToPlay(sampleRate, blockSize);

    // The block has as many channels as the plug-in's widest bus, so processBlock always gets
    // every channel it may read or write, even when the input has fewer.
    const int channels = std::max(plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    juce::AudioBuffer<Sample> output(input.getNumChannels(), input.getNumSamples());
    juce::AudioBuffer<Sample> block(channels, blockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < input.getNumSamples(); start += blockSize) {
        const int length = std::min(blockSize, input.getNumSamples() - start);
        // The last argument avoids reallocation, so the shorter final block reuses the memory:
        // 1000 samples at 256 give blocks of 256, 256, 256 and 232.
        block.setSize(channels, length, false, false, true);
        for (int ch = 0; ch < channels; ++ch) {
            if (ch < input.getNumChannels())
                block.copyFrom(ch, 0, input, ch, start, length);
            else
                block.clear(ch, 0, length);
        }
        // Cleared each block so MIDI the plug-in left in the buffer is not fed back to it in the
        // next one.
        midi.clear();
        plugin.processBlock(block, midi);
        // Only channels that both the block and the output have are copied back; extra plug-in
        // channels are dropped.
        for (int ch = 0; ch < std::min(channels, output.getNumChannels()); ++ch)
            output.copyFrom(ch, start, block, ch, 0, length);
    }
    plugin.releaseResources();
    return output;
}

template <typename Sample>
juce::AudioBuffer<Sample> detailedSignal(int channels, int samples, std::uint32_t seed) {
    juce::AudioBuffer<Sample> buffer(channels, samples);
    // One generator state runs through every channel in turn, so channels get different noise and
    // a given seed always yields the same buffer.
    std::uint64_t state = 0x9E3779B97F4A7C15ull * (seed + 1);
    const Sample tiny = std::numeric_limits<Sample>::denorm_min();
    for (int ch = 0; ch < channels; ++ch) {
        auto* out = buffer.getWritePointer(ch);
        for (int i = 0; i < samples; ++i) {
            // A xorshift step; the state advances on every sample, including those whose case does
            // not use it.
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            // 53 random bits, so the double signal uses its full mantissa.
            const double unit = static_cast<double>(state >> 11) / 9007199254740992.0 * 2.0 - 1.0;
            Sample value;
            // Each run of 8 samples cycles through the cases by position; for example sample 2
            // gets tiny * 3 and sample 10 gets tiny * 1, since 10 % 5 is 0.
            switch (i % 8) {
                case 0: value = static_cast<Sample>(unit * 1.5); break;       // beyond full scale
                case 1: value = static_cast<Sample>(unit * 1.0e-6); break;    // very quiet
                case 2: value = tiny * static_cast<Sample>(1 + (i % 5)); break; // subnormal
                // Exact full scale, positive on even channels and negative on odd ones.
                case 3: value = static_cast<Sample>(ch % 2 == 0 ? 1.0 : -1.0); break;
                // Positions 4 to 7 of each 8 are noise whose level grows with the channel: 0.25 on
                // channel 0, 0.35 on channel 1.
                default: value = static_cast<Sample>(unit * (0.25 + 0.1 * ch)); break;
            }
            out[i] = value;
        }
    }
    return buffer;
}

template <typename Sample>
bool bitIdentical(const juce::AudioBuffer<Sample>& a, const juce::AudioBuffer<Sample>& b) {
    // Buffers of different shape are never identical; two buffers with no channels are.
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples()) return false;
    // memcmp compares raw bits rather than values, so a NaN matches a NaN with the same bits while
    // +0 and -0 count as different, unlike ==.
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp(a.getReadPointer(ch), b.getReadPointer(ch),
                        sizeof(Sample) * static_cast<std::size_t>(a.getNumSamples())) != 0)
            return false;
    return true;
}

// Only these instantiations exist, so other sample types will not link.
template juce::AudioBuffer<float> runThrough(juce::AudioPluginInstance&, const juce::AudioBuffer<float>&, double, int);
template juce::AudioBuffer<double> runThrough(juce::AudioPluginInstance&, const juce::AudioBuffer<double>&, double, int);
template juce::AudioBuffer<float> detailedSignal(int, int, std::uint32_t);
template juce::AudioBuffer<double> detailedSignal(int, int, std::uint32_t);
template bool bitIdentical(const juce::AudioBuffer<float>&, const juce::AudioBuffer<float>&);
template bool bitIdentical(const juce::AudioBuffer<double>&, const juce::AudioBuffer<double>&);

} // namespace kelvane::testhost
