#pragma once
// Frames, rows and columns of the engine's time grid (a record is
// floor(rate * 117 / 1000) frames of 28 rows, a column `zoom` rows), and
// the windows in which a track is rendered.
#include <algorithm>
#include <cstdint>

#include "engine/render_limits.h"
#include "engine/time_units.h"

namespace kelvane::render {

using kv::kRowsPerRecord;
using kv::kMaxRenderPixels;
using kv::kMaxRenderWidth;
constexpr double kWindowSeconds = 30.0;              // one window, well inside the engine's 40 s
// Every window is drawn by a render that reaches this many columns further
// right, which are dropped: no kept column is ever an engine render's last.
constexpr std::uint32_t kOverlapColumns = 4;
// Records analysed past a render's right edge before it is drawn, so that
// no family sees the edge of its data there. The end of a track is padded
// with as much silence.
constexpr std::uint64_t kReadyMarginRecords = 8;

using kv::record_frames;

// Columns needed to show `frames` frames whole (the last one may be partly past the end).
constexpr std::uint64_t columns_for_frames(std::uint64_t frames, std::uint32_t rate, std::uint32_t zoom) {
    const unsigned __int128 per_column = static_cast<unsigned __int128>(record_frames(rate)) * zoom;
    const unsigned __int128 scaled = static_cast<unsigned __int128>(frames) * kRowsPerRecord;
    return static_cast<std::uint64_t>((scaled + per_column - 1) / per_column);
}

// The column that frame `frame` falls in.
constexpr std::uint64_t column_of_frame(std::uint64_t frame, std::uint32_t rate, std::uint32_t zoom) {
    const unsigned __int128 per_column = static_cast<unsigned __int128>(record_frames(rate)) * zoom;
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(frame) * kRowsPerRecord / per_column);
}

// The first frame position whose end column is `column`: a render with this
// position has `column` - 1 as its rightmost column. It is also the first
// frame of column `column`.
constexpr std::uint64_t position_for_end_column(std::uint64_t column, std::uint32_t rate, std::uint32_t zoom) {
    const unsigned __int128 scaled = static_cast<unsigned __int128>(column) * zoom * record_frames(rate);
    return static_cast<std::uint64_t>((scaled + kRowsPerRecord - 1) / kRowsPerRecord);
}

// The frames in the engine when a window whose kept columns end at `end`
// is drawn: whole records reaching its overlap and the margin past it.
// A track of `end` columns is padded with silence to this length.
constexpr std::uint64_t ready_frames(std::uint64_t end, std::uint32_t rate, std::uint32_t zoom) {
    const std::uint64_t rows = (end + kOverlapColumns) * zoom + kReadyMarginRecords * kRowsPerRecord;
    return (rows + kRowsPerRecord - 1) / kRowsPerRecord * record_frames(rate);
}

// Kept columns per window at this zoom and height: 30 s, or fewer where a
// render of the window and its overlap would pass the engine's limits.
constexpr std::uint32_t window_columns(std::uint32_t rate, std::uint32_t zoom, std::uint32_t height) {
    const double column_seconds =
        static_cast<double>(record_frames(rate)) * zoom / static_cast<double>(rate) / kRowsPerRecord;
    const auto columns = static_cast<std::uint64_t>(kWindowSeconds / column_seconds);
    const std::uint64_t widest = std::min<std::uint64_t>(kMaxRenderWidth, kMaxRenderPixels / height) - kOverlapColumns;
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(columns, 1, widest));
}

}  // namespace kelvane::render
