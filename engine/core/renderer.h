#pragma once
// Column renderer: 72 density counts and optional mean features become a
// column of pixels tinted by the features' colour.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/result.h"
#include "engine/core/density.h"
#include "engine/core/features.h"

namespace kv {

enum class ColorMode : std::uint8_t { features = 0, grey = 1 };  // other values: fixed pink

struct ColumnOptions {
    std::uint64_t group = 1;    // amplitude bins per output pixel; divides 72
    std::uint64_t height = 72;  // pixels of the column
    std::uint8_t color_mode = 0;
    bool monochrome = false;
};

struct Rgb {
    std::uint8_t red, green, blue;
    bool operator==(const Rgb&) const = default;
};

constexpr std::size_t kIntensityLevels = 512;

// Entry (t, v) of the shared intensity table: {normal, monochrome} byte.
struct IntensityEntry {
    std::uint8_t normal;
    std::uint8_t monochrome;
};
using IntensityTable = std::array<IntensityEntry, kIntensityLevels * 256>;

// Built once per process on first use, thread-safely.
const IntensityTable& table();

Rgb feature_color(const FeatureVector* features, std::uint8_t color_mode, bool monochrome);

// Pixels 0x00RRGGBB, top (bin 0, most negative) first.
Result<std::vector<std::uint32_t>> render_column(const DensityCounts& counts, const FeatureVector* features,
                                                 const ColumnOptions& options);
// As render_column, into a caller's buffer of at least options.height pixels.
Status render_column_into(const DensityCounts& counts, const FeatureVector* features, const ColumnOptions& options,
                          std::uint32_t* pixels);

}  // namespace kv
