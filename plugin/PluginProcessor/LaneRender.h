#pragma once
// The pixels of one lane band: live (the newest audio at the right edge,
// scrolling left) or transport-locked (columns kept on the host's timeline
// and composed around the play position, with the beat grid). Render thread.
#include <cstdint>
#include <optional>
#include <vector>

#include "PluginProcessor/AnalysisTimeline.h"
#include "PluginProcessor/EngineColumns.h"
#include "PluginProcessor/HistoryRender.h"
#include "PluginProcessor/LockView.h"
#include "PluginProcessor/PcmHistory.h"
#include "PluginProcessor/TransportSnapshot.h"
#include "PluginProcessor/ViewParams.h"
#include "engine/kv.h"

namespace kelvane {

struct CycleBuffers;
class LiveBand;

// Where a live render sat in the history: enough to render the same picture
// again from the history later (a frozen view).
struct AnchorRecord {
    std::uint64_t segmentFirstFrame = 0; // first frame of the newest history segment
    std::uint64_t enginePosition = 0;    // engine frame at the right edge
    bool valid = false;
    bool operator==(const AnchorRecord&) const = default;
};

// The stretch of a history segment a frozen live lane shows.
struct FrozenRange {
    std::uint64_t segmentFirstFrame = 0;
    std::uint64_t length = 0; // frames of the segment the frozen frame showed
};

struct LaneRender {
    KvProcessor* engine = nullptr;
    AnalysisTimeline* timeline = nullptr;
    const PcmHistory* history = nullptr; // live, or a frozen snapshot
    HistoryEngine* historyEngine = nullptr;
    double sampleRate = 44100.0;
    bool transportLocked = false;
    AnchorRecord* anchor = nullptr;      // filled after a live render
    std::optional<FrozenRange> frozenRange; // frozen live lanes only
    std::int64_t frozenEnd = -1;         // history frame the frozen view ends at; -1 live
    TransportSnapshot transport;         // as read for this frame
    double pageBeats = 0.0;              // loop page in force, 0 none
    std::vector<std::uint8_t>* scratch = nullptr; // source columns, reused
    CycleBuffers* cycles = nullptr;      // deep zoom's buffers, reused; none: made per render
    LiveBand* liveBand = nullptr;        // moves the last live picture along; none: full live renders
    std::optional<std::uint64_t> engineOrigin; // history frame of the engine's frame 0; none: the newest segment's first
};

// Rows per column and speed as the renderers take them: below 100 % one more
// zoom step is taken and the speed doubled, except at the deepest zoom.
struct ColumnGeometry {
    int rowsPerColumn = 1;
    int speedPct = 100;
};
ColumnGeometry columnGeometry(int zoomIndex, int speedPct) noexcept;

// One lane band of width x laneHeight pixels: 0, or an engine error.
int renderView(LaneRender& lane, const ViewParams& params, std::uint8_t* pixels, LockView* lock,
               const std::int64_t* position);

// The newest audio at the right edge.
int renderLive(LaneRender& lane, int mode, int rowsPerColumn, int speedPct, int width, int height,
               std::uint8_t* pixels);

// The band composed from the lane's timeline around the play position: 0,
// 1 when the timeline cannot serve the view (render live instead), or a
// negative engine error. Null `pixels`: the store is brought up to date only.
int renderLane(LaneRender& lane, int mode, int rowsPerColumn, int speedPct, int width, int height,
               std::uint8_t* pixels, LockView* lock, const std::int64_t* position);

// A render from the lane's history with the lane's temporary engine.
HistoryRequest historyRequest(const LaneRender& lane, const ColumnFormat& format, std::vector<std::uint8_t>* pixels);

// The history frame of the lane engine's frame 0.
std::uint64_t engineOriginFrame(const LaneRender& lane) noexcept;

// Notes where a live render of the lane sat: the newest history segment and
// the engine frame at the right edge.
void noteAnchor(LaneRender& lane, std::uint64_t enginePosition);

// The beat grid of a frame whose play position shows timeline sample
// `playheadSample` at `samplesPerColumn` samples per image column; nothing
// without valid beats.
void placeBeatGrid(const LaneRender& lane, LockView& lock, double playheadSample, double samplesPerColumn);

} // namespace kelvane
