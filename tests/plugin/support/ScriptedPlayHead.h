#pragma once
// A host play head whose answer the test sets before each block, as a host's
// transport would move.
#include <cstdint>

#include <juce_audio_basics/juce_audio_basics.h>

namespace kelvane::test {

class ScriptedPlayHead : public juce::AudioPlayHead {
public:
    juce::Optional<PositionInfo> getPosition() const override { return position; }

    // Playing (or stopped) at a sample position with the beats of a 4/4 tempo.
    void at(std::int64_t samples, bool playing = true, double bpm = 120.0, double rate = 48000.0) {
        PositionInfo info;
        info.setIsPlaying(playing);
        info.setTimeInSamples(samples);
        info.setBpm(bpm);
        info.setPpqPosition(static_cast<double>(samples) / rate * bpm / 60.0);
        info.setTimeSignature(TimeSignature{4, 4});
        position = info;
    }

    // A host that reports only whether it plays.
    void playingWithoutPosition(bool playing = true) {
        PositionInfo info;
        info.setIsPlaying(playing);
        position = info;
    }

    juce::Optional<PositionInfo> position;
};

} // namespace kelvane::test
