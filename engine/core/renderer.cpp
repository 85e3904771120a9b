/*
 * Maps a column's density counts and optional features to 0x00RRGGBB pixels. feature_color reduces
 * the features to one tint, and each pixel's grouped counts select one of 512 levels. A lookup
 * table, built once and shared, maps each colour byte at that level to an output byte. It also
 * holds a separate, brightened byte for monochrome.
 */
#include "engine/core/renderer.h"

#include <cmath>
#include <memory>

namespace kv {
namespace {

std::unique_ptr<IntensityTable> build_table() {
    auto t = std::make_unique<IntensityTable>();
    for (std::size_t level = 0; level < kIntensityLevels; ++level) {
        // Level 128 gives gain 1, so byte v becomes 2v + 50, capped at 255; v = 0 gives 50, or 67
        // for monochrome. Level 0 gives 0 for every v, or 17 for monochrome.
        const double gain = std::pow(static_cast<double>(level) / 128.0, 0.22);
        for (std::size_t v = 0; v < 256; ++v) {
            double x = std::trunc(gain * (2.0 * static_cast<double>(v) + 50.0));
            if (x < 0) x = 0;
            const double normal = x > 255.0 ? 255.0 : x;
            const double mono = x + 17.0 > 255.0 ? 255.0 : x + 17.0;
            (*t)[level * 256 + v] = {static_cast<std::uint8_t>(normal), static_cast<std::uint8_t>(mono)};
        }
    }
    return t;
}

std::uint8_t component(float sum) {
    const float t = std::trunc(sum);
    // NaN and non-positive sums give 0.
    if (!(t > 0.0f)) return 0;
    return t >= 255.0f ? 255 : static_cast<std::uint8_t>(t);
}

}  // namespace

const IntensityTable& table() {
    // The table's 256K two-byte entries live on the heap behind this pointer until static
    // destruction.
    static const std::unique_ptr<IntensityTable> instance = build_table();  // thread-safe static init
    return *instance;
}

Rgb feature_color(const FeatureVector* features, std::uint8_t color_mode, bool monochrome) {
    if (color_mode == 1) return {51, 51, 51};
    if (color_mode != 0) return {255, 51, 102};
    if (features == nullptr || monochrome) return {0, 0, 0};

    std::array<float, kFeatureBands> c;
    for (std::size_t b = 0; b < kFeatureBands; ++b) {
        // Each band averages its left and right features, then c = min(trunc(200 g²), 255); g =
        // 0.5 gives c = 50. With every c at 50 the colour comes out as (76, 89, 128).
        const float g = ((*features)[b] + (*features)[b + kFeatureBands]) * 0.5f;
        const double gd = g;
        const double v = std::trunc(200.0 * (gd * gd));
        c[b] = static_cast<float>(v < 255.0 ? v : 255.0);
    }
    const float red = 256.0f * (0.003f * c[0] + 0.002f * c[1] + 0.001f * c[2]);
    const float green = 256.0f * (0.002f * c[2] + 0.003f * c[3] + 0.002f * c[4]);
    const float blue = 256.0f * (0.001f * c[4] + 0.002f * c[5] + 0.003f * c[6] + 0.004f * c[7]);
    return {component(red), component(green), component(blue)};
}

Status render_column_into(const DensityCounts& counts, const FeatureVector* features, const ColumnOptions& options,
                          std::uint32_t* pixels) {
    const std::uint64_t group = options.group;
    if (group < 1 || group > 72 || 72 % group != 0 || options.height < 1 || options.height > 16384) {
        return Failure{"Invalid renderer group size or height"};
    }
    if (features != nullptr) {
        for (float v : *features)
            if (!std::isfinite(v)) return Failure{"Renderer features must be finite"};
    }
    if (options.height * group > static_cast<std::uint64_t>(kDensityBins)) {
        return Failure{"Row geometry consumes more than 72 intensities"};
    }
    const Rgb colour = feature_color(features, options.color_mode, options.monochrome);
    const IntensityTable& intensity = table();
    for (std::uint64_t j = 0; j < options.height; ++j) {
        std::uint16_t sum = 0;
        // Pixel j sums counts j*group to j*group + group - 1; the height check above keeps these
        // indices within kDensityBins.
        for (std::uint64_t b = j * group; b < j * group + group; ++b) sum = static_cast<std::uint16_t>(sum + counts[b]);
        // The level is the integer mean count divided by 16, rounded up: group 2 with counts 40
        // and 50 gives mean 45 and level 3. Levels stop at 511, the table's last row.
        std::uint64_t t = (sum / group + 15) / 16;
        if (t > 511) t = 511;
        const IntensityEntry* row = &intensity[t * 256];
        // In colour mode 0 with monochrome, feature_color returns black, so those pixels show only
        // the level's base brightness.
        auto pick = [&](std::uint8_t v) { return options.monochrome ? row[v].monochrome : row[v].normal; };
        pixels[j] = (static_cast<std::uint32_t>(pick(colour.red)) << 16) |
                    (static_cast<std::uint32_t>(pick(colour.green)) << 8) | pick(colour.blue);
    }
    return Status::success();
}

Result<std::vector<std::uint32_t>> render_column(const DensityCounts& counts, const FeatureVector* features,
                                                 const ColumnOptions& options) {
    // An invalid height gives an empty buffer, but render_column_into fails on the height before
    // it writes any pixel.
    std::vector<std::uint32_t> pixels(options.height >= 1 && options.height <= 16384 ? options.height : 0);
    Status status = render_column_into(counts, features, options, pixels.data());
    if (!status) return Failure{status.error()};
    return pixels;
}

}  // namespace kv
