#pragma once
// Engine renders as the lane renderers take them: columns of one geometry
// into a reused buffer, how many samples one column covers, and how many
// columns the engine's window fills. Render thread.
#include <cstdint>
#include <vector>

#include "engine/kv.h"

namespace kelvane {

// Mode, rows per column and height of a column render.
struct ColumnFormat {
    int mode = 0;
    int rowsPerColumn = 1;
    int height = 63;
};

// Samples one column covers in `mode` at `rowsPerColumn`; 0 when the mode is
// not available at the rate.
double samplesPerColumn(double sampleRate, int mode, int rowsPerColumn) noexcept;

// Columns that show everything the engine holds, plus 64 (at most 8192).
int filledColumns(const KvStats& stats, double samplesPerColumn) noexcept;

KvRenderRequest renderRequest(const ColumnFormat& format, int width, std::int64_t position) noexcept;

// `columns` columns ending at `position` (-1 newest) into `pixels`
// (row-major, resized): 0 or an engine error.
int renderColumns(KvProcessor* engine, const ColumnFormat& format, int columns, std::int64_t position,
                  std::vector<std::uint8_t>& pixels, KvRenderInfo& info);

// Renders the newest 66 columns once more as a render of that width and
// copies them over the last columns of `pixels` (`columns` wide), so that
// later incremental updates continue them seamlessly: 0 or an engine error.
int overlayNewestColumns(KvProcessor* engine, const ColumnFormat& format, std::vector<std::uint8_t>& pixels,
                         int columns);

inline constexpr int kOverlapColumns = 66; // newest columns drawn again by every incremental update

} // namespace kelvane
