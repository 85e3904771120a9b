#pragma once
// Gains used by brightness matching: per engine mode, a curve that lifts dark
// and middle tones and leaves full brightness unchanged.
#include <array>
#include <cstdint>

namespace kelvane {

inline constexpr int kBrightnessModeCount = 13;

// Curve constant a per engine mode 0..12.
inline constexpr std::array<double, kBrightnessModeCount> kBrightnessCurve{
    0.8,       0.354891, 0.488054,   0.370114,  0.315833,  0.543166, 0.350632,
    0.00767155, 0.0399361, 0.181441, 0.0160927, 0.110835, 0.506809};

using BrightnessScaleTable = std::array<std::array<float, 256>, kBrightnessModeCount>;

// scale[mode][m] = (1 + a) / (1 + a * m / 255) for m >= 1, 0 for m = 0, where m
// is the largest of a pixel's red, green and blue values. Entry 255 is exactly 1.
constexpr BrightnessScaleTable makeBrightnessScaleTable() {
    BrightnessScaleTable table{};
    for (int mode = 0; mode < kBrightnessModeCount; ++mode) {
        const double a = kBrightnessCurve[static_cast<std::size_t>(mode)];
        table[static_cast<std::size_t>(mode)][0] = 0.0f;
        for (int m = 1; m < 256; ++m) {
            const double t = m / 255.0;
            table[static_cast<std::size_t>(mode)][static_cast<std::size_t>(m)] =
                static_cast<float>((1.0 + a) / (1.0 + a * t));
        }
    }
    return table;
}

inline constexpr BrightnessScaleTable kBrightnessScale = makeBrightnessScaleTable();

// Gain for an engine mode (clamped to 0..12) and largest colour value m (0..255).
constexpr float brightnessScale(int mode, int m) noexcept {
    mode = mode < 0 ? 0 : (mode >= kBrightnessModeCount ? kBrightnessModeCount - 1 : mode);
    m = m < 0 ? 0 : (m > 255 ? 255 : m);
    return kBrightnessScale[static_cast<std::size_t>(mode)][static_cast<std::size_t>(m)];
}

// c * gain, rounded to nearest (halves away from zero) and clamped to 0..255.
std::uint8_t scaleChannel(int c, float gain) noexcept;

// [mode][m][c] = scaleChannel(c, scale[mode][m]); 13 x 256 x 256 bytes.
using BrightnessChannelTable = std::array<std::array<std::array<std::uint8_t, 256>, 256>, kBrightnessModeCount>;

static_assert(sizeof(BrightnessChannelTable) == kBrightnessModeCount * 256 * 256, "rows are contiguous");

// Built once on first use, thread-safely; read-only afterwards. Any thread.
const BrightnessChannelTable& brightnessChannels();

} // namespace kelvane
