#pragma once
// The columns of one lane laid out on the host's timeline: the store in use,
// the one before the last change of geometry, and where the engine's output
// lands on the timeline. Render thread only.
#include <cstdint>
#include <vector>

#include "PluginProcessor/TimelineStore.h"

namespace kelvane {

struct AnalysisTimeline {
    enum Selection : int { kSame = 0, kRestored = 1, kStale = 2, kEmptied = 3 };

    TimelineStore current, previous;
    bool anchored = false;   // a transport anchor was applied since the last invalidation
    bool updated = false;    // `current` continues the engine's state (no reset since its last update)
    bool hasColumns = false; // at least one update filled `current`
    std::int64_t anchorPosition = 0;     // host position (samples) of engine frame 0
    std::int64_t newestColumn = 0;       // timeline column of the newest stored column
    std::int64_t newestEngineColumn = 0; // engine column of the newest stored column
    std::int64_t newestPosition = 0;     // newestColumn x samples per column, rounded
    std::uint64_t lastEngineTotal = 0;   // engine frames at the last update
    std::uint64_t resetCount = 0;        // engine resets seen
    std::uint64_t invalidations = 0;     // calls of invalidate(), so a frozen copy knows it is out of date
    std::vector<std::uint8_t> columnBuffer; // engine renders, reused

    // Makes `current` the store of this geometry: kSame when it already is,
    // kRestored when the previous store had it and still continues the
    // engine, kStale when it had it but does not, kEmptied when a fresh store
    // was started.
    int select(int mode, int rowsPerColumn, int height);

    // Forgets every column and the anchor.
    void invalidate();

    // The engine was reset at a transport anchor: frame 0 is `position`.
    void anchorAt(std::int64_t position);

    // The engine was reset without an anchor (captured audio was lost).
    void engineRestarted();
};

} // namespace kelvane
