/*
 * Works out where each beat line of a timeline-locked frame falls across the image, and whether it
 * starts a bar. The beat numbers seen at the left edge (x = 0) and the right edge (x = width) come
 * from the playhead's beat and pixel position. Each whole beat between them becomes one line.
 * Floor division sorts each beat into its bar, so beats before zero still land in the right bar.
 */
#include "PluginEditor/GridLines.h"

#include <cmath>
#include <limits>

namespace kelvane {

namespace {

constexpr double kMinPixelsPerBeat = 2.0;
constexpr double kMaxBeat = 1e15; // keeps beat numbers exact in a double

// Floor division and the never-negative remainder, also for negative beats.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) noexcept {
    const std::int64_t q = a / b;
    // Rounds toward minus infinity where C++ truncates toward zero: floorDiv(-1, 4) gives q = 0,
    // remainder -1, signs differ, so -1; floorMod(-1, 4) is then 3.
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::int64_t floorMod(std::int64_t a, std::int64_t b) noexcept { return a - floorDiv(a, b) * b; }

std::int32_t saturatedBar(std::int64_t bar) noexcept {
    constexpr std::int64_t low = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t high = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(bar < low ? low : (bar > high ? high : bar));
}

} // namespace

std::vector<GridLine> gridLines(const LockView& lock) {
    const double p = lock.pixelsPerBeat;
    const double b = lock.beatAtPlayhead;
    // Written as !(p >= min) so a NaN scale fails too; the abs test likewise rejects a NaN or
    // infinite beat.
    if (!lock.active || !lock.grid || !(p >= kMinPixelsPerBeat) || !std::isfinite(p) || !(std::abs(b) < kMaxBeat))
        return {};

    const double c = lock.playheadX;
    const double w = lock.width;
    // x = (j - b) * p + c solved for j: with p = 10, b = 4.5, c = 20 and w = 100, first =
    // ceil(2.5) = 3 (x = 5) and last = floor(12.5) = 12 (x = 95).
    const auto first = static_cast<std::int64_t>(std::ceil(b - c / p));
    const auto last = static_cast<std::int64_t>(std::floor((w - c) / p + b));
    if (first > last) return {};

    // A bar length of 0, 1 or negative counts as 1, so every beat is a bar line.
    const std::int64_t beatsPerBar = lock.beatsPerBar < 2 ? 1 : lock.beatsPerBar;
    std::vector<GridLine> lines;
    lines.reserve(static_cast<std::size_t>(last - first + 1));
    for (std::int64_t j = first; j <= last; ++j) {
        GridLine line;
        line.x = static_cast<float>((static_cast<double>(j) - b) * p + c);
        line.isBar = floorMod(j, beatsPerBar) == 0;
        // Beat -1 with 4 beats per bar is bar 0; clamped to the int32 range.
        line.barNumber = saturatedBar(floorDiv(j, beatsPerBar) + 1);
        lines.push_back(line);
    }
    return lines;
}

} // namespace kelvane
