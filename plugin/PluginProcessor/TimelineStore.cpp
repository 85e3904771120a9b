/*
 * Keeps rendered columns in chunks sized from the stored height, so reset must set the geometry
 * before any column is stored. store copies one column into the chunk that touch finds or creates,
 * and touch evicts least recently used chunks to stay within the budget. columnData finds a stored
 * column and refreshes its chunk's use. compose builds a row-major image from consecutive columns
 * through columnData and leaves missing ones black.
 */
#include "PluginProcessor/TimelineStore.h"

#include <algorithm>
#include <cstring>

namespace kelvane {

void fillBlack(std::uint8_t* pixels, int width, int height) noexcept {
    // Writes count * 4 bytes, so the buffer must hold width * height pixels.
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    for (std::size_t i = 0; i < count; ++i) {
        pixels[i * 4 + 0] = 0;
        pixels[i * 4 + 1] = 0;
        pixels[i * 4 + 2] = 0;
        pixels[i * 4 + 3] = 255;
    }
}

void TimelineStore::reset(int m, int rows, int h) {
    chunks.clear();
    bytesUsed = 0;
    mode = m;
    rowsPerColumn = rows;
    height = h;
    savedEngineTotal = savedResetCount = 0;
    savedEngineColumn = 0;
}

TimelineStore::Chunk& TimelineStore::touch(std::int64_t column) {
    // Floor division: column -1 is chunk -1, index 255.
    const std::int64_t number = chunkOf(column);
    if (const auto found = chunks.find(number); found != chunks.end()) {
        found->second.lastUse = ++useClock;
        return found->second;
    }
    const std::uint64_t bytes = chunkBytes();
    // Stops once the map is empty, so a chunk bigger than the whole budget is still created. With
    // height 180 a chunk is 180 * 256 * 4 = 184320 bytes.
    while (!chunks.empty() && bytesUsed + bytes > byteBudget) {
        // A linear scan of every chunk for each eviction.
        const auto oldest = std::min_element(chunks.begin(), chunks.end(), [](const auto& a, const auto& b) {
            return a.second.lastUse < b.second.lastUse;
        });
        bytesUsed -= oldest->second.pixels.size();
        chunks.erase(oldest);
    }
    // A new map entry starts with every valid flag false.
    Chunk& chunk = chunks[number];
    chunk.pixels.assign(static_cast<std::size_t>(bytes), 0);
    chunk.lastUse = ++useClock;
    bytesUsed += bytes;
    return chunk;
}

void TimelineStore::store(std::int64_t column, const std::uint8_t* top, std::size_t rowStride) {
    Chunk& chunk = touch(column);
    const int index = indexOf(column);
    std::uint8_t* out = chunk.pixels.data() + static_cast<std::size_t>(index) * static_cast<std::size_t>(height) * 4;
    // Destination pixels sit 4 bytes apart within the column, while source pixels sit rowStride
    // bytes apart.
    for (int y = 0; y < height; ++y) std::memcpy(out + y * 4, top + static_cast<std::size_t>(y) * rowStride, 4);
    chunk.valid[static_cast<std::size_t>(index)] = true;
}

const std::uint8_t* TimelineStore::columnData(std::int64_t column) {
    const auto found = chunks.find(chunkOf(column));
    if (found == chunks.end()) return nullptr;
    Chunk& chunk = found->second;
    const int index = indexOf(column);
    // A chunk can exist while this column of it was never stored.
    if (!chunk.valid[static_cast<std::size_t>(index)]) return nullptr;
    chunk.lastUse = ++useClock;
    return chunk.pixels.data() + static_cast<std::size_t>(index) * static_cast<std::size_t>(height) * 4;
}

void TimelineStore::compose(std::int64_t firstColumn, int width, std::uint8_t* pixels) {
    fillBlack(pixels, width, height);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    for (int x = 0; x < width; ++x) {
        const std::uint8_t* column = columnData(firstColumn + x);
        if (column == nullptr) continue;
        std::uint8_t* out = pixels + static_cast<std::size_t>(x) * 4;
        // Transposes the column-contiguous storage: pixel (x, y) lands at y * rowBytes + x * 4.
        for (int y = 0; y < height; ++y) std::memcpy(out + static_cast<std::size_t>(y) * rowBytes, column + y * 4, 4);
    }
}

} // namespace kelvane
