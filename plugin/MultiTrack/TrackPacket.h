#pragma once
// One chunk of an instance's drained audio on its way to a subscriber.
#include <array>
#include <cstdint>

namespace kelvane {

struct TrackPacket {
    static constexpr std::uint32_t kMaxFrames = 2048;

    std::uint32_t epoch = 0;  // the publisher's stream epoch
    std::uint32_t frames = 0; // 1..kMaxFrames
    std::int64_t position = 0; // first frame: host samples when anchored, else the publisher's stream counter
    bool anchored = false;     // positions come from the host transport
    bool gapBefore = false;    // packets were lost just before this one
    std::uint64_t streamFrame = 0; // number of the first frame in the publisher's audio store
    std::array<float, kMaxFrames * 2> samples{}; // interleaved left, right
};

} // namespace kelvane
