/*
 * Derives audio extents and packed detail entries from the analysis histories. PcmSource::extrema
 * folds a frame range, taking precomputed overview extents for whole aligned blocks and raw frames
 * for partial edges or blocks the overview lacks, then returns a symmetric extent. DetailSource
 * packs BLUE entries and RGB columns around a square-law height capped at 31.
 */
#include "engine/engines/rekordbox/sources.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace kv::rekordbox {

namespace {

// Square-law scale: 32767^2 times this is just above 31.
constexpr double kHeightLaw = 2.9327451233027466e-8;
constexpr double kMaxHeight = 31.0;

struct Fold {
    float lo = std::numeric_limits<float>::infinity();
    float hi = -std::numeric_limits<float>::infinity();

    // A NaN operand never wins a comparison, so it is skipped.
    void add(const Extent& e) {
        lo = e.min < lo ? e.min : lo;
        hi = e.max > hi ? e.max : hi;
    }
    // A frame's extent is its smaller and its larger channel. The frames are
    // finite, so the fold is the smallest and the largest sample; which of
    // two zeros it keeps cannot matter, as only max(hi, -lo) is used.
    void add(std::span<const StereoFrame> run) {
        const float* samples = reinterpret_cast<const float*>(run.data());
        const std::size_t n = 2 * run.size();
        std::size_t i = 0;
#if defined(__SSE2__)
        // The lanes are seeded with the current fold, so earlier runs carry over; each step takes
        // four floats, which is two frames.
        __m128 low = _mm_set1_ps(lo), high = _mm_set1_ps(hi);
        for (; i + 4 <= n; i += 4) {
            const __m128 v = _mm_loadu_ps(samples + i);
            low = _mm_min_ps(low, v);
            high = _mm_max_ps(high, v);
        }
        alignas(16) float l4[4], h4[4];
        _mm_store_ps(l4, low);
        _mm_store_ps(h4, high);
        for (int k = 0; k < 4; ++k) {
            lo = l4[k] < lo ? l4[k] : lo;
            hi = h4[k] > hi ? h4[k] : hi;
        }
#endif
        for (; i < n; ++i) {
            lo = samples[i] < lo ? samples[i] : lo;
            hi = samples[i] > hi ? samples[i] : hi;
        }
    }
};

}  // namespace

std::uint8_t encoded_height(double reference, double level) {
    // A zero reference gives height 0 rather than a division by zero.
    if (reference == 0.0) return 0;
    const double v = std::trunc(kQ15Max / reference * level);
    // Square law: a level at half the reference gives about a quarter of the full-level height.
    const double h = std::trunc(v * v * kHeightLaw);
    return static_cast<std::uint8_t>(h > kMaxHeight ? kMaxHeight : h);
}

std::optional<Extent> PcmSource::extrema(std::uint64_t begin, std::uint64_t end) const {
    const FrameWindow& frames = analysis_.frames();
    const Ring<Extent>& overview = analysis_.overview();
    // The range is clamped to frames still retained and frames actually pushed.
    begin = std::max(begin, frames.first_index());
    end = std::min(end, analysis_.samples_pushed());
    if (begin >= end) return std::nullopt;

    Fold fold;
    auto add_frames = [&](std::uint64_t from, std::uint64_t to) {
        const auto run = frames.region(from, to);
        fold.add(run.first);
        fold.add(run.second);
    };
    std::uint64_t at = begin;
    // The first block boundary at or after at; when begin is already aligned, the head step is
    // skipped.
    const std::uint64_t boundary = (at + kOverviewFrames - 1) / kOverviewFrames * kOverviewFrames;
    if (boundary > at) {
        const std::uint64_t to = std::min(boundary, end);
        add_frames(at, to);
        at = to;
    }
    for (; end - at >= kOverviewFrames; at += kOverviewFrames) {
        // A block the overview no longer holds is folded from its raw frames instead.
        if (const Extent* block = overview.get(at / kOverviewFrames)) {
            fold.add(*block);
        } else {
            add_frames(at, at + kOverviewFrames);
        }
    }
    if (at < end) add_frames(at, end);

    // The extent is made symmetric about zero from the larger magnitude.
    const float m = std::max(fold.hi, -fold.lo);
    return Extent{-m, m};
}

std::uint64_t DetailSource::first() const {
    // The first index still retained by both histories.
    return std::max(analysis_.blue_entries().dropped(), analysis_.rgb_columns().dropped());
}

std::uint64_t DetailSource::count(int style) const {
    return style == kRgbStyle ? analysis_.column_count() : analysis_.blue_entries().end_index();
}

std::optional<std::uint8_t> DetailSource::blue(std::uint64_t i) const {
    const BlueEntry* e = analysis_.blue_entries().get(i);
    if (e == nullptr) return std::nullopt;
    const std::uint8_t height = encoded_height(analysis_.blue_max(), e->peak);
    // The height, at most 31, fills the low five bits, and whiteness is added in multiples of 32.
    return static_cast<std::uint8_t>(height | e->whiteness * 32);
}

std::optional<std::uint16_t> DetailSource::rgb(std::uint64_t i) const {
    const RgbColumn* c = analysis_.rgb_columns().get(i);
    if (c == nullptr) return std::nullopt;
    const std::uint8_t height = encoded_height(analysis_.rgb_max(), c->height);
    // The multipliers are powers of two, placing red, green, blue and height at bits 13, 10, 7 and
    // 2.
    return static_cast<std::uint16_t>(c->red * 8192 | c->green * 1024 | c->blue * 128 | height * 4);
}

}  // namespace kv::rekordbox
