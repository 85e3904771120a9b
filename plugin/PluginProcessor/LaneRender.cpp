/*
 * Renders the pixels of one lane band. renderView chooses the path: an empty frozen range gives
 * black, deep zoom goes to renderCycles, and a transport-locked lane tries renderLane, falling
 * back to renderLive when that returns 1. renderLane keeps the lane's AnalysisTimeline store
 * filled from the engine or rebuilt from the history, then composes columns around the play
 * position and fills the LockView. renderLive renders the newest engine or frozen-history columns
 * and resamples them to the speed with mapColumns. Live renders record an anchor, so that a frozen
 * view can later be rendered again from the history.
 */
#include "PluginProcessor/LaneRender.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "MultiTrack/LiveBand.h"
#include "PluginProcessor/LoopPage.h"
#include "PluginProcessor/RenderCycles.h"

namespace kelvane {
namespace {

// These caps limit the resampling source in renderLive, to this many columns and this many pixels
// in all (32 MiB at 4 bytes a pixel).
constexpr int kMaxColumns = 8192;
constexpr std::int64_t kMaxSourcePixels = 8388608;

// Rounds toward negative infinity when b is positive, because column indices may be negative:
// floorDiv(-7, 2) is -4, where plain division gives -3.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) noexcept {
    const std::int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// Rounds toward positive infinity when b is positive: ceilDiv(7, 2) is 4 and ceilDiv(-7, 2) is -3.
std::int64_t ceilDiv(std::int64_t a, std::int64_t b) noexcept {
    const std::int64_t q = a / b;
    return (a % b != 0 && a > 0) ? q + 1 : q;
}

// A column of some source image: its top pixel and the bytes from one row to the next.
struct ColumnRef {
    const std::uint8_t* top = nullptr;
    std::size_t rowStride = 0;
};

// Sums the first three bytes of each pixel down the column and leaves out the fourth; the sum only
// ranks columns against each other.
std::uint64_t brightness(const ColumnRef& c, int height) noexcept {
    std::uint64_t sum = 0;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* p = c.top + static_cast<std::size_t>(y) * c.rowStride;
        sum += static_cast<std::uint64_t>(p[0]) + p[1] + p[2];
    }
    return sum;
}

// Display column j shows scaled column first + j: below 100 % the brightest
// of the source columns it covers, from 100 % on the single one it falls on.
// Missing columns are opaque black.
template <typename Fetch>
void mapColumns(std::int64_t first, int speed, int width, int height, std::uint8_t* pixels, Fetch fetch) {
    // The output is row-major at 4 bytes a pixel, so display column j starts at byte j*4 of every
    // row.
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    for (int j = 0; j < width; ++j) {
        const std::int64_t g = first + j;
        ColumnRef chosen;
        if (speed < 100) {
            std::uint64_t best = 0;
            // Display column g covers source columns from floor(g*100/speed) up to, but not
            // including, ceil((g+1)*100/speed). At 75 %, g = 1 covers columns 1 and 2 and g = 2
            // covers 2 and 3, so neighbouring display columns can share a source column.
            const std::int64_t end = ceilDiv((g + 1) * 100, speed);
            for (std::int64_t k = floorDiv(g * 100, speed); k < end; ++k) {
                const ColumnRef c = fetch(k);
                if (c.top == nullptr) continue;
                const std::uint64_t b = brightness(c, height);
                // A strict comparison keeps the leftmost of equally bright columns.
                if (chosen.top == nullptr || b > best) chosen = c, best = b;
            }
        } else {
            // From 100 % on, some source columns are skipped: at 200 %, g = 5 takes source column
            // floor(500/200) = 2.
            chosen = fetch(floorDiv(g * 100, speed));
        }
        std::uint8_t* out = pixels + static_cast<std::size_t>(j) * 4;
        for (int y = 0; y < height; ++y) {
            std::uint8_t* p = out + static_cast<std::size_t>(y) * rowBytes;
            // Out-of-range or missing source columns become opaque black.
            if (chosen.top == nullptr) {
                p[0] = p[1] = p[2] = 0;
                p[3] = 255;
            } else {
                std::memcpy(p, chosen.top + static_cast<std::size_t>(y) * chosen.rowStride, 4);
            }
        }
    }
}

// Scaled column of timeline column o: rounded down below 100 %, up from 100 % on.
std::int64_t scaled(std::int64_t o, int speed) noexcept {
    // At 150 % timeline column 3 becomes ceil(4.5) = 5, and at 50 % it becomes floor(1.5) = 1.
    return speed < 100 ? floorDiv(o * speed, 100) : ceilDiv(o * speed, 100);
}

// Renders the engine's newest columns into the timeline's store: only those
// added since the last update (and some overlap) while the store continues
// the engine, else all it holds. 0, 1 without engine statistics, or an
// engine error.
int updateFromEngine(LaneRender& lane, int selection, const ColumnFormat& format, double spc) {
    AnalysisTimeline& t = *lane.timeline;
    KvStats stats{};
    // A failed statistics query returns 1, which renderView treats as a reason to render live.
    if (kv_stats(lane.engine, &stats) != 0) return 1;

    const int full = filledColumns(stats, spc);
    // An incremental update needs a selection at or below kRestored and a store that has been
    // updated before.
    const bool current = selection <= AnalysisTimeline::kRestored && t.updated;
    int columns = full;
    if (current) {
        // Counts the columns the engine produced since the last update: 44100 new frames at 441
        // samples a column gives 100, plus kOverlapColumns that are rendered again.
        double added =
            std::trunc((static_cast<double>(stats.total_frames) - static_cast<double>(t.lastEngineTotal)) / spc);
        if (added < -65.0) added = 1.0;
        columns = static_cast<int>(std::min<double>(full, added + kOverlapColumns));
    }

    // This is the first column that lies wholly inside the frames the engine still holds; ceil
    // leaves out a column that starts before oldest_frame.
    const auto oldestColumn = static_cast<std::int64_t>(std::ceil(static_cast<double>(stats.oldest_frame) / spc));
    KvRenderInfo info{};
    if (const int result = renderColumns(lane.engine, format, columns, -1, t.columnBuffer, info); result != 0)
        return result;
    // Suppose the newest stored engine column is 99 and the render starts at 120. Columns 100 to
    // 119 would then be missing, so the whole engine content is rendered instead.
    if (columns < full && current && t.newestEngineColumn + 1 < std::max(info.first_column, oldestColumn)) {
        columns = full; // an incremental update would leave a gap
        if (const int result = renderColumns(lane.engine, format, columns, -1, t.columnBuffer, info); result != 0)
            return result;
    }
    if (!current)
        if (const int result = overlayNewestColumns(lane.engine, format, t.columnBuffer, columns); result != 0)
            return result;

    // The render is row-major; the store keeps columns.
    const std::size_t rowBytes = static_cast<std::size_t>(columns) * 4;
    // The engine's columns are shifted onto the timeline by the anchor. With anchorPosition 44100
    // and spc 441 the offset is 100, so engine column 5 is stored at timeline column 105.
    const auto offset = static_cast<std::int64_t>(std::floor(static_cast<double>(t.anchorPosition) / spc + 0.5));
    // Columns older than the engine's oldest frame are not stored. Each stored column is passed as
    // its top pixel in the row-major buffer together with the row stride.
    for (int k = std::max<std::int64_t>(0, oldestColumn - info.first_column); k < columns; ++k)
        t.current.store(info.first_column + k + offset, t.columnBuffer.data() + static_cast<std::size_t>(k) * 4, rowBytes);

    // Next time, lastEngineTotal yields the added count and newestEngineColumn is used in the gap
    // test; the saved copies are kept with the store t.current.
    t.newestEngineColumn = info.first_column + columns - 1;
    t.newestColumn = t.newestEngineColumn + offset;
    t.newestPosition = std::llround(static_cast<double>(t.newestColumn) * spc);
    t.updated = t.hasColumns = true;
    t.lastEngineTotal = stats.total_frames;
    t.current.savedEngineTotal = t.lastEngineTotal;
    t.current.savedResetCount = t.resetCount;
    t.current.savedEngineColumn = t.newestEngineColumn;
    return 0;
}

} // namespace

// Zoom 1 at 60 % gives {4, 120}. Zoom 4 at 60 % stays {16, 60}, because there is no deeper zoom
// step to take.
ColumnGeometry columnGeometry(int zoomIndex, int speedPct) noexcept {
    const int z = std::clamp(zoomIndex, 0, 4);
    const int s = std::clamp(speedPct, 50, 200);
    if (z < 4 && s < 100) return {1 << (z + 1), s * 2};
    return {1 << z, s};
}

HistoryRequest historyRequest(const LaneRender& lane, const ColumnFormat& format, std::vector<std::uint8_t>* pixels) {
    return {lane.historyEngine, lane.history, lane.sampleRate, format.mode, format.rowsPerColumn, format.height, pixels};
}

// When engineOrigin is unset this reads lane.history, and it gives 0 if the history has no
// segments.
std::uint64_t engineOriginFrame(const LaneRender& lane) noexcept {
    if (lane.engineOrigin) return *lane.engineOrigin;
    const auto& segments = lane.history->segments();
    return segments.empty() ? 0 : segments.back().firstFrame;
}

void noteAnchor(LaneRender& lane, std::uint64_t enginePosition) {
    // Lanes without an anchor record skip this.
    if (lane.anchor == nullptr) return;
    lane.anchor->segmentFirstFrame = engineOriginFrame(lane);
    lane.anchor->enginePosition = enginePosition;
    lane.anchor->valid = true;
}

void placeBeatGrid(const LaneRender& lane, LockView& lock, double playheadSample, double spc) {
    const TransportSnapshot& tr = lane.transport;
    if (!tr.beatsValid || !(tr.bpm > 0.0)) return;
    // samplesPerBeat counts samples per quarter note, the unit of ppqPosition.
    const double samplesPerBeat = 60.0 / tr.bpm * lane.sampleRate;
    lock.grid = true;
    lock.beatsPerBar = tr.numerator;
    // This is the samples per denominator beat divided by spc. At 120 bpm, 48 kHz, a denominator
    // of 8 and spc 500, it gives 12000 / 500 = 24 pixels.
    lock.pixelsPerBeat = (4.0 * 60.0 / tr.bpm * lane.sampleRate / tr.denominator) / spc;
    // Example: ppq 10 at tr.position, with the playhead 12000 samples later at 120 bpm and 48 kHz.
    // That gives ppq 10.5, which is 21 beats in eighths.
    lock.beatAtPlayhead =
        (tr.ppqPosition + (playheadSample - static_cast<double>(tr.position)) / samplesPerBeat) * tr.denominator * 0.25;
}

int renderView(LaneRender& lane, const ViewParams& params, std::uint8_t* pixels, LockView* lock,
               const std::int64_t* position) {
    // A frozen live lane that showed nothing stays black; transport-locked lanes go on to
    // renderLane.
    if (lane.frozenRange && lane.frozenRange->length == 0 && !lane.transportLocked) {
        fillBlack(pixels, params.width, params.laneHeight);
        return 0;
    }
    if (params.deepZoom > 0) return renderCycles(lane, params, pixels, lock, position);
    const ColumnGeometry g = columnGeometry(params.zoomIndex, params.speedPct);
    if (lane.transportLocked) {
        const int result = renderLane(lane, params.mode, g.rowsPerColumn, g.speedPct, params.width,
                                      params.laneHeight, pixels, lock, position);
        // Only 1 (the timeline cannot serve this view) falls through to the live render; success
        // and errors are returned as they are.
        if (result != 1) return result;
    }
    return renderLive(lane, params.mode, g.rowsPerColumn, g.speedPct, params.width, params.laneHeight, pixels);
}

int renderLive(LaneRender& lane, int mode, int rowsPerColumn, int speed, int width, int height,
               std::uint8_t* pixels) {
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    // At 100 % and unfrozen, the engine renders straight into the output (through liveBand when
    // one is set), with no resampling.
    if (speed == 100 && !lane.frozenRange) {
        KvRenderInfo info{};
        int result = 0;
        if (lane.liveBand != nullptr) {
            result = lane.liveBand->render(lane.engine, lane.sampleRate, mode, rowsPerColumn, width, height, pixels, info);
        } else {
            const KvRenderRequest r = renderRequest({mode, rowsPerColumn, height}, width, -1);
            result = kv_render(lane.engine, &r, pixels, bytes, &info);
        }
        if (result == 0) noteAnchor(lane, info.position);
        return result;
    }

    // At width 800 and 50 %, this asks for 1602 source columns; the 2 spare columns cover rounding
    // at the edges. The pixel cap shrinks the source for tall bands, e.g. to 8192 columns at
    // height 1024.
    const auto sourceWidth = static_cast<int>(std::min<std::int64_t>(
        {ceilDiv(std::int64_t{width} * 100, speed) + 2, kMaxSourcePixels / height, kMaxColumns}));
    std::vector<std::uint8_t>& source = *lane.scratch;
    if (lane.frozenRange) {
        const HistoryRequest r = historyRequest(lane, {mode, rowsPerColumn, height}, &source);
        if (renderFromHistory(r, lane.frozenRange->segmentFirstFrame, lane.frozenRange->length, sourceWidth) ==
            kNoHistoryColumn) {
            fillBlack(pixels, width, height);
            return 0;
        }
    } else {
        KvRenderInfo info{};
        if (const int result = renderColumns(lane.engine, {mode, rowsPerColumn, height}, sourceWidth, -1, source, info);
            result != 0)
            return result;
        noteAnchor(lane, info.position);
    }

    // The newest source column lands on the last display column.
    const std::int64_t first = ceilDiv(std::int64_t{sourceWidth} * speed, 100) - width;
    const std::size_t stride = static_cast<std::size_t>(sourceWidth) * 4;
    mapColumns(first, speed, width, height, pixels, [&](std::int64_t k) {
        if (k < 0 || k >= sourceWidth) return ColumnRef{};
        return ColumnRef{source.data() + static_cast<std::size_t>(k) * 4, stride};
    });
    return 0;
}

int renderLane(LaneRender& lane, int mode, int rowsPerColumn, int speed, int width, int height,
               std::uint8_t* pixels, LockView* lock, const std::int64_t* position) {
    AnalysisTimeline& t = *lane.timeline;
    const double spc = samplesPerColumn(lane.sampleRate, mode, rowsPerColumn);
    // The negated test also returns 1 for a NaN spc.
    if (!(spc > 0.0)) return 1; // the mode is not available at this rate
    const ColumnFormat format{mode, rowsPerColumn, height};
    const int selection = t.select(mode, rowsPerColumn, height);
    const bool frozen = lane.frozenEnd >= 0;

    // A new geometry (or, while frozen, a stale one) starts from what the
    // history holds around the play position.
    if (lane.history != nullptr && t.hasColumns &&
        (selection == AnalysisTimeline::kEmptied || (selection == AnalysisTimeline::kStale && frozen)))
        rebuildFromHistory(historyRequest(lane, format, nullptr), t,
                           {position != nullptr ? *position : t.newestPosition, speed, width, lane.pageBeats > 0.0,
                            lane.frozenEnd});

    // Frozen views take nothing new from the engine. A nonzero update result, including 1 when the
    // engine statistics are unavailable, is returned unchanged.
    if (!frozen)
        if (const int result = updateFromEngine(lane, selection, format, spc); result != 0) return result;
    // If nothing is stored yet, returning 1 makes renderView render live.
    if (!t.hasColumns) return 1;

    // o is the play position's timeline column, rounded to the nearest, or the newest stored
    // column when no position is given.
    const std::int64_t o = position != nullptr
                               ? std::llround(static_cast<double>(*position) / spc)
                               : t.newestColumn;
    const std::int64_t scaledO = scaled(o, speed);
    // Without a loop page the play position sits in the middle of the image.
    int playheadX = width / 2;
    if (lane.pageBeats > 0.0) {
        const double start = static_cast<double>(pageStart(lane.transport, lane.sampleRate, lane.pageBeats,
                                                           std::llround(static_cast<double>(o) * spc)));
        // The page start's scaled column is placed at x = 0. At 100 % with spc 500, a page
        // starting at sample 100000 is column 200, so o = 260 puts the playhead at x = 60.
        const std::int64_t x = scaledO - std::llround(speed * (start / spc) / 100.0);
        playheadX = static_cast<int>(std::clamp<std::int64_t>(x, 0, width - 1));
    }
    // first is the scaled column at display x = 0, so scaledO lands on playheadX.
    const std::int64_t first = scaledO - playheadX; // in scaled columns

    // While frozen, what was stored after the freeze point stays dark.
    const std::int64_t darkFrom = o + 1;
    // When unfrozen, darkTo equals o, which is below darkFrom, so no column is darkened. When
    // frozen, stored columns past o, up to the newest stored position, are drawn black.
    const std::int64_t darkTo =
        frozen ? std::max<std::int64_t>(std::llround(static_cast<double>(t.newestPosition) / spc), o) : o;
    if (pixels == nullptr) {
        // The caller wants the store updated, not a picture.
    } else if (speed == 100 && !frozen) {
        // At 100 % and unfrozen, scaled columns equal timeline columns, so the store composes them
        // directly.
        t.current.compose(first, width, pixels);
    } else {
        mapColumns(first, speed, width, height, pixels, [&](std::int64_t k) {
            if (k >= darkFrom && k <= darkTo) return ColumnRef{};
            // A store column is 4-byte pixels stacked one under another, hence a row stride of 4;
            // mapColumns draws a null column black.
            return ColumnRef{t.current.columnData(k), 4};
        });
    }

    if (lock != nullptr) {
        lock->active = true;
        lock->width = width;
        lock->playheadX = playheadX;
        lock->playheadColumn = o;
        lock->position = position != nullptr ? *position : t.newestPosition;
        lock->samplesPerColumn = spc;
        // The grid is placed at the playhead's timeline sample, which is o columns of spc samples
        // each.
        placeBeatGrid(lane, *lock, spc * static_cast<double>(o), spc);
        // The grid is rescaled to the speed and corrected for rounding in scaled(). At 150 % with
        // o = 3, scaledO is 5 against an exact 4.5, so the beat shifts by 0.5 / pixelsPerBeat.
        if (lock->grid && speed != 100) {
            lock->pixelsPerBeat *= speed / 100.0;
            lock->beatAtPlayhead +=
                (static_cast<double>(scaledO) - static_cast<double>(o) * speed / 100.0) / lock->pixelsPerBeat;
        }
    }
    return 0;
}

} // namespace kelvane
