/*
 * Draws symmetric vertical bars into an RGBA image. three_band_looks and spectral_band_looks fill
 * one BarLook per screen column, from the expansion's blocks or from its envelopes and spectrum
 * colours. draw_bars then paints those looks into a column ring kept in BarScratch. It redraws
 * only the columns whose look changed since the previous render, then copies the ring out.
 * draw_bar_column paints one bar using the row distances that bar_distances precomputes.
 */
#include "engine/engines/expansion/bars.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/expansion.h"
#include "engine/image_columns.h"

namespace kv::expansion {
namespace {

constexpr double kInnerScale = 0.82;
constexpr double kInnerLift = 45.9;
constexpr double kLevelBoost = 1.6;

}  // namespace

void bar_distances(std::uint32_t height, std::vector<double>& distances) {
    distances.resize(height);
    for (std::uint32_t y = 0; y < height; ++y) {
        // Rows are measured at their centres, so height 4 gives 0.75, 0.25, 0.25, 0.75. The values
        // fall towards the middle and rise after it, and never reach 1.
        distances[y] = std::abs((static_cast<double>(y) + 0.5) * 2.0 / static_cast<double>(height) - 1.0);
    }
}

void draw_bar_column(std::uint8_t* image, std::uint32_t width, std::span<const double> distances, std::uint32_t x,
                     RgbBytes outer, double peak, double rms) {
    if (distances.empty() || !(peak > 0.0)) return;
    RgbBytes inner{};
    // The inner colour is the outer one scaled by 0.82 and lifted by 45.9, so an outer 200 becomes
    // 209.9 before to_byte.
    for (std::size_t c = 0; c < 3; ++c) inner[c] = to_byte(outer[c] * kInnerScale + kInnerLift);
    // bar_distances falls to the centre line and rises after it, so the rows
    // within a distance form one run about the centre, found by bisection.
    const std::size_t mid = distances.size() / 2;
    const auto within = [&](double limit) {
        const auto top = std::partition_point(distances.begin(), distances.begin() + static_cast<std::ptrdiff_t>(mid),
                                              [limit](double d) { return !(limit >= d); });
        const auto bottom = std::partition_point(distances.begin() + static_cast<std::ptrdiff_t>(mid), distances.end(),
                                                 [limit](double d) { return limit >= d; });
        return std::pair{static_cast<std::size_t>(top - distances.begin()),
                         static_cast<std::size_t>(bottom - distances.begin())};
    };
    const auto [lit_begin, lit_end] = within(peak);
    auto [inner_begin, inner_end] = within(rms);
    // Clamping keeps the inner run inside the lit run even when rms exceeds peak, so the three
    // paints below cover lit_begin to lit_end without overlap.
    inner_begin = std::clamp(inner_begin, lit_begin, lit_end);
    inner_end = std::clamp(inner_end, inner_begin, lit_end);

    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    std::uint8_t* const column = image + static_cast<std::size_t>(x) * 4;
    const auto paint = [&](std::size_t from, std::size_t to, const RgbBytes& colour) {
        // Rows are width * 4 bytes apart. Only the three colour bytes are written, so each pixel's
        // fourth byte keeps its value.
        for (std::uint8_t* px = column + from * stride; from < to; ++from, px += stride) {
            px[0] = colour[0];
            px[1] = colour[1];
            px[2] = colour[2];
        }
    };
    paint(lit_begin, inner_begin, outer);
    paint(inner_begin, inner_end, inner);
    paint(inner_end, lit_end, outer);
}

void three_band_looks(const Expansion& expansion, const ColumnGrid& grid, std::uint32_t width,
                      std::vector<BarLook>& looks) {
    looks.assign(width, BarLook{});
    const BlockQueue& blocks = expansion.blocks;
    if (blocks.empty()) return;  // every column would have no blocks: nothing drawn
    const std::array<double, 3> references = expansion.histograms.peaks();
    // Queue positions are absolute block indices minus that of the first queued block.
    const std::int64_t first_block = static_cast<std::int64_t>(blocks.front().start / kBlockFrames);
    const std::int64_t length = static_cast<std::int64_t>(blocks.size());

    for (std::uint32_t x = 0; x < width; ++x) {
        const std::optional<FrameSpan> span = grid.frames(x);
        if (!span) continue;
        const std::int64_t from_block = static_cast<std::int64_t>(span->begin / kBlockFrames);
        // A column reads every block its frames touch, rounding begin down and end up, so frames
        // from 1.5 to 2.2 block lengths read blocks 1 and 2. The range is clamped to the queued
        // blocks and may be empty, which leaves peak 0 and nothing painted.
        const std::int64_t to_block = static_cast<std::int64_t>((span->end + kBlockFrames - 1) / kBlockFrames);
        const std::int64_t lo = std::max<std::int64_t>(0, from_block - first_block);
        const std::int64_t hi = std::min(length, std::max<std::int64_t>(0, to_block - first_block));

        double peak = 0.0;
        double rms = 0.0;
        std::array<double, 3> v{};
        for (std::int64_t position = lo; position < hi; ++position) {
            const ThreeBin& block = blocks[static_cast<std::size_t>(position)];
            peak = std::max(peak, block.peak);
            rms = std::max(rms, block.rms);
            for (std::size_t band = 0; band < 3; ++band) {
                const double level = block.bands[band] / 255.0;
                // Each band's level is squared, divided by its histogram reference, boosted and
                // capped at 1; the column keeps each band's largest value across its blocks.
                v[band] = std::max(v[band], std::min(1.0, 2.0 * (level * level) / references[band] * kLevelBoost));
            }
        }
        // Each band mainly drives its own channel: v = (1, 0, 0) gives (255, 10, 10).
        const RgbBytes colour{to_byte(255.0 * v[0] + 10.0 * v[1] + 10.0 * v[2]),
                         to_byte(10.0 * v[0] + 255.0 * v[1] + 40.0 * v[2]),
                         to_byte(10.0 * v[0] + 50.0 * v[1] + 255.0 * v[2])};
        looks[x] = {true, colour, peak, rms};
    }
}

void spectral_band_looks(const Expansion& expansion, const ColumnGrid& grid, std::uint32_t width,
                         std::vector<BarLook>& looks) {
    looks.assign(width, BarLook{});
    const std::uint64_t hop = expansion.hop;
    for (std::uint32_t x = 0; x < width; ++x) {
        const std::optional<FrameSpan> span = grid.frames(x);
        if (!span) continue;
        const std::uint64_t first = span->begin / hop;
        const std::uint64_t last = (span->end + hop - 1) / hop;

        double best_peak = 0.0;
        double rms = 0.0;
        RgbBytes colour{0, 0, 0};
        for (std::uint64_t e = first; e < last; ++e) {
            const Envelope* envelope = expansion.envelopes.get(e);
            if (envelope == nullptr) continue;
            // Stream A colour k has its window centred on frame 256 (k + 1):
            // take the one nearest the envelope's centre.
            const double centre = (static_cast<double>(e) + 0.5) * static_cast<double>(hop);
            const double color_hop = static_cast<double>(kColorHop);
            // A centre at 2.4 colour hops gives index round(1.4) = 1; centres before one colour
            // hop clamp to colour 0.
            const double index = std::max(0.0, std::round((centre - color_hop) / color_hop));
            const Color* color = expansion.band_colors.get(static_cast<std::uint64_t>(index));
            // Envelopes without a colour count toward neither peak nor rms.
            if (color == nullptr) continue;
            // The comparison is strict, so on equal peaks the earliest envelope's colour stays.
            if (envelope->peak > best_peak) {
                colour = color->rgb;
                best_peak = envelope->peak;
            }
            rms = std::max(rms, envelope->rms);
        }
        // Any column with a span is marked drawn even when no envelope matched; its peak of 0 then
        // paints nothing.
        looks[x] = {true, colour, best_peak, rms};
    }
}

void draw_bars(std::uint32_t mode, std::int64_t first_column, std::uint32_t width, std::span<const double> distances,
               BarScratch& scratch, std::vector<std::uint8_t>& image) {
    const auto height = static_cast<std::uint32_t>(distances.size());
    // Old pixels are reused only when mode and geometry match. Otherwise every column is cleared
    // and redrawn, so stale or newly resized ring bytes never reach the image.
    const bool same = scratch.valid && scratch.mode == mode && scratch.width == width && scratch.height == height;
    std::vector<std::uint8_t>& ring = scratch.ring;
    ring.resize(static_cast<std::size_t>(width) * height * 4);
    const auto slot = [&](std::uint32_t x) { return ring_slot(first_column + static_cast<std::int64_t>(x), width); };
    for (std::uint32_t x = 0; x < width; ++x) {
        const BarLook& look = scratch.looks[x];
        // pk is where this absolute column sat in the previous render. With a previous first
        // column of 100, now 103, and width 10, x = 0 compares old look 3, while x = 7 to 9 fall
        // outside and are drawn.
        const std::int64_t pk = first_column + static_cast<std::int64_t>(x) - scratch.first_column;
        if (same && pk >= 0 && pk < static_cast<std::int64_t>(width) &&
            scratch.previous_looks[static_cast<std::size_t>(pk)] == look) {
            continue;
        }
        const std::uint32_t s = slot(x);
        fill_black_columns(ring.data(), width, height, s, s + 1);
        if (look.drawn) draw_bar_column(ring.data(), width, distances, s, look.outer, look.peak, look.rms);
    }
    image.resize(ring.size());
    copy_ring_out(ring.data(), first_column, image.data(), width, height);

    scratch.valid = true;
    scratch.mode = mode;
    scratch.width = width;
    scratch.height = height;
    scratch.first_column = first_column;
    // After the swap, scratch.looks holds the older looks, so it must be refilled with width
    // entries before the next call.
    scratch.previous_looks.swap(scratch.looks);
}

}  // namespace kv::expansion
