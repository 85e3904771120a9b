/*
 * Derives the live view that kv::Modern::render takes from the sample count: records of rate * 117
 * / 1000 samples make 28 rows each, the view ends one record behind the newest sample, and the
 * window keeps the last 40 seconds of rows.
 */
#pragma once
// The live view that the processor gives mode 2, worked out for tests that
// drive kv::Modern directly.
#include <algorithm>
#include <cstdint>

namespace kvtest {

struct LiveWindow {
    std::int64_t first_column;
    std::uint64_t rows_produced;
    double window_start_row;
    double row_seconds;
};

inline LiveWindow live_window(std::uint32_t rate, std::uint64_t total, std::uint32_t rows_per_column,
                              std::uint32_t width) {
    const std::uint64_t spr = std::uint64_t{rate} * 117 / 1000;
    const std::uint64_t records = total / spr;
    std::uint64_t position = total >= spr ? total - spr : 0;
    position = std::min(position, records * spr);
    // At 44100 Hz, 100000 samples give 5159-sample records, position 94841 and end column 514 at
    // one row per column.
    const std::uint64_t end_column = position * 28 / (spr * rows_per_column);
    const std::uint64_t history = std::uint64_t{rate} * 40;
    const std::uint64_t oldest = total > history ? total - history : 0;
    return {static_cast<std::int64_t>(end_column) - static_cast<std::int64_t>(width), records * 28,
            static_cast<double>(oldest) * 28.0 / static_cast<double>(spr),
            static_cast<double>(spr) / rate / 28.0};
}

}  // namespace kvtest
