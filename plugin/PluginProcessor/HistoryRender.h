#pragma once
// Columns the live engine cannot give: audio re-read from the PcmHistory and
// analysed again by a second, temporary engine. Render thread only.
#include <cstdint>
#include <limits>
#include <vector>

#include "PluginProcessor/AnalysisTimeline.h"
#include "PluginProcessor/PcmHistory.h"
#include "engine/kv.h"

namespace kelvane {

// The temporary engine: made on first use for a rate and mode, replaced when
// either changes, destroyed by release() after every frame.
class HistoryEngine {
public:
    HistoryEngine() = default;
    ~HistoryEngine() { release(); }
    HistoryEngine(const HistoryEngine&) = delete;
    HistoryEngine& operator=(const HistoryEngine&) = delete;

    // The handle for `sampleRate` (truncated) that renders `mode`, null when
    // none can be made.
    KvProcessor* get(double sampleRate, int mode);
    void release() noexcept;
    bool exists() const noexcept { return handle != nullptr; }

    std::vector<float> feed; // frames read from the history, reused

private:
    KvProcessor* handle = nullptr;
    std::uint32_t rate = 0;
    int mode = -1;
};

// What every render from the history is made with: the temporary engine, the
// audio, and the picture asked for. `pixels` receives each render, row-major,
// columns x height.
struct HistoryRequest {
    HistoryEngine* engine = nullptr;
    const PcmHistory* history = nullptr;
    double sampleRate = 44100.0;
    int mode = 0;
    int rowsPerColumn = 1;
    int height = 63;
    std::vector<std::uint8_t>* pixels = nullptr;
};

constexpr std::int64_t kNoHistoryColumn = std::numeric_limits<std::int64_t>::min();

// Resets the temporary engine, feeds it history frames [fromFrame, toFrame)
// and renders `columns` columns ending at `position` (engine frames, -1
// newest). When `columnsOut` is given, the column count is first replaced by
// what the fed audio fills (plus 64, at most 8192) and reported back. 0, an
// engine error, or -3 when there is no engine, it cannot be reset, or the
// frames have left the history.
int renderHistoryRange(const HistoryRequest& request, std::uint64_t fromFrame, std::uint64_t toFrame, int columns,
                       std::int64_t position, KvRenderInfo& info, int* columnsOut = nullptr);

// Renders the segment starting at history frame `segmentFirstFrame` as a live
// view would have shown it after `length` of its frames: the newest of them
// at the right edge of `columns` columns. Returns the first rendered column,
// counted from the segment's first frame, or kNoHistoryColumn.
std::int64_t renderFromHistory(const HistoryRequest& request, std::uint64_t segmentFirstFrame, std::uint64_t length,
                               int columns);

// Where a rebuild looks: the play position and the view around it.
struct RebuildView {
    std::int64_t centre = 0; // timeline position (samples)
    int speedPct = 100;
    int width = 900;
    bool loopPage = false;       // a loop page shows the whole width on each side
    std::int64_t frozenEnd = -1; // history frame a frozen view ends at; -1 live
};

// Refills the timeline's current store (the request's geometry) around the
// view's centre from the anchored history segments, newest first, each
// stretch of the timeline once. While live the newest segment is left to the
// live engine. Uses the timeline's column buffer for the renders.
void rebuildFromHistory(const HistoryRequest& request, AnalysisTimeline& timeline, const RebuildView& view);

} // namespace kelvane
