#pragma once
// A host's transport playing a song from its start at a steady tempo in 4/4,
// as the play head a hosted plug-in reads during each block. Advanced by the
// audio thread after each block; read by the plug-in on the same thread.
#include <cstdint>

#include <juce_audio_basics/juce_audio_basics.h>

namespace kelvane::testhost {

class SongPlayHead final : public juce::AudioPlayHead {
public:
    explicit SongPlayHead(double sampleRate, double bpm = 120.0) : rate(sampleRate), tempo(bpm) {}

    juce::Optional<PositionInfo> getPosition() const override {
        PositionInfo info;
        info.setIsPlaying(true);
        info.setTimeInSamples(static_cast<juce::int64>(position));
        info.setTimeInSeconds(static_cast<double>(position) / rate);
        info.setBpm(tempo);
        info.setPpqPosition(static_cast<double>(position) / rate * tempo / 60.0);
        info.setTimeSignature(TimeSignature{4, 4});
        return info;
    }

    // The song moved on by a block.
    void advance(int frames) noexcept { position += static_cast<std::uint64_t>(frames); }

private:
    const double rate;
    const double tempo;
    std::uint64_t position = 0;
};

} // namespace kelvane::testhost
