#include "PluginProcessor/RenderCycles.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "PluginProcessor/LoopPage.h"
#include "PluginProcessor/RecordGrid.h"

namespace kelvane {
namespace {

constexpr int kMaxColumns = 8192;
constexpr std::uint8_t kGrey = 200; // bars without a colour

std::int64_t floorDiv(__int128 a, __int128 b) noexcept {
    __int128 q = a / b;
    if (a % b != 0 && (a < 0) != (b < 0)) --q;
    return static_cast<std::int64_t>(q);
}

// Image column c covers samples [floor(c x scale / q), floor((c + 1) x scale / q)).
struct CycleGrid {
    std::int64_t spr = 0;   // samples per record
    std::int64_t q = 1;     // speed x 28 x 2^level
    std::int64_t start(std::int64_t column) const noexcept { return floorDiv(__int128{column} * spr * 100, q); }
    std::int64_t columnOf(std::int64_t sample) const noexcept { return floorDiv(__int128{sample} * q, spr * 100); }
    double samplesPerColumn() const noexcept { return static_cast<double>(spr) * 100.0 / static_cast<double>(q); }
    // The one-row engine column a sample lies in.
    std::int64_t rowOf(std::int64_t sample) const noexcept { return floorDiv(__int128{sample} * kRowsPerRecord, spr); }
};

// Where the bars find their audio: the anchored segments, newest first
// (transport-locked), or the engine's stream from one history frame on (live).
struct AudioSource {
    const PcmHistory* history = nullptr;
    std::vector<CycleStretch>& stretches;

    // Lowest and highest sample over timeline samples [s0, s1); false when
    // none of them is in the history.
    bool extremes(std::int64_t s0, std::int64_t s1, float& low, float& high) const {
        bool found = false;
        for (std::int64_t s = s0; s < s1;) {
            // The newest stretch holding s; a newer one starting later cuts the piece short.
            const CycleStretch* holding = nullptr;
            std::int64_t pieceEnd = s1;
            for (const CycleStretch& st : stretches) {
                if (st.from <= s && s < st.to) {
                    holding = &st;
                    pieceEnd = std::min(pieceEnd, st.to);
                    break;
                }
                if (st.from > s) pieceEnd = std::min(pieceEnd, st.from);
            }
            if (holding != nullptr) {
                const auto frame = [&](std::int64_t p) {
                    return static_cast<std::uint64_t>(p - holding->from) + holding->firstFrame;
                };
                found = history->extremes(frame(s), frame(pieceEnd), low, high) || found;
            }
            s = pieceEnd;
        }
        return found;
    }
};

// A column of colours: its top pixel and the bytes from one row to the next.
struct ColourColumn {
    const std::uint8_t* top = nullptr;
    std::size_t rowStride = 0;
};

int halfRows(double value, int height) noexcept {
    const double scaled = std::clamp(value * height / 2.0, -1.0e7, 1.0e7);
    return static_cast<int>(std::lround(scaled));
}

// The bar colour of a colour column: its brightest pixel (the first of
// equals); grey when there is no column or it is black.
std::array<std::uint8_t, 3> barColour(ColourColumn colours, int height) noexcept {
    std::array<std::uint8_t, 3> bar{kGrey, kGrey, kGrey};
    if (colours.top == nullptr) return bar;
    int best = 0;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* p = colours.top + static_cast<std::size_t>(y) * colours.rowStride;
        const int sum = p[0] + p[1] + p[2];
        if (sum > best) best = sum, bar = {p[0], p[1], p[2]};
    }
    return bar;
}

// One bar from `low` to `high` in image column x: each row in the colour
// column's pixel of that row, or the bar colour where that is black.
void paintBar(std::uint8_t* pixels, int width, int height, int x, float low, float high, ColourColumn colours,
              const std::array<std::uint8_t, 3>& bar) {
    // Mirror images about the middle: a sample of 0 reaches the two rows
    // beside it, full scale the top or bottom row.
    const int middle = height / 2;
    const int top = std::clamp(middle - 1 - halfRows(high, height), 0, height - 1);
    const int bottom = std::clamp(middle - halfRows(low, height), 0, height - 1);

    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    for (int y = std::min(top, bottom); y <= std::max(top, bottom); ++y) {
        std::uint8_t* out = pixels + static_cast<std::size_t>(y) * rowBytes + static_cast<std::size_t>(x) * 4;
        const std::uint8_t* own =
            colours.top != nullptr ? colours.top + static_cast<std::size_t>(y) * colours.rowStride : nullptr;
        if (own != nullptr && (own[0] | own[1] | own[2]) != 0)
            std::memcpy(out, own, 3);
        else
            std::memcpy(out, bar.data(), 3);
        out[3] = 255;
    }
}

} // namespace

int renderCycles(LaneRender& lane, const ViewParams& params, std::uint8_t* pixels, LockView* lock,
                 const std::int64_t* position) {
    CycleBuffers own;
    CycleBuffers& buffers = lane.cycles != nullptr ? *lane.cycles : own;
    const int width = params.width, height = params.laneHeight;
    const int level = std::clamp(params.deepZoom, 1, 4);
    const int speed = std::clamp(params.speedPct, 50, 200);
    const CycleGrid grid{static_cast<std::int64_t>(recordFrames(lane.sampleRate)),
                         static_cast<std::int64_t>(speed) * kRowsPerRecord << level};
    fillBlack(pixels, width, height);
    if (grid.spr == 0) return 0;

    buffers.stretches.clear();
    AudioSource audio{lane.history, buffers.stretches};
    std::int64_t firstColumn = 0; // image column 0 on the cycle grid
    // Colours: a one-row store of the timeline, or a one-row render whose
    // column 0 is engine column colourFirst.
    TimelineStore* store = nullptr;
    bool rendered = false;
    std::int64_t colourFirst = 0;
    int colourColumns = 0;

    bool locked = lane.transportLocked;
    if (locked) {
        // Keeps the lane's one-row store up to date; only its columns are used.
        const int result = renderLane(lane, params.mode, 1, 100, width, height, nullptr, nullptr, position);
        if (result < 0) return result;
        locked = result == 0;
    }

    if (locked) {
        AnalysisTimeline& t = *lane.timeline;
        store = &t.current;
        const std::int64_t x = position != nullptr ? *position : t.newestPosition;
        const std::int64_t j = grid.columnOf(x);
        int playheadX = width / 2;
        if (lane.pageBeats > 0.0) {
            const std::int64_t start = pageStart(lane.transport, lane.sampleRate, lane.pageBeats, x);
            playheadX = static_cast<int>(std::clamp<std::int64_t>(j - grid.columnOf(start), 0, width - 1));
        }
        firstColumn = j - playheadX;

        const auto& segments = lane.history->segments();
        const std::uint64_t limit = lane.frozenEnd >= 0 ? static_cast<std::uint64_t>(lane.frozenEnd) : PcmHistory::kOpen;
        for (std::size_t i = segments.size(); i-- > 0;) {
            const PcmHistory::Segment& s = segments[i];
            if (!s.anchored || s.firstFrame >= limit) continue;
            const std::uint64_t end = std::min(lane.history->segmentEnd(i), limit);
            audio.stretches.push_back({s.position, s.position + static_cast<std::int64_t>(end - s.firstFrame), s.firstFrame});
        }

        if (lock != nullptr) {
            lock->active = true;
            lock->width = width;
            lock->playheadX = playheadX;
            lock->playheadColumn = j;
            lock->position = x;
            lock->samplesPerColumn = grid.samplesPerColumn();
            placeBeatGrid(lane, *lock, static_cast<double>(grid.start(j)), grid.samplesPerColumn());
        }
    } else {
        // The newest audio at the right edge: the end of a frozen range, or
        // what the engine has analysed.
        std::int64_t newest = 0;
        std::uint64_t streamStart = 0; // history frame of engine frame 0
        if (lane.frozenRange) {
            newest = static_cast<std::int64_t>(lane.frozenRange->length);
            streamStart = lane.frozenRange->segmentFirstFrame;
        } else {
            KvStats stats{};
            if (kv_stats(lane.engine, &stats) == 0) {
                const auto behind = static_cast<std::int64_t>(stats.total_frames) - grid.spr;
                newest = std::max<std::int64_t>(0, std::min(static_cast<std::int64_t>(stats.analysed_frames), behind));
            }
            streamStart = engineOriginFrame(lane);
            noteAnchor(lane, static_cast<std::uint64_t>(newest));
        }
        firstColumn = grid.columnOf(newest) - width;
        // Nothing before the stream's first frame belongs to it.
        audio.stretches.push_back({0, std::numeric_limits<std::int64_t>::max() / 4, streamStart});

        const double span = static_cast<double>(grid.start(firstColumn + width) - grid.start(firstColumn));
        colourColumns = static_cast<int>(
            std::clamp(std::ceil(span / (static_cast<double>(grid.spr) / kRowsPerRecord)) + 3.0, 2.0, double{kMaxColumns}));
        // The colours end a record after the newest audio (the engine stops at
        // what it has analysed): a render ending at it would lack the row
        // that audio begins, and the newest bars would be grey.
        const ColumnFormat format{params.mode, 1, height};
        if (lane.frozenRange) {
            const HistoryRequest r = historyRequest(lane, format, &buffers.colours);
            colourFirst = renderFromHistory(r, lane.frozenRange->segmentFirstFrame,
                                            lane.frozenRange->length + static_cast<std::uint64_t>(grid.spr), colourColumns);
            rendered = colourFirst != kNoHistoryColumn;
        } else {
            KvRenderInfo info{};
            rendered = renderColumns(lane.engine, format, colourColumns, newest + grid.spr, buffers.colours, info) == 0;
            colourFirst = info.first_column;
        }
    }

    auto& ranges = buffers.ranges;
    ranges.resize(static_cast<std::size_t>(width));
    for (int i = 0; i < width; ++i) ranges[static_cast<std::size_t>(i)] = {grid.start(firstColumn + i), grid.start(firstColumn + i + 1)};

    ColourColumn colours;
    std::array<std::uint8_t, 3> bar{};
    std::int64_t lastRow = 0;
    bool haveRow = false;
    for (int i = 0; i < width; ++i) {
        const auto [s0, s1] = ranges[static_cast<std::size_t>(i)];
        if (s0 >= s1) continue;
        float low = 1.0e9f, high = -1.0e9f;
        if (!audio.extremes(s0, s1, low, high) || low > high) continue;

        // Neighbouring columns mostly share their colour column.
        const std::int64_t row = grid.rowOf(s0);
        if (!haveRow || row != lastRow) {
            colours = {};
            if (store != nullptr) {
                colours = {store->columnData(row), 4};
            } else if (rendered && row >= colourFirst && row < colourFirst + colourColumns) {
                colours = {buffers.colours.data() + static_cast<std::size_t>(row - colourFirst) * 4,
                           static_cast<std::size_t>(colourColumns) * 4};
            }
            bar = barColour(colours, height);
            lastRow = row;
            haveRow = true;
        }
        paintBar(pixels, width, height, i, low, high, colours, bar);
    }
    return 0;
}

} // namespace kelvane
