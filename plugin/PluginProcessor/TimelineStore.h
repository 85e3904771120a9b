#pragma once
// A cache of rendered columns for one geometry (mode, rows per column,
// height), keyed by absolute timeline column and kept in chunks of 256
// columns, column after column (the rows of one column contiguous, top row
// first, 4 bytes RGBA each). Bounded by a byte budget; the least recently
// used chunk goes first. Render thread only.
#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace kelvane {

class TimelineStore {
public:
    static constexpr int kChunkColumns = 256;
    static constexpr std::uint64_t kDefaultBudget = 50331648; // 48 MiB

    struct Chunk {
        std::vector<std::uint8_t> pixels; // kChunkColumns x height x 4
        std::array<bool, kChunkColumns> valid{};
        std::uint64_t lastUse = 0;
    };

    // Chunk number and place in it; floor division, also for negative columns.
    static std::int64_t chunkOf(std::int64_t column) noexcept { return column >> 8; }
    static int indexOf(std::int64_t column) noexcept { return static_cast<int>(column & (kChunkColumns - 1)); }

    bool hasGeometry(int m, int rows, int h) const noexcept { return mode == m && rowsPerColumn == rows && height == h; }

    // Drops every chunk and takes the geometry (mode -1: none).
    void reset(int m = -1, int rows = -1, int h = 0);

    // The chunk holding `column`, created (zeroed, no column valid) when
    // missing; evicts least recently used chunks to stay within the budget.
    Chunk& touch(std::int64_t column);

    // Stores one column and marks it valid: `height` pixels from `top`, each
    // `rowStride` bytes after the one above (4 for a contiguous column).
    void store(std::int64_t column, const std::uint8_t* top, std::size_t rowStride = 4);

    // The column's pixels, or null when it is not stored.
    const std::uint8_t* columnData(std::int64_t column);

    // Image columns first .. first + width - 1 into `pixels` (row-major,
    // width x height x 4); missing columns opaque black.
    void compose(std::int64_t firstColumn, int width, std::uint8_t* pixels);

    std::size_t chunkCount() const noexcept { return chunks.size(); }
    std::uint64_t chunkBytes() const noexcept { return static_cast<std::uint64_t>(height) * kChunkColumns * 4; }

    std::unordered_map<std::int64_t, Chunk> chunks;
    std::uint64_t bytesUsed = 0;
    std::uint64_t byteBudget = kDefaultBudget;
    std::uint64_t useClock = 0;
    int mode = -1, rowsPerColumn = -1;
    int height = 0;
    // Engine state at the last update, restored when this geometry is selected again.
    std::uint64_t savedEngineTotal = 0, savedResetCount = 0;
    std::int64_t savedEngineColumn = 0;
};

// Fills width x height pixels with opaque black.
void fillBlack(std::uint8_t* pixels, int width, int height) noexcept;

} // namespace kelvane
