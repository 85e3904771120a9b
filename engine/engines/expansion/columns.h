#pragma once
// Which frames each output column of an expansion render covers.
#include <cmath>
#include <cstdint>
#include <optional>

namespace kv::expansion {

// Frames [begin, end) of one column, absolute indices.
struct FrameSpan {
    std::uint64_t begin;
    std::uint64_t end;
};

struct ColumnGrid {
    std::int64_t first_column;
    double frames_per_column;  // rows_per_column x spr / 28
    std::uint64_t total;       // frames pushed
    std::uint64_t oldest;      // first frame of the retained 40 s

    // The frames output column x shows, clipped to the retained history, or
    // nothing when the column lies before the window or beyond the newest frame.
    std::optional<FrameSpan> frames(std::uint32_t x) const {
        const std::int64_t column = first_column + static_cast<std::int64_t>(x);
        const double a = std::floor(static_cast<double>(column) * frames_per_column);
        const double b = std::floor(static_cast<double>(column + 1) * frames_per_column);
        if (!(a < static_cast<double>(total) && b > static_cast<double>(oldest))) return std::nullopt;
        const std::uint64_t begin = a > static_cast<double>(oldest) ? static_cast<std::uint64_t>(a) : oldest;
        const std::uint64_t end = b < static_cast<double>(total) ? static_cast<std::uint64_t>(b) : total;
        return FrameSpan{begin, end};
    }

    // Whether output column x lies wholly inside the retained, pushed frames
    // (frames() then clips nothing).
    bool whole(std::uint32_t x) const {
        const std::int64_t column = first_column + static_cast<std::int64_t>(x);
        const double a = std::floor(static_cast<double>(column) * frames_per_column);
        const double b = std::floor(static_cast<double>(column + 1) * frames_per_column);
        return a >= static_cast<double>(oldest) && b <= static_cast<double>(total);
    }

    // Frame position of the centre of output column x.
    double centre(std::uint32_t x) const {
        return (static_cast<double>(first_column + static_cast<std::int64_t>(x)) + 0.5) * frames_per_column;
    }
};

}  // namespace kv::expansion
