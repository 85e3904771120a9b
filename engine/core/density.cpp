#include "engine/core/density.h"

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
    const double t = std::trunc((static_cast<double>(sample) + 1.0) * 36.0);
    if (!(t > 0.0)) return 0;  // negative or NaN
    return t >= 71.0 ? 71 : static_cast<int>(t);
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
    std::size_t half = 0;
    std::uint64_t p = 0;  // frame position within the current half-row
    std::uint64_t previous_k = 0;

    for (std::size_t f = 0; f < n; ++f) {
        if (half == halves) return Failure{"Density row overflow"};
        DensityRow& row = out[half];
        const float position = static_cast<float>(p);
        for (float sample : {left[f], right[f]}) {
            const int b = density_bin(sample);
            ++row.counts[b];
            row.mean_time[b] += position;
        }
        const std::uint64_t k = (static_cast<std::uint64_t>(halves) * f + 1) / n;
        const bool close = f + 1 == n || k != previous_k;
        previous_k = k;
        if (!close) {
            ++p;
            continue;
        }
        if (p > 0) {
            const float frames = static_cast<float>(p);
            for (int b = 0; b < kDensityBins; ++b) {
                if (row.mean_time[b] != 0.0f) {
                    // counts[b] is the half-row's total for the bin
                    row.mean_time[b] = (row.mean_time[b] / frames) / static_cast<float>(row.counts[b]);
                }
            }
        }
        p = 0;
        ++half;
    }
    return Status::success();
}

Status build_density_into(std::span<const float> left, std::span<const float> right, std::size_t rows,
                          std::vector<DensityRow>& out) {
    return build_density_into(left, right, rows, kDensityChecks, out);
}

Result<std::vector<DensityRow>> build_density(std::span<const float> left, std::span<const float> right,
                                              std::size_t rows) {
    std::vector<DensityRow> out;
    Status status = build_density_into(left, right, rows, out);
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
