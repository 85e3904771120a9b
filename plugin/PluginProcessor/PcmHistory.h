#pragma once
// The recent drained audio, interleaved stereo floats, as a ring of 2^21
// frames (about 47.5 s at 44.1 kHz) addressed by absolute frame number, cut
// into segments that tie stretches of it to positions on a timeline. The
// frames live in a PcmStore: its own, or an instance's store shared with
// the lanes of other instances, which follow it without copying. Render
// thread only (each history object); snapshot() and copies hold frames of
// their own.
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "PluginProcessor/PcmStore.h"

namespace kelvane {

class PcmHistory {
public:
    static constexpr std::uint64_t kBlockFrames = PcmStore::kBlockFrames; // frames per block
    static constexpr std::uint64_t kBlockCount = PcmStore::kBlockCount;
    static constexpr std::uint64_t kCapacity = PcmStore::kCapacity; // 2^21 frames
    static constexpr std::uint64_t kOpen = ~std::uint64_t{0};             // endFrame of an open segment

    struct Segment {
        std::uint64_t firstFrame = 0; // history frame where the segment begins
        std::int64_t position = 0;    // timeline position (samples) of that frame
        bool anchored = false;        // position from the host transport, else a stream counter
        std::uint64_t endFrame = kOpen; // set when the segment is closed
        bool operator==(const Segment&) const = default;
    };

    // A history in a store of its own.
    PcmHistory();
    // A history that appends to `store` (which nothing else writes); frame 0
    // is the store's next frame.
    explicit PcmHistory(std::shared_ptr<PcmStore> store);
    // A history of frames another history appends to `store`, numbered as
    // the store numbers them; it grows by follow(), never by append().
    static PcmHistory following(std::shared_ptr<const PcmStore> store);

    // Copies hold the frames kept in a store of their own.
    PcmHistory(const PcmHistory& other);
    PcmHistory& operator=(const PcmHistory& other);
    PcmHistory(PcmHistory&&) noexcept = default;
    PcmHistory& operator=(PcmHistory&&) noexcept = default;

    // Forgets every frame and segment; blocks already allocated are kept.
    void clear() noexcept;

    // Starts a segment at end(); overwrites the newest one when no frame was
    // appended since it began.
    void beginSegment(std::int64_t position, bool anchored);

    // Appends interleaved stereo frames, allocating blocks on first use.
    void append(const float* interleavedStereo, unsigned frames);

    // A following history: `frames` more of the store's frames belong to it,
    // from end() on (the store holds them already).
    void follow(std::uint64_t frames) noexcept;
    // A following history: frames up to `frame` are not part of it; it
    // continues there. The newest segment ends where the history ended.
    void skipTo(std::uint64_t frame);

    // The store's frame number of the history's frame 0.
    std::uint64_t storeFrame() const noexcept { return base; }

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
    bool extremes(std::uint64_t first, std::uint64_t end, float& low, float& high) const;

private:
    struct Following {};
    PcmHistory(Following, std::shared_ptr<const PcmStore> store);
    void trimSegments();

    std::shared_ptr<PcmStore> own;          // the store this history appends to; null when following
    std::shared_ptr<const PcmStore> frames; // where its frames are read
    std::uint64_t base = 0;                 // store frame of history frame 0
    std::uint64_t endFrame = 0;
    std::uint64_t validFrom = 0;
    std::deque<Segment> segmentList;
};

} // namespace kelvane
