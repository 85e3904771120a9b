#pragma once
// Frames, rows and columns of the engine's time grid: a record is
// floor(rate * 117 / 1000) frames of 28 rows, a column `zoom` rows.
#include <algorithm>
#include <cstdint>

#include "engine/time_units.h"

namespace kelvane::render {

using kv::kRowsPerRecord;
constexpr std::uint32_t kMaxRenderWidth = 8192;   // columns per kv_render
constexpr std::uint64_t kMaxRenderPixels = 8388608;  // width x height per kv_render
constexpr double kHistorySeconds = 40.0;          // what the engine keeps
constexpr double kWindowSeconds = 30.0;           // one rendered window, well inside that

using kv::record_frames;

// Columns needed to show `frames` frames whole (the last one may be partly past the end).
constexpr std::uint64_t columns_for_frames(std::uint64_t frames, std::uint32_t rate, std::uint32_t zoom) {
    const unsigned __int128 per_column = static_cast<unsigned __int128>(record_frames(rate)) * zoom;
    const unsigned __int128 scaled = static_cast<unsigned __int128>(frames) * kRowsPerRecord;
    return static_cast<std::uint64_t>((scaled + per_column - 1) / per_column);
}

// The first frame position whose end column is `column`: a render with this
// position has `column` - 1 as its rightmost column.
constexpr std::uint64_t position_for_end_column(std::uint64_t column, std::uint32_t rate, std::uint32_t zoom) {
    const unsigned __int128 scaled = static_cast<unsigned __int128>(column) * zoom * record_frames(rate);
    return static_cast<std::uint64_t>((scaled + kRowsPerRecord - 1) / kRowsPerRecord);
}

// Frames of whole records that cover `columns` columns.
constexpr std::uint64_t frames_for_columns(std::uint64_t columns, std::uint32_t rate, std::uint32_t zoom) {
    const std::uint64_t rows = columns * zoom;
    return (rows + kRowsPerRecord - 1) / kRowsPerRecord * record_frames(rate);
}

// Columns per rendered window at this zoom and height.
constexpr std::uint32_t window_columns(std::uint32_t rate, std::uint32_t zoom, std::uint32_t height) {
    const double column_seconds =
        static_cast<double>(record_frames(rate)) * zoom / static_cast<double>(rate) / kRowsPerRecord;
    const auto columns = static_cast<std::uint64_t>(kWindowSeconds / column_seconds);
    const std::uint64_t widest = std::min<std::uint64_t>(kMaxRenderWidth, kMaxRenderPixels / height);
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(columns, 1, widest));
}

}  // namespace kelvane::render
