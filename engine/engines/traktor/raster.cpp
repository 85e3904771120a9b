/*
 * Turns one analysed cell into an RGBA pixel, and splits one output column among the bucket
 * columns it overlaps. pixel gets an opacity by running the cell's coverage through an opacity
 * curve table. That table is built on first use and only read after that. pixel then takes a hue
 * from the low, mid and high band values, either directly (spectrum style) or by mixing the
 * style's table colours, and blends each channel over the background. bucket_weights is
 * independent of the pixel path.
 */
#include "engine/engines/traktor/raster.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kv::traktor::raster {
namespace {

// Entry 0 is 0 and entry 255 is 1, since 0 and 1 are fixed points of any positive power.
OpacityTable build_opacity_table() {
    OpacityTable t;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const float level = static_cast<float>(i) / 255.0f;
        t[i] = static_cast<float>(std::pow(static_cast<double>(level), static_cast<double>(kOpacityExponent)));
    }
    return t;
}

// Nearest integer, ties to even, saturating to 32 bits; NaN gives 0.
std::int32_t nearest_saturating(float x) {
    if (std::isnan(x)) return 0;
    const float r = std::rint(x);
    // 2^31 is exact in float while the int32 maximum is not, so the bound is tested as 2^31.
    if (r >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
    if (r < -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(r);
}

std::uint8_t channel_byte(float colour, float background, float opacity) {
    // Example: colour 1, background 0, opacity 0.5 gives 127.5, which rint rounds to 128.
    const float v = std::rint((colour * opacity + background * (1.0f - opacity)) * 255.0f);
    if (!(v > 0.0f)) return 0;  // also NaN
    return v >= 255.0f ? 255 : static_cast<std::uint8_t>(v);
}

constexpr std::array<StyleColours, 3> kStyles{{
    {{0.29f, 0.22f, 0.79f}, {0.06f, 1.0f, 0.97f}, {0.27f, 0.47f, 0.66f}},  // Ultraviolet
    {{1.0f, 0.41f, 0.13f}, {1.0f, 0.62f, 0.0f}, {0.78f, 0.66f, 0.52f}},    // Infrared
    {{0.49f, 0.49f, 0.49f}, {0.71f, 0.71f, 0.71f}, {0.55f, 0.55f, 0.55f}}, // X-Ray
}};

}  // namespace

const OpacityTable& opacity_table() {
    static const OpacityTable table = build_opacity_table();  // thread-safe static init
    return table;
}

// Any style above 2 reads the last entry.
const StyleColours& style_colours(std::uint32_t style) { return kStyles[std::min<std::uint32_t>(style, 2)]; }

Pixel pixel(const dsp::Cell& cell, std::uint32_t style, Colour background, bool dim, float gain) {
    const OpacityTable& table = opacity_table();
    const float f = gain * cell.coverage * 255.0f;
    // l is f rounded down, so the table is sampled between l and l + 1. For example, f = 100.3
    // gives l = rint(99.8) = 100 and frac 0.3, so b = 0.7 T[100] + 0.3 T[101].
    const std::int32_t l = nearest_saturating(f - 0.5f);
    float b;
    if (l < 0) {
        b = 0.0f;
    } else if (l > 254) {
        b = 1.0f;
    } else {
        const float frac = f - static_cast<float>(l);
        b = (1.0f - frac) * table[static_cast<std::size_t>(l)] + frac * table[static_cast<std::size_t>(l) + 1];
    }
    const float u = std::clamp(b, 0.0f, 1.0f);

    // kShareFloor keeps the divisor positive for a silent cell. The bands become shares of their
    // sum, scaled by gain.
    const float m = gain / (kShareFloor + cell.low + cell.mid + cell.high);
    const float low = cell.low * m;
    const float mid = cell.mid * m;
    const float high = cell.high * m * (dim && style != kSpectrumStyle ? kDimHighFactor : 1.0f);

    Colour c;
    if (style == kSpectrumStyle) {
        c = {low, mid, high};
    } else {
        const StyleColours& s = style_colours(style);
        // Table styles mix low and mid by their share of each other, then add high squared on top.
        const float sum = kShareFloor + low + mid;
        const float a = low / sum;
        const float d = mid / sum;
        const float h2 = high * high;
        c = {a * s.low.red + d * s.mid.red + h2 * s.high.red, a * s.low.green + d * s.mid.green + h2 * s.high.green,
             a * s.low.blue + d * s.mid.blue + h2 * s.high.blue};
    }
    return {channel_byte(c.red, background.red, u), channel_byte(c.green, background.green, u),
            channel_byte(c.blue, background.blue, u), 255};
}

void bucket_weights(unsigned __int128 column_start, std::uint64_t column_width, std::uint64_t bucket_width,
                    std::vector<BucketWeight>& out) {
    out.clear();
    const unsigned __int128 k = bucket_width;
    const std::uint64_t first = static_cast<std::uint64_t>(column_start / k);
    const float f0 = static_cast<float>(static_cast<std::uint64_t>(column_start - k * first)) /
                     static_cast<float>(bucket_width);
    if (column_width > bucket_width) {
        // The column spans several buckets: each weighs by the part it covers.
        const unsigned __int128 end = column_start + column_width;
        const std::uint64_t last = static_cast<std::uint64_t>(end / k);
        const float f1 =
            static_cast<float>(static_cast<std::uint64_t>(end - k * last)) / static_cast<float>(bucket_width);
        const float kf = static_cast<float>(bucket_width);
        const float wf = static_cast<float>(column_width);
        // Worked case: k = 10, start 15, width 30 gives first 1, f0 0.5, last 4, f1 0.5. Buckets 1
        // and 4 weigh 1/6 each, buckets 2 and 3 weigh 1/3 each, and the weights sum to 1.
        out.push_back({first, (1.0f - f0) * kf / wf});
        if (f1 > 0.0f) out.push_back({last, f1 * kf / wf});
        for (std::uint64_t j = first + 1; j < last; ++j) out.push_back({j, kf / wf});
    } else {
        // Linear interpolation between two neighbouring bucket columns.
        out.push_back({first, 1.0f - f0});
        // A column starting exactly on a bucket boundary takes that one bucket at weight 1.
        if (f0 > 0.0f) out.push_back({first + 1, f0});
    }
}

}  // namespace kv::traktor::raster
