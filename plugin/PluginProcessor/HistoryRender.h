#pragma once
// Columns the live engine cannot give: audio re-read from the PcmHistory and
// analysed again by a second, temporary engine. Render thread only.
#include <cstdint>
#include <limits>
#include <vector>

#include "PluginProcessor/PcmHistory.h"
#include "engine/kv.h"

namespace kelvane {

// The temporary engine: made on first use for a rate, replaced when the rate
// changes, destroyed by release() after every frame.
class HistoryEngine {
public:
    HistoryEngine() = default;
    ~HistoryEngine() { release(); }
    HistoryEngine(const HistoryEngine&) = delete;
    HistoryEngine& operator=(const HistoryEngine&) = delete;

    // The handle for `sampleRate` (truncated), null when none can be made.
    KvProcessor* get(double sampleRate);
    void release() noexcept;
    bool exists() const noexcept { return handle != nullptr; }

    std::vector<float> feed; // frames read from the history, reused

private:
    KvProcessor* handle = nullptr;
    std::uint32_t rate = 0;
};

constexpr std::int64_t kNoHistoryColumn = std::numeric_limits<std::int64_t>::min();

// Resets `engine`, feeds it history frames [fromFrame, toFrame) and renders
// `columns` columns ending at `position` (engine frames, -1 newest) into
// `pixels`. When `columnsOut` is given, the column count is first replaced by
// what the fed audio fills (plus 64, at most 8192) and reported back. 0, an
// engine error, or -3 when the engine is null or cannot be reset.
int renderHistoryRange(KvProcessor* engine, HistoryEngine& scratch, const PcmHistory& history,
                       std::uint64_t fromFrame, std::uint64_t toFrame, double sampleRate, int mode,
                       int rowsPerColumn, int columns, int height, std::vector<std::uint8_t>& pixels,
                       KvRenderInfo& info, std::int64_t position, int* columnsOut);

// Renders the segment starting at history frame `segmentFirstFrame` as a live
// view would have shown it after `length` of its frames: the newest of them
// at the right edge of `columns` columns. Returns the first rendered column,
// counted from the segment's first frame, or kNoHistoryColumn.
std::int64_t renderFromHistory(HistoryEngine& engine, const PcmHistory& history, std::uint64_t segmentFirstFrame,
                               std::uint64_t length, double sampleRate, int mode, int rowsPerColumn, int columns,
                               int height, std::vector<std::uint8_t>& pixels);

} // namespace kelvane
