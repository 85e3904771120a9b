#pragma once
// The engine's units of time, shared by every family.
#include <cstddef>
#include <cstdint>

namespace kv {

constexpr std::uint64_t kRowsPerRecord = 28;
constexpr std::uint64_t kRecordMillis = 117;
constexpr std::uint64_t kHistorySeconds = 40;  // retained history

constexpr std::uint64_t kMaxRowsPerColumn = 16;  // the widest zoom
// Rows a column reads: its own and one past them, at the widest zoom.
constexpr std::size_t kColumnReadRows = 2 * kMaxRowsPerColumn;

// Frames per record (spr): floor(rate * 117 / 1000).
constexpr std::uint64_t record_frames(std::uint32_t rate) { return std::uint64_t{rate} * kRecordMillis / 1000; }

}  // namespace kv
