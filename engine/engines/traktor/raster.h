#pragma once
// Turning raster cells into pixels for the four Traktor styles, and the
// weights with which bucket columns blend into one output column.
#include <array>
#include <cstdint>
#include <vector>

#include "engine/engines/traktor/dsp.h"

namespace kv::traktor::raster {

// Opacity curve: T[i] = (i / 255)^(2/7); i / 255 in single precision, the
// power in double, stored in single. Built once per process, read-only.
constexpr float kOpacityExponent = 2.0f / 7.0f;
using OpacityTable = std::array<float, 256>;
const OpacityTable& opacity_table();

constexpr std::uint32_t kStyleCount = 4;
constexpr std::uint32_t kSpectrumStyle = 3;  // colour straight from the band shares
constexpr float kRenderGain = 3.5f;
constexpr float kDimHighFactor = 0.225f;
constexpr float kShareFloor = 0.01f;

struct Colour {
    float red, green, blue;
};

// Band weights of the table styles 0 to 2.
struct StyleColours {
    Colour low, mid, high;
};
const StyleColours& style_colours(std::uint32_t style);

// Straight RGBA bytes.
using Pixel = std::array<std::uint8_t, 4>;

// One pixel from one cell; `style` 0 to 3, `background` components 0 to 1.
// Brightness follows the coverage, hue the balance of the band sums.
Pixel pixel(const dsp::Cell& cell, std::uint32_t style, Colour background, bool dim, float gain);

// A bucket and its share of one output column.
struct BucketWeight {
    std::uint64_t bucket;
    float weight;
};

// The buckets (of `bucket_width` units) that one output column starting at
// `column_start` and `column_width` units wide draws from, with their
// weights, in summation order. Units are frames x 28, so everything is whole.
void bucket_weights(unsigned __int128 column_start, std::uint64_t column_width, std::uint64_t bucket_width,
                    std::vector<BucketWeight>& out);

}  // namespace kv::traktor::raster
