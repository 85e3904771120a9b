/*
 * Reduces interleaved audio to per-column, per-channel minimum and maximum samples as frames
 * arrive, using the frame-to-column mapping of track_geometry, then merges those columns into a
 * picture of a given width. add may be called any number of times: frames_ carries the running
 * frame position across calls, so a column split between two buffers keeps widening the same
 * range. fitted only reads the stored ranges.
 */
#include "tools/offline_render/peak_columns.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tools/offline_render/track_geometry.h"

namespace kelvane::render {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
// Minimum +inf and maximum -inf: the first sample replaces both, and a column never reached keeps
// min > max, which fitted treats as empty.
constexpr PeakRange kNoSample{kInf, -kInf};

}  // namespace

PeakColumns::PeakColumns(std::uint32_t rate, std::uint32_t zoom, std::uint32_t channels)
    : rate_(rate), zoom_(zoom), channels_(channels) {}

void PeakColumns::add(std::span<const float> samples) {
    // Integer division, so a trailing partial frame is not counted.
    const std::size_t frames = samples.size() / channels_;
    std::size_t f = 0;
    while (f < frames) {
        const std::uint64_t column = column_of_frame(frames_ + f, rate_, zoom_);
        // The frame position where `column` ends; n is the frames up to that boundary or the rest
        // of the buffer, whichever is fewer, so each inner pass touches one column only.
        const std::uint64_t column_end = position_for_end_column(column + 1, rate_, zoom_);
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(frames - f, column_end - frames_ - f));
        // Grows to hold `column`; any columns skipped on the way stay kNoSample.
        if (ranges_.size() < (column + 1) * channels_) ranges_.resize((column + 1) * channels_, kNoSample);
        for (std::uint32_t ch = 0; ch < channels_; ++ch) {
            PeakRange& r = ranges_[column * channels_ + ch];
            for (std::size_t k = f; k < f + n; ++k) {
                float v = samples[k * channels_ + ch];
                if (!std::isfinite(v)) v = 0.0f;  // as the engine takes it
                r.min = std::min(r.min, v);
                r.max = std::max(r.max, v);
            }
        }
        f += n;
    }
    frames_ += frames;
}

std::vector<PeakRange> PeakColumns::fitted(std::uint64_t source_columns, std::uint32_t width) const {
    // Value-initialised to 0, 0 ranges, so with source_columns of 0 the whole result is 0, 0.
    std::vector<PeakRange> out(std::size_t{width} * channels_);
    const std::uint64_t held = ranges_.size() / channels_;
    for (std::uint32_t x = 0; x < width && source_columns > 0; ++x) {
        const ColumnSpan span = fit_span(x, source_columns, width);
        for (std::uint32_t ch = 0; ch < channels_; ++ch) {
            PeakRange r = kNoSample;
            // Stops at the columns actually held, so output columns past the last frame seen stay
            // at kNoSample.
            for (std::uint64_t c = span.first; c < std::min(span.end, held); ++c) {
                r.min = std::min(r.min, ranges_[c * channels_ + ch].min);
                r.max = std::max(r.max, ranges_[c * channels_ + ch].max);
            }
            // min > max only when no sample fell in the span; that becomes 0, 0.
            out[std::size_t{x} * channels_ + ch] = r.min <= r.max ? r : PeakRange{};
        }
    }
    return out;
}

}  // namespace kelvane::render
