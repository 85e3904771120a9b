/*
 * Fits one loop page of host beats across the image and finds where the page holding a given
 * position begins. deriveLoopPage turns the page length into zoom, deep zoom and speed. pageStart
 * lets LaneRender place the playhead inside the page.
 */
#include "PluginProcessor/LoopPage.h"

#include <algorithm>
#include <cmath>

#include "PluginProcessor/RecordGrid.h"

namespace kelvane {
namespace {

constexpr double kEpsilon = 0.000000001; // keeps exact boundaries on their page

// Clamps in double before converting, so infinities cannot reach the cast.
int clampToInt(double value, int low, int high) noexcept {
    if (!(value >= low)) return low; // also NaN
    if (value >= high) return high;
    return static_cast<int>(value);
}

} // namespace

LoopPage deriveLoopPage(const TransportSnapshot& t, double sampleRate, bool loopMode, bool transportSync, int width,
                        int zoomIndex, int deepZoom, int speedPct) noexcept {
    LoopPage page{0.0, std::clamp(zoomIndex, 0, 4), std::clamp(deepZoom, 0, 4), std::clamp(speedPct, 50, 200)};
    if (!loopMode || !transportSync || !t.beatsValid || !(t.bpm > 0.0)) return page;

    const double beatsPerBar = std::max(t.numerator, 1);
    // In 4/4, zoom 1 gives an 8-beat page, deep zoom 1 gives 2 beats, and deep zoom 3 is held at 1
    // beat.
    page.pageBeats = page.deepZoom > 0 ? std::max(beatsPerBar / std::exp2(page.deepZoom), 1.0)
                                       : beatsPerBar * std::exp2(page.zoomIndex);

    const double pageSamples = 60.0 / t.bpm * sampleRate * 4.0 / std::max(t.denominator, 1) * page.pageBeats;
    const double samplesPerRow = static_cast<double>(recordFrames(sampleRate)) / kRowsPerRecord;
    const double ratio = pageSamples / std::max(width, 1) / samplesPerRow; // rows per image column

    // p is the smallest power of two not below ratio, and speed shrinks the page back to the
    // width. For a ratio of 3, p = 2 and the speed is floor(400/3) = 133 %. For an exact 4,
    // kEpsilon keeps p at 2, giving 100 %.
    const int p = clampToInt(std::ceil(std::log2(ratio) - kEpsilon), -4, 4);
    page.zoomIndex = std::max(p, 0);
    page.deepZoom = std::max(-p, 0);
    page.speedPct = clampToInt(std::floor(std::exp2(p) * 100.0 / ratio), 50, 200);
    return page;
}

std::int64_t pageStart(const TransportSnapshot& t, double sampleRate, double pageBeats,
                       std::int64_t position) noexcept {
    if (!(pageBeats > 0.0) || !(t.bpm > 0.0) || !(sampleRate > 0.0)) return position;
    const double samplesPerQuarter = 60.0 / t.bpm * sampleRate;
    const double beatsPerQuarter = std::max(t.denominator, 1) * 0.25;
    const double beat =
        ((static_cast<double>(position) - static_cast<double>(t.position)) / samplesPerQuarter + t.ppqPosition) * beatsPerQuarter;
    const double page = std::floor(beat / pageBeats + kEpsilon);
    // At 120 bpm, 48 kHz, 4/4, ppq 0 at sample 0, position 100000 and a 4-beat page: beat 4.17
    // falls on page 1, which starts at sample 96000.
    const double offset = std::round((page * pageBeats / beatsPerQuarter - t.ppqPosition) * samplesPerQuarter);
    // Beyond what 64 bits hold the page start is meaningless; stay where we are.
    if (!(std::abs(offset) < 9.0e18)) return position;
    // The offset is added in unsigned arithmetic, so the sum wraps instead of overflowing a signed
    // value.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(t.position) +
                                     static_cast<std::uint64_t>(static_cast<std::int64_t>(offset)));
}

} // namespace kelvane
