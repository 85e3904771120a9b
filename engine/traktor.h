#pragma once
// Modes 3 to 6: the real waveform line from per-frame samples, coloured by
// three filter-band envelopes. `push` analyses every frame into a history;
// `render` rasterises buckets of frames into cached columns and blends them
// into output columns.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/engines/traktor/column_cache.h"
#include "engine/engines/traktor/dsp.h"
#include "engine/engines/traktor/raster.h"
#include "engine/engines/traktor/samples.h"
#include "engine/family.h"
#include "engine/frame_history.h"

namespace kv {

constexpr std::uint64_t kTraktorHistorySeconds = 41;  // one second beyond the drawn window

struct Traktor {
    static constexpr FamilyId kId = FamilyId::traktor;

    // Frames read back: 41 s and one frame, and the analyzer's checkpoint spacing.
    static std::size_t frames_kept(std::uint32_t rate);

    // With a frame history of its own.
    explicit Traktor(std::uint32_t rate);
    // Reading the frames from a history that the caller appends to.
    Traktor(std::uint32_t rate, std::shared_ptr<FrameHistory> history,
            traktor::CachePolicy policy = traktor::CachePolicy::budget);

    // One frame (appended to the history when it is its own); inputs
    // clamped to +-1e12. No allocation.
    void push(float left, float right);
    // The family step: every frame of the block (already in the history).
    Status push(const Block& block);
    // Style mode - 3 of the window.
    Status render(const RenderWindow& window, std::vector<std::uint8_t>& image);

    // Draws width x source_rows RGBA pixels into `image` (resized). `style`
    // is mode - 3. Columns that are not fully inside [oldest_frame,
    // total_frames) or whose buckets are unavailable stay black.
    // Only output columns [x0, x1) when that is not the whole width; the
    // image is then already sized and its other columns are kept.
    static void render(Traktor& traktor, std::int64_t first_column, std::uint32_t rows_per_column,
                       std::uint32_t width, std::uint64_t source_rows, std::uint32_t style,
                       std::uint64_t oldest_frame, std::uint64_t total_frames, std::vector<std::uint8_t>& image,
                       std::uint32_t x0 = 0, std::uint32_t x1 = static_cast<std::uint32_t>(-1));
    // Columns inside the retained window whose buckets are all complete: a
    // blend of bucket columns that never change.
    ColumnSpan settled(const RenderWindow& window) const;

    // The cached column of bucket k at the current bucket size (computed and
    // inserted when needed), or null when the bucket is not complete yet or
    // it or its predecessor has left the history.
    traktor::ColumnPtr cache_column(std::uint64_t bucket, std::uint32_t source_rows, std::uint64_t total_frames);

    // Rasterises bucket k of `frames` frames; all its samples (and the one
    // before it, for k > 0) must be retained.
    const traktor::dsp::Shares& shares(std::uint64_t bucket, std::uint32_t frames, std::uint32_t source_rows);

    // Bucket size for a zoom: min(largest, ceil(rows_per_column * spr / 28)).
    std::uint32_t bucket_frames_for(std::uint32_t rows_per_column) const;

    std::uint32_t bucket_frames() const { return bucket_frames_; }
    std::uint32_t largest_bucket() const { return largest_bucket_; }
    // The analysed frames of the newest 41 s, read back on demand.
    const traktor::Samples& history() const { return samples_; }
    const traktor::ColumnCache& cache() const { return cache_; }
    // Buckets rasterised since creation (each costs one pass over its frames).
    std::uint64_t rasterised_buckets() const { return rasterised_; }
    std::uint64_t memory_bytes() const;

    // Sets the bucket size for a zoom; a change empties the column cache.
    void select_zoom(std::uint32_t rows_per_column);

private:

    std::shared_ptr<FrameHistory> frames_;
    bool owns_frames_;
    std::uint32_t rate_;
    std::uint64_t spr_;
    std::uint32_t largest_bucket_;
    traktor::Samples samples_;  // read a bucket at a time

    std::uint32_t bucket_frames_ = 0;  // F; 0 until the first render
    traktor::CachePolicy policy_;
    traktor::ColumnCache cache_;

    // The rising column of the last rasterised bucket, for the next bucket's
    // column, so a steady scroll rasterises each bucket once.
    std::vector<traktor::dsp::Cell> previous_rising_;
    std::uint64_t previous_bucket_ = 0;
    std::uint32_t previous_rows_ = 0;
    bool previous_valid_ = false;
    std::uint64_t rasterised_ = 0;

    // Render scratch, reused.
    std::vector<traktor::dsp::Sample> bucket_samples_;
    traktor::dsp::Shares shares_;
    std::vector<traktor::raster::BucketWeight> weights_;
    std::vector<traktor::ColumnPtr> columns_;
    std::vector<std::size_t> fetch_order_;
    std::vector<traktor::dsp::Cell> blend_;
};

}  // namespace kv
