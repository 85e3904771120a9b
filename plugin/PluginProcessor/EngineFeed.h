#pragma once
// An engine fed from kept audio (an instance's history, or the store lanes
// read): where it stands, and feeding it in slices that start it again on
// the record grid when frames it still needs are no longer kept. Whoever
// owns the engine calls it; nothing here is shared between threads.
#include <algorithm>
#include <cstdint>

#include "PluginProcessor/RecordGrid.h"
#include "engine/kv.h"

namespace kelvane {

// Where the engine stands, in the numbering of the frames it reads.
struct FeedCursor {
    std::uint64_t origin = 0; // the engine's frame 0
    std::uint64_t next = 0;   // frames before this one were pushed
};

struct FeedResult {
    std::uint64_t fed = 0;
    bool restarted = false; // the engine started again at the cursor's new origin
    int error = 0;          // the first push that failed
};

// The first frame at or after `frame` a whole number of four-record groups
// after `origin`: an engine started again there lays its columns where one
// that ran on from `origin` would, at every zoom (16 rows per column at
// most, 28 rows a record).
inline std::uint64_t restartFrame(std::uint64_t origin, std::uint64_t frame, double sampleRate) noexcept {
    const std::uint64_t group = 4 * recordFrames(sampleRate);
    if (frame <= origin || group == 0) return std::max(frame, origin);
    return origin + (frame - origin + group - 1) / group * group;
}

// Starts `engine` again with frame 0 at `frame`: a fresh one needs no reset
// (which would build it again). 0 or the reset's error.
inline int restartEngine(KvProcessor* engine, FeedCursor& cursor, std::uint64_t frame) {
    cursor.origin = cursor.next = frame;
    KvStats stats{};
    if (kv_stats(engine, &stats) == 0 && stats.total_frames == 0) return 0;
    return kv_reset(engine);
}

// Pushes frames [cursor.next, until), at most `maxFrames` of them, in
// slices of `sliceFrames` read into `slice` (interleaved stereo) by
// `read(first, frames, out)`, which fails for frames not kept. Frames that
// are no longer kept (`oldest()` lies past them) start the engine again at
// the restart frame after the oldest one kept; frames not kept yet end the
// feed.
template <typename Read, typename Oldest>
FeedResult feedEngine(KvProcessor* engine, FeedCursor& cursor, std::uint64_t until, std::uint64_t maxFrames,
                      double sampleRate, float* slice, std::uint32_t sliceFrames, Read&& read, Oldest&& oldest) {
    FeedResult result;
    while (result.fed < maxFrames && cursor.next < until) {
        const std::uint64_t n = std::min<std::uint64_t>({sliceFrames, maxFrames - result.fed, until - cursor.next});
        if (!read(cursor.next, n, slice)) {
            const std::uint64_t kept = oldest();
            if (kept <= cursor.next) break; // not written yet
            const std::uint64_t restart = std::min(restartFrame(cursor.origin, kept, sampleRate), until);
            if (const int e = restartEngine(engine, cursor, restart); e != 0 && result.error == 0) result.error = e;
            result.restarted = true;
            continue;
        }
        if (const int e = kv_push_interleaved(engine, slice, static_cast<std::uint32_t>(n), 2); e != 0 && result.error == 0)
            result.error = e;
        cursor.next += n;
        result.fed += n;
    }
    return result;
}

} // namespace kelvane
