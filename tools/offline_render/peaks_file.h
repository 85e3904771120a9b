#pragma once
// Peaks data for web players and scripts: per picture column, each
// channel's lowest and highest sample and each mode's colour, as JSON or
// as a compact little-endian binary (both laid out in the README).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/offline_render/column_strip.h"
#include "tools/offline_render/peak_columns.h"

namespace kelvane::render {

using Rgb = std::array<std::uint8_t, 3>;

// The colour a column shows: the mean of its pixels weighted by alpha
// times brightness (the largest of red, green and blue), so the bright
// core of the waveform outweighs its dim edges; none for an unlit column.
std::optional<Rgb> column_colour(const ColumnStrip& picture, std::uint64_t x);

struct ModeColours {
    std::uint32_t mode = 0;
    std::vector<std::optional<Rgb>> colours;  // one per column
};

struct PeaksData {
    std::string input;  // the input's file name
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
    std::uint64_t frames = 0;
    std::uint32_t zoom = 1;
    std::uint64_t engine_columns = 0;
    std::uint32_t columns = 0;
    std::vector<PeakRange> ranges;  // columns x channels, column-major
    std::vector<ModeColours> modes;
};

std::string peaks_json(const PeaksData& data);
std::vector<std::uint8_t> peaks_binary(const PeaksData& data);

// A sample as a signed 16-bit value: round(v x 32767), v clamped to [-1, 1].
std::int16_t peak_value_16(float v);

}  // namespace kelvane::render
