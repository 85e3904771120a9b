#pragma once
// One instance's drained audio analysed for one mode, shared by the lanes of
// every instance that draws that instance in that mode: the engine is fed
// once, from the source's store, by whichever of those lanes gets there
// first, and analyses only what the mode needs. A new stretch of the
// source's bus stream (a new epoch) starts it again. Everything here is
// guarded by mutex(): lanes hold it while they feed the engine or render
// with it (render threads of subscribing instances; never the audio thread).
#include <cstdint>
#include <memory>
#include <mutex>

#include "PluginProcessor/EngineFeed.h"
#include "PluginProcessor/PcmStore.h"
#include "engine/kv.h"

namespace kelvane {

class LaneAnalysis {
public:
    // An engine for `mode` at `sampleRate`; none when the rate is refused.
    LaneAnalysis(std::shared_ptr<const PcmStore> store, double sampleRate, int mode);
    ~LaneAnalysis();
    LaneAnalysis(const LaneAnalysis&) = delete;
    LaneAnalysis& operator=(const LaneAnalysis&) = delete;

    std::mutex& mutex() const noexcept { return lock; }
    int mode() const noexcept { return analysedMode; }
    double rate() const noexcept { return sampleRate; }

    // The rest under the lock.
    KvProcessor* engine() const noexcept { return handle; }
    bool started() const noexcept { return hasEpoch; }
    std::uint32_t epoch() const noexcept { return currentEpoch; }
    std::uint64_t generation() const noexcept { return starts; } // engine starts so far
    std::uint64_t origin() const noexcept { return cursor.origin; } // store frame of engine frame 0
    std::int64_t originPosition() const noexcept { return position; } // its timeline position
    bool anchored() const noexcept { return onHostTimeline; }
    std::uint64_t fedUntil() const noexcept { return cursor.next; } // store frames below this were fed

    // A stretch of the stream with `epoch` begins at store frame `frame`,
    // timeline position `position`: unless the analysis is at that epoch or
    // a newer one already, its engine starts again there.
    void beginEpoch(std::uint32_t epoch, std::uint64_t frame, std::int64_t position, bool anchored);

    // Feeds the engine the store's frames up to `until`, at most
    // `maxFrames` of them; returns how many. Frames the store no longer
    // holds are skipped in whole groups of four records (the engine starts
    // again where its record grid lines up).
    std::uint64_t feed(std::uint64_t until, std::uint64_t maxFrames);

private:
    void restartAt(std::uint64_t frame, std::int64_t framePosition);

    mutable std::mutex lock;
    const std::shared_ptr<const PcmStore> store;
    const double sampleRate;
    const int analysedMode;
    KvProcessor* handle = nullptr;
    bool hasEpoch = false;
    std::uint32_t currentEpoch = 0;
    std::uint64_t starts = 0;
    FeedCursor cursor; // in store frames
    std::int64_t position = 0;
    bool onHostTimeline = false;
};

} // namespace kelvane
