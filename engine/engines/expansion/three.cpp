/*
 * Turns a block's halved band peaks into level bytes, keeps a 256-bucket histogram of those bytes
 * per band, and reads a reference level per band from the top tail of each histogram. Each remove
 * must match an earlier add of the same bytes, because the unsigned counters are decremented
 * without a check.
 */
#include "engine/engines/expansion/three.h"

#include <algorithm>
#include <cmath>

namespace kv::expansion {
namespace {

constexpr double kLoudestShare = 0.008;
constexpr double kMinReference = 0.002;

}  // namespace

Three::Levels Three::finish(const std::array<double, 3>& halved_peaks) {
    Levels levels{};
    for (std::size_t band = 0; band < 3; ++band) {
        // The square root compresses the scale. For example, a halved peak of 0.25 gives sqrt 0.5,
        // then 127.5, which truncates to byte 127. Anything above 1 clamps to 255.
        const double level = 255.0 * std::sqrt(std::min(1.0, halved_peaks[band]));
        levels[band] = static_cast<std::uint8_t>(std::trunc(level));
    }
    return levels;
}

void Three::add(const Levels& levels) {
    for (std::size_t band = 0; band < 3; ++band) ++counts[band][levels[band]];
}

void Three::remove(const Levels& levels) {
    for (std::size_t band = 0; band < 3; ++band) --counts[band][levels[band]];
}

std::array<double, 3> Three::peaks() const {
    std::array<double, 3> references{};
    for (std::size_t band = 0; band < 3; ++band) {
        std::uint64_t blocks = 0;
        for (std::uint32_t c : counts[band]) blocks += c;
        const double threshold = kLoudestShare * static_cast<double>(blocks);
        std::uint64_t running = 0;
        int level = 0;
        // The scan runs from the loudest byte down and stops at the first level where the running
        // count exceeds the share. With no counted blocks the threshold is 0 and nothing exceeds
        // it, so level stays 0 and the floor applies.
        for (int j = 255; j >= 0; --j) {
            running += counts[band][j];
            if (static_cast<double>(running) > threshold) {
                level = j;
                break;
            }
        }
        const double fraction = level / 255.0;
        // This undoes finish. For example, level 127 gives fraction 0.498, squared 0.248, doubled
        // 0.496.
        references[band] = std::max(kMinReference, 2.0 * (fraction * fraction));
    }
    return references;
}

}  // namespace kv::expansion
