#include "engine/core/density.h"

#include <array>
#include <cmath>
#include <limits>

namespace kv {
namespace {

std::uint64_t saturating_u64(double x) {
    if (!(x > 0)) return 0;  // negative or NaN
    if (x >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(x);
}

bool valid_interval(double start, double span, double scale) {
    return std::isfinite(start) && std::isfinite(span) && !(span > 1e9) && !(scale < 0) && !(span <= 0) &&
           !(start < 0) && std::isfinite(scale);
}

bool all_finite(std::span<const float> samples) {
    for (float s : samples)
        if (!std::isfinite(s)) return false;
    return true;
}

}  // namespace

int density_bin(float sample) {
    // trunc, then the clamp: below 71 the conversion truncates alike.
    const double t = (static_cast<double>(sample) + 1.0) * 36.0;
    if (!(t >= 1.0)) return 0;  // below 1 (trunc gives 0 or less) or NaN
    return t >= 71.0 ? 71 : static_cast<int>(t);
}

// The histograms of one record, `halves` half-rows (out already sized and
// zeroed). Sum is the type the position sums are kept in.
template <class Sum>
Status fill_density(std::span<const float> left, std::span<const float> right, std::size_t halves,
                    std::vector<DensityRow>& out) {
    const std::size_t n = left.size();
    // Frame f closes a half-row when k(f) = floor((halves * f + 1) / n)
    // steps up (it steps by at most one: halves <= n / 2), and the last
    // frame closes the last. The next step is found once per half-row.
    const std::uint64_t h = halves;
    const auto next_step = [&](std::uint64_t k) {  // first f with k(f) > k
        return (((k + 1) * n - 1) + h - 1) / h;
    };
    std::uint64_t k = 0;
    std::uint64_t close_at = next_step(0);
    std::array<Sum, kDensityBins> position_sum{};
    std::size_t half = 0;
    std::uint32_t p = 0;  // frame position within the current half-row

    for (std::size_t f = 0; f < n; ++f) {
        if (half == halves) return Failure{"Density row overflow"};
        DensityRow& row = out[half];
        for (float sample : {left[f], right[f]}) {
            const int b = density_bin(sample);
            ++row.counts[b];
            position_sum[b] += static_cast<Sum>(p);
        }
        const bool close = f + 1 == n || f == close_at;
        if (f == close_at) close_at = next_step(++k);
        if (!close) {
            ++p;
            continue;
        }
        if (p > 0) {
            const float frames = static_cast<float>(p);
            for (int b = 0; b < kDensityBins; ++b) {
                if (position_sum[b] != 0) {
                    // counts[b] is the half-row's total for the bin
                    row.mean_time[b] = (static_cast<float>(position_sum[b]) / frames) / static_cast<float>(row.counts[b]);
                }
            }
        }
        position_sum.fill(0);
        p = 0;
        ++half;
    }
    return Status::success();
}

Status build_density_into(std::span<const float> left, std::span<const float> right, std::size_t rows,
                          const DensityChecks& checks, std::vector<DensityRow>& out) {
    const std::size_t n = left.size();
    if (right.size() != n || rows < 1 || rows > n / checks.min_frames_per_row) {
        return Failure{checks.shape_message};
    }
    if (checks.finite_samples) {
        if (!all_finite(left) || !all_finite(right)) return Failure{"PCM must be finite"};
    }

    const std::size_t halves = 2 * rows;
    out.assign(halves, DensityRow{});
    // Position sums are whole numbers: below 2^24 (half-rows of at most
    // 4096 frames) integer sums equal the single-precision sums exactly.
    const std::uint64_t longest = (n + halves - 1) / halves + 1;
    if (longest <= 4096) return fill_density<std::uint32_t>(left, right, halves, out);
    return fill_density<float>(left, right, halves, out);
}

Result<std::vector<DensityRow>> build_density(std::span<const float> left, std::span<const float> right,
                                              std::size_t rows, const DensityChecks& checks) {
    std::vector<DensityRow> out;
    Status status = build_density_into(left, right, rows, checks, out);
    if (!status) return Failure{status.error()};
    return out;
}

DensityCounts sum_density(std::span<const DensityRow> rows, double start, double span) {
    const double a = 2.0 * start;
    const double first = std::trunc(a);
    const double f0 = a - first;  // part of the first half-row before the start
    // The sequence begins at an even half-row.
    const std::uint64_t i0 = first >= 0.0 && first < 9007199254740992.0 ? static_cast<std::uint64_t>(first) & 1
                                                                         : saturating_u64(std::fmod(first, 2.0));
    const std::uint64_t m = saturating_u64(std::floor(2.0 * span + f0));
    const double end = 2.0 * (start + span);
    const double e = end - std::trunc(end);  // part of the last half-row before the end

    DensityCounts sum{};
    const std::uint64_t count = rows.size();
    if (i0 < count) {
        const DensityRow& row = rows[i0];
        for (int b = 0; b < kDensityBins; ++b)
            if (row.mean_time[b] >= f0) sum[b] = row.counts[b];
    }
    if (m > 1) {
        const std::uint64_t last_middle = i0 + m - 1;  // inclusive
        for (std::uint64_t i = i0 + 1; i <= last_middle && i < count; ++i) {
            for (int b = 0; b < kDensityBins; ++b) sum[b] = static_cast<std::uint16_t>(sum[b] + rows[i].counts[b]);
        }
    }
    const std::uint64_t last = i0 + (m > 1 ? m : 1);  // may wrap for absurd spans
    if (last < count && last >= i0) {
        const DensityRow& row = rows[last];
        for (int b = 0; b < kDensityBins; ++b)
            if (e >= row.mean_time[b]) sum[b] = static_cast<std::uint16_t>(sum[b] + row.counts[b]);
    }
    return sum;
}

Result<DensityCounts> aggregate_density(std::span<const DensityRow> rows, double start, double span, double scale) {
    if (!valid_interval(start, span, scale)) return Failure{"Invalid density interval or scale"};

    const DensityCounts sum = sum_density(rows, start, span);
    DensityCounts out{};
    for (int b = 0; b < kDensityBins; ++b) {
        const double scaled = std::trunc(static_cast<double>(sum[b]) * scale);
        if (scaled >= 0.0 && scaled < 65536.0) {
            out[b] = static_cast<std::uint16_t>(scaled);
            continue;
        }
        double wrapped = std::fmod(scaled, 65536.0);  // Euclidean: never negative
        if (wrapped < 0) wrapped += 65536.0;
        // An infinite product has no residue: the clamp takes it to zero.
        out[b] = std::isfinite(wrapped) ? static_cast<std::uint16_t>(wrapped > 65535.0 ? 65535.0 : wrapped) : 0;
    }
    return out;
}

}  // namespace kv
