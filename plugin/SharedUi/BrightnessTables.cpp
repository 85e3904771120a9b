#include "SharedUi/BrightnessTables.h"

#include <cmath>
#include <memory>

namespace kelvane {

std::uint8_t scaleChannel(int c, float gain) noexcept {
    // The product of an 8-bit value and a float is exact in double, so the
    // rounding below sees the true value.
    const double v = std::round(static_cast<double>(c) * static_cast<double>(gain));
    if (!(v > 0.0)) return 0;
    if (v >= 255.0) return 255;
    return static_cast<std::uint8_t>(v);
}

const BrightnessChannelTable& brightnessChannels() {
    static const std::unique_ptr<const BrightnessChannelTable> table = [] {
        auto built = std::make_unique<BrightnessChannelTable>();
        for (int mode = 0; mode < kBrightnessModeCount; ++mode)
            for (int m = 0; m < 256; ++m) {
                const float gain = brightnessScale(mode, m);
                auto& row = (*built)[static_cast<std::size_t>(mode)][static_cast<std::size_t>(m)];
                for (int c = 0; c < 256; ++c) row[static_cast<std::size_t>(c)] = scaleChannel(c, gain);
            }
        return std::unique_ptr<const BrightnessChannelTable>(std::move(built));
    }();
    return *table;
}

} // namespace kelvane
