#pragma once
// The host's transport as LV2 hosts send it (time:Position objects on the
// control port), given to the processor as its play head. Between two
// positions it runs on by itself while the host plays.
#include <cstdint>

#include <juce_audio_basics/juce_audio_basics.h>
#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

namespace kelvane::lv2 {

class Lv2Transport final : public juce::AudioPlayHead {
public:
    // Without `map` no position can be read: the play head then reports none.
    Lv2Transport(const LV2_URID_Map* map, double sampleRate);

    // Audio thread: takes the newest position in the block's events.
    void read(const LV2_Atom_Sequence* events) noexcept;
    // Audio thread, after the block: the transport moved on by `frames`.
    void advance(std::uint32_t frames) noexcept;

    // Nothing until the host sent a position.
    juce::Optional<PositionInfo> getPosition() const override;

private:
    void take(const LV2_Atom_Object& position) noexcept;

    double rate;
    bool known = false;
    double speed = 0, frame = 0, bpm = 0, beat = 0;
    bool hasBeat = false;
    int beatsPerBar = 4, beatUnit = 4;

    struct Urids {
        LV2_URID position = 0, frame = 0, speed = 0, bpm = 0, beat = 0, bar = 0, barBeat = 0, beatsPerBar = 0,
                 beatUnit = 0, objectType = 0, blankType = 0, floatType = 0, doubleType = 0, intType = 0,
                 longType = 0;
    } urid;
};

} // namespace kelvane::lv2
