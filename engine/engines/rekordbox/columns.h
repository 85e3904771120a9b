#pragma once
// Which output columns of a render have all their audio retained and
// analysed; the others are drawn opaque black.
#include <cstdint>

namespace kv::rekordbox {

struct ColumnWindow {
    double column_seconds;       // seconds per output column
    std::uint32_t rate;
    std::uint64_t oldest_frame;  // first retained frame
    std::uint64_t position;      // right edge of the view, in frames

    bool valid(std::int64_t c) const {
        const double first = static_cast<double>(c) * column_seconds * rate;
        return static_cast<double>(oldest_frame) <= first &&
               static_cast<double>(position) >= first + column_seconds * rate;
    }
};

}  // namespace kv::rekordbox
