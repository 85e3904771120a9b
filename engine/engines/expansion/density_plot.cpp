#include "engine/engines/expansion/density_plot.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/engines/expansion/alpha_lut.h"
#include "engine/expansion.h"
#include "engine/frame_history.h"

namespace kv::expansion {
namespace {

constexpr double kRowsPerScale = 142.85714285714286;  // 1000 / 7 grid rows per unit of scale
constexpr double kBrushPerScale = 1.2;
constexpr double kSampleSpan = 0.7;  // share of the grid a full-scale sample spans
constexpr double kViewTop = 0.15;    // first grid row shown, as a share of the grid
constexpr double kFloorCount = 0.3;  // count given to empty rows inside a column's extent
constexpr double kIntensityGain = 70.0;
constexpr double kCountGain = 10.0;
constexpr double kEndWeight = 0.75;    // the brush's end columns
constexpr double kCentreWeight = 1.5;  // the middle of a brush of three or more

// Grid row of one value v: trunc(clamp(v, -1, 1) x 0.7 x rows x 0.5 +
// rows x 0.5), kept within 1 to rows - 2.
inline std::int32_t sample_row(float value, double rows, double half, double top) {
    const double v = std::min(1.0, std::max(-1.0, static_cast<double>(value)));
    return static_cast<std::int32_t>(std::min(top, std::max(1.0, v * kSampleSpan * rows * 0.5 + half)));
}

// Adds the grid rows of the left and right values of `frames` to `counts`.
// Long runs count into four partial histograms, which breaks the
// store-to-load chains of equal neighbouring rows; they are summed at the end.
void count_rows(std::span<const StereoFrame> frames, double rows, std::uint32_t* counts,
                std::vector<std::uint32_t>& partial) {
    const double half = rows * 0.5;
    const double top = rows - 2.0;
    const std::size_t stride = static_cast<std::size_t>(rows);
    const bool split = frames.size() >= 2 * stride;
    std::uint32_t* p0 = counts;
    std::uint32_t* p1 = counts;
    std::uint32_t* p2 = counts;
    std::uint32_t* p3 = counts;
    if (split) {
        std::fill(partial.begin(), partial.begin() + static_cast<std::ptrdiff_t>(4 * stride), 0u);
        p0 = partial.data();
        p1 = p0 + stride;
        p2 = p1 + stride;
        p3 = p2 + stride;
    }
    std::size_t i = 0;
#if defined(__SSE2__)
    // Left and right of one frame per vector, in double precision: the same
    // IEEE operations in the same order as sample_row, so the same rows.
    const __m128d minus_one = _mm_set1_pd(-1.0), one = _mm_set1_pd(1.0);
    const __m128d span = _mm_set1_pd(kSampleSpan), vrows = _mm_set1_pd(rows), vhalf = _mm_set1_pd(0.5);
    const __m128d vmid = _mm_set1_pd(half), vtop = _mm_set1_pd(top);
    auto rows_of = [&](const StereoFrame& frame) {
        // One 8-byte load brings left and right (the intrinsic may alias).
        const __m128 pair = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(&frame)));
        const __m128d v = _mm_min_pd(one, _mm_max_pd(minus_one, _mm_cvtps_pd(pair)));
        const __m128d r = _mm_add_pd(_mm_mul_pd(_mm_mul_pd(_mm_mul_pd(v, span), vrows), vhalf), vmid);
        return _mm_cvttpd_epi32(_mm_min_pd(vtop, _mm_max_pd(one, r)));
    };
    for (; i + 2 <= frames.size(); i += 2) {
        const __m128i a = rows_of(frames[i]);
        const __m128i b = rows_of(frames[i + 1]);
        ++p0[_mm_cvtsi128_si32(a)];
        ++p1[_mm_cvtsi128_si32(_mm_shuffle_epi32(a, 1))];
        ++p2[_mm_cvtsi128_si32(b)];
        ++p3[_mm_cvtsi128_si32(_mm_shuffle_epi32(b, 1))];
    }
#endif
    for (; i < frames.size(); ++i) {
        ++p0[sample_row(frames[i].left, rows, half, top)];
        ++p1[sample_row(frames[i].right, rows, half, top)];
    }
    if (split) {
        for (std::size_t r = 0; r < stride; ++r) counts[r] += p0[r] + p1[r] + p2[r] + p3[r];
    }
}
}  // namespace

std::uint64_t DensityScratch::retained_bytes() const {
    return grid.capacity() + (histogram.capacity() + partial.capacity()) * sizeof(std::uint32_t) +
           output_row.capacity() * sizeof(std::uint32_t) + tints.capacity() * sizeof(Tint) +
           brushes.strength.capacity() * 3 + brushes.column.capacity() * 8 + brushes.first.capacity() * 8;
}

void render_density_plot(const Expansion& expansion, const ColumnGrid& grid, std::uint32_t width,
                         std::uint32_t height, double display_scale, DensityScratch& scratch, std::uint8_t* image) {
    if (height <= 3) return;
    const double scale = static_cast<double>(height) / display_scale;
    if (!std::isfinite(scale) || scale < 1.0) return;
    const double rows_d = std::floor(std::min(static_cast<double>(height), kRowsPerScale * scale));
    if (rows_d < 4.0) return;
    const std::uint32_t rows = static_cast<std::uint32_t>(rows_d);
    const std::uint32_t brush = static_cast<std::uint32_t>(std::ceil(kBrushPerScale * scale));
    const std::int64_t brush_offset = brush / 2;

    const AlphaLut& lut = alpha_lut();
    std::vector<std::uint8_t>& cells = scratch.grid;
    cells.assign(static_cast<std::size_t>(rows) * width, 0);
    std::vector<std::uint32_t>& counts = scratch.histogram;
    counts.resize(rows);
    scratch.partial.resize(4 * static_cast<std::size_t>(rows));

    // The kept brush strengths, emptied when the grid geometry changes.
    ColumnBrushes& kept = scratch.brushes;
    const std::size_t capacity = static_cast<std::size_t>(width) + brush + 64;
    if (kept.frames_per_column != grid.frames_per_column || kept.rows != rows_d || kept.scale != scale ||
        kept.capacity < capacity) {
        kept.frames_per_column = grid.frames_per_column;
        kept.rows = rows_d;
        kept.scale = scale;
        kept.capacity = capacity;
        kept.column.assign(capacity, ColumnBrushes::kEmpty);
        kept.first.resize(capacity);
        kept.last.resize(capacity);
        kept.strength.resize(capacity * rows);
    }

    for (std::uint32_t x = 0; x < width; ++x) {
        const std::optional<FrameSpan> span = grid.frames(x);
        if (!span) continue;
        const std::int64_t c = grid.first_column + static_cast<std::int64_t>(x);
        const std::size_t slot = static_cast<std::size_t>(((c % static_cast<std::int64_t>(kept.capacity)) +
                                                           static_cast<std::int64_t>(kept.capacity)) %
                                                          static_cast<std::int64_t>(kept.capacity));
        std::array<std::uint8_t, 3>* strength = &kept.strength[slot * rows];
        std::uint32_t first = 0;
        std::uint32_t last = 0;
        const bool whole = grid.whole(x);  // a column clipped by the window edge changes as it moves
        if (whole && kept.column[slot] == c) {
            first = kept.first[slot];
            last = kept.last[slot];
        } else {
            std::fill(counts.begin(), counts.end(), 0u);
            // Left then right of each frame: the order does not change the counts.
            const FrameWindow::Runs runs = expansion.frames.region(span->begin, span->end);
            count_rows(runs.first, rows_d, counts.data(), scratch.partial);
            count_rows(runs.second, rows_d, counts.data(), scratch.partial);
            while (first < rows && counts[first] == 0) ++first;
            last = rows - 1;
            if (first < rows) {
                while (counts[last] == 0) --last;
            }
            const bool keep = whole;
            kept.column[slot] = keep ? c : ColumnBrushes::kEmpty;
            if (!keep) {
                scratch.column_strength.resize(rows);
                strength = scratch.column_strength.data();
            }
            if (first < rows) {
                const double frames = static_cast<double>(span->end - span->begin);
                const double count_scale = kCountGain * static_cast<double>(last - first + 1) / (frames * scale);
                // Rows inside the extent without samples all get the floor intensity.
                const double floor_intensity =
                    std::min(255.0, kIntensityGain * std::pow(kFloorCount * count_scale, 0.25));
                for (std::uint32_t r = first; r <= last; ++r) {
                    double intensity = floor_intensity;
                    if (counts[r] != 0) {
                        const double h = std::min(frames, static_cast<double>(counts[r])) * count_scale;
                        intensity = std::min(255.0, kIntensityGain * std::pow(h, 0.25));
                    }
                    // Truncation by conversion: the values are within 0..255.
                    std::array<std::uint8_t, 3>& s = strength[r];
                    s[0] = static_cast<std::uint8_t>(std::min(255.0, std::max(0.0, kEndWeight * intensity)));
                    s[1] = static_cast<std::uint8_t>(std::min(255.0, std::max(0.0, 1.0 * intensity)));
                    s[2] = static_cast<std::uint8_t>(std::min(255.0, std::max(0.0, kCentreWeight * intensity)));
                }
            }
            if (keep) {
                kept.first[slot] = first;
                kept.last[slot] = last;
            }
        }
        if (first >= rows) continue;

        for (std::uint32_t r = first; r <= last; ++r) {
            std::uint8_t* row = &cells[static_cast<std::size_t>(r) * width];
            // Brush of `brush` columns from x - brush / 2; a wide brush is
            // heavier in the middle and lighter at its ends.
            for (std::uint32_t i = 0; i < brush; ++i) {
                const std::int64_t column = static_cast<std::int64_t>(x) - brush_offset + i;
                if (column < 0 || column >= static_cast<std::int64_t>(width)) continue;
                std::size_t weight = 1;  // 1
                if (brush >= 3) {
                    if (i == 0 || i + 1 == brush) {
                        weight = 0;  // 0.75
                    } else if (column == static_cast<std::int64_t>(x)) {
                        weight = 2;  // 1.5
                    }
                }
                const std::size_t added = strength[r][weight];
                std::uint8_t& cell = row[column];
                cell = lut[static_cast<std::size_t>(cell) * 256 + added];
            }
        }
    }

    expansion.density(grid, width, scratch.tints);

    // Output rows show grid rows 15 % to 85 %: -1 at the top, +1 at the bottom.
    std::vector<std::uint32_t>& source = scratch.output_row;
    source.resize(height);
    for (std::uint32_t y = 0; y < height; ++y) {
        const double g = std::floor((static_cast<double>(y) + 0.5) * kSampleSpan * rows_d / static_cast<double>(height) +
                                    kViewTop * rows_d);
        source[y] = std::min(rows - 1, static_cast<std::uint32_t>(g));
    }
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* out = image + static_cast<std::size_t>(y) * stride;
        if (y > 0 && source[y] == source[y - 1]) {
            std::memcpy(out, out - stride, stride);  // same grid row as the row above
            continue;
        }
        const std::uint8_t* row = &cells[static_cast<std::size_t>(source[y]) * width];
        for (std::uint32_t x = 0; x < width; ++x) {
            if (row[x] == 0) continue;  // already black
            const double f = row[x];
            const Tint& t = scratch.tints[x];
            // Tints are within 0..1, so the products are within 0..255 and
            // truncation is the floor.
            out[4 * x + 0] = static_cast<std::uint8_t>(std::min(255.0, std::max(0.0, t.red * f)));
            out[4 * x + 1] = static_cast<std::uint8_t>(std::min(255.0, std::max(0.0, t.green * f)));
            out[4 * x + 2] = static_cast<std::uint8_t>(std::min(255.0, std::max(0.0, t.blue * f)));
        }
    }
}

}  // namespace kv::expansion
