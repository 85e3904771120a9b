#pragma once
// The recent drained audio, interleaved stereo floats, as a ring of 2^21
// frames (about 47.5 s at 44.1 kHz) addressed by absolute frame number, cut
// into segments that tie stretches of it to positions on a timeline. Render
// thread only; snapshot() gives frozen views a copy of their own.
#include <cstdint>
#include <deque>
#include <vector>

namespace kelvane {

class PcmHistory {
public:
    static constexpr std::uint64_t kBlockFrames = 4096; // frames per block
    static constexpr std::uint64_t kBlockCount = 512;
    static constexpr std::uint64_t kCapacity = kBlockFrames * kBlockCount; // 2^21 frames
    static constexpr std::uint64_t kOpen = ~std::uint64_t{0};             // endFrame of an open segment

    struct Segment {
        std::uint64_t firstFrame = 0; // history frame where the segment begins
        std::int64_t position = 0;    // timeline position (samples) of that frame
        bool anchored = false;        // position from the host transport, else a stream counter
        std::uint64_t endFrame = kOpen; // set when the segment is closed
        bool operator==(const Segment&) const = default;
    };

    // Forgets every frame and segment; blocks already allocated are kept.
    void clear() noexcept;

    // Starts a segment at end(); overwrites the newest one when no frame was
    // appended since it began.
    void beginSegment(std::int64_t position, bool anchored);

    // Appends interleaved stereo frames, allocating blocks on first use.
    void append(const float* interleavedStereo, unsigned frames);

    // Closes the newest segment at end() when it is anchored and still open:
    // frames appended later no longer belong to that anchored stretch.
    void closeNewestSegment() noexcept;

    // A deep copy cut at `untilFrame` (clamped to the frames kept).
    PcmHistory snapshot(std::uint64_t untilFrame) const;

    std::uint64_t end() const noexcept { return endFrame; }           // number of the next frame
    std::uint64_t validStart() const noexcept { return validFrom; }    // lower bound set by snapshot()
    std::uint64_t oldestFrame() const noexcept;                        // oldest readable frame
    const std::deque<Segment>& segments() const noexcept { return segmentList; } // oldest first

    // One past the last frame segment `index` covers: the smallest of its
    // endFrame, the next segment's firstFrame and end().
    std::uint64_t segmentEnd(std::size_t index) const noexcept;

    // Copies frames [first, first + frames) out; false, and nothing copied,
    // unless all of them lie in [oldestFrame(), end()).
    bool read(std::uint64_t first, std::uint64_t frames, float* interleavedStereo) const;

    // Lowest and highest sample of both channels over the kept frames of
    // [first, end), lowered and raised into `low` and `high` (NaN skipped).
    // False when none of those frames is kept.
    bool extremes(std::uint64_t first, std::uint64_t end, float& low, float& high) const noexcept;

private:
    void trimSegments();

    std::vector<std::vector<float>> blocks; // block (f >> 12) & 511 holds frame f; empty until first used
    std::uint64_t endFrame = 0;
    std::uint64_t validFrom = 0;
    std::deque<Segment> segmentList;
};

} // namespace kelvane
