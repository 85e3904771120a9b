/*
 * Turns an engine and a column geometry into pixel renders: the samples one column spans, how many
 * columns show what the engine holds, and full or tail renders into reused RGBA buffers.
 */
#include "PluginProcessor/EngineColumns.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kelvane {

double samplesPerColumn(double sampleRate, int mode, int rowsPerColumn) noexcept {
    // The product of rows per column, the mode's record seconds and the rate; e.g. 2 × 0.01 ×
    // 44100 gives 882 samples a column.
    return rowsPerColumn *
           kv_mode_record_seconds(static_cast<std::uint32_t>(sampleRate), static_cast<std::uint32_t>(mode)) *
           sampleRate;
}

int filledColumns(const KvStats& stats, double spc) noexcept {
    // Held frames over samples per column, rounded up: 10000 frames at 441 gives 23, returned as
    // 87; a non-positive spc counts as nothing held and gives 64, and a sum below 1 gives 1.
    const double available =
        spc > 0.0 ? std::ceil(static_cast<double>(stats.total_frames - stats.oldest_frame) / spc) : 0.0;
    return available < -63.0 ? 1 : static_cast<int>(std::min(available + 64.0, 8192.0));
}

KvRenderRequest renderRequest(const ColumnFormat& f, int width, std::int64_t position) noexcept {
    return {static_cast<std::uint32_t>(f.mode), static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(f.height),
            static_cast<std::uint32_t>(f.rowsPerColumn), static_cast<double>(f.height), position};
}

int renderColumns(KvProcessor* engine, const ColumnFormat& format, int columns, std::int64_t position,
                  std::vector<std::uint8_t>& pixels, KvRenderInfo& info) {
    pixels.resize(static_cast<std::size_t>(columns) * static_cast<std::size_t>(format.height) * 4);
    const KvRenderRequest request = renderRequest(format, columns, position);
    return kv_render(engine, &request, pixels.data(), pixels.size(), &info);
}

int overlayNewestColumns(KvProcessor* engine, const ColumnFormat& format, std::vector<std::uint8_t>& pixels,
                         int columns) {
    std::vector<std::uint8_t> tail;
    KvRenderInfo info{};
    if (const int result = renderColumns(engine, format, kOverlapColumns, -1, tail, info); result != 0) return result;
    const int n = std::min(columns, kOverlapColumns);
    // Copies the tail's last n columns into the right end of every row: at 900 columns, tail
    // columns 0..65 land on 834..899; at 40, tail 26..65 land on 0..39.
    const std::size_t rowBytes = static_cast<std::size_t>(columns) * 4;
    for (int y = 0; y < format.height; ++y)
        std::memcpy(pixels.data() + static_cast<std::size_t>(y) * rowBytes + static_cast<std::size_t>(columns - n) * 4,
                    tail.data() + (static_cast<std::size_t>(y) * kOverlapColumns + (kOverlapColumns - n)) * 4,
                    static_cast<std::size_t>(n) * 4);
    return 0;
}

} // namespace kelvane
