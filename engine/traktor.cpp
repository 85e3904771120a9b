/*
 * Keeps pushed samples and groups them into buckets whose size follows the zoom. Each complete
 * bucket becomes one cached column of cells, made of its own falling half and its predecessor's
 * rising half, so buckets are built in order and the rising half is carried in previous_rising_. A
 * render picks the bucket size, blends the cached columns under each output column by
 * raster::bucket_weights and writes each lit row as an RGBA pixel.
 */
#include "engine/traktor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/image_columns.h"
#include "engine/time_units.h"

namespace kv {
namespace {

constexpr std::uint32_t kLargestBucketDivisor = 45;  // largest bucket: 1/45 s

// Bucket size cap in frames, ceil(rate / 45) in float: 980 at 44100 Hz, 1067 at 48000 Hz.
std::uint32_t largest_bucket_frames(std::uint32_t rate) {
    return static_cast<std::uint32_t>(
        std::ceil(static_cast<float>(rate) / static_cast<float>(kLargestBucketDivisor)));
}

// Rows with no non-zero value are trimmed from columns and skipped when blending.
bool lit(const traktor::dsp::Cell& c) {
    return c.coverage != 0.0f || c.low != 0.0f || c.mid != 0.0f || c.high != 0.0f;
}

std::size_t sample_limit(std::uint32_t rate) {
    return static_cast<std::size_t>(std::uint64_t{rate} * kTraktorHistorySeconds + 1);
}

}  // namespace

std::size_t Traktor::frames_kept(std::uint32_t rate) { return traktor::Samples::frames_needed(sample_limit(rate)); }

// The one-argument form makes its own history, so push(left, right) appends to it and memory_bytes
// counts it.
Traktor::Traktor(std::uint32_t rate) : Traktor(rate, std::make_shared<FrameHistory>(frames_kept(rate))) {
    owns_frames_ = true;
}

Traktor::Traktor(std::uint32_t rate, std::shared_ptr<FrameHistory> history, traktor::CachePolicy policy)
    : frames_(std::move(history)),
      owns_frames_(false),
      rate_(rate),
      spr_(record_frames(rate)),
      largest_bucket_(largest_bucket_frames(rate)),
      samples_(rate, sample_limit(rate), *frames_),
      policy_(policy) {}

void Traktor::push(float left, float right) {
    if (owns_frames_) frames_->push(left, right);
    samples_.push(left, right);
}

// A block goes to samples_ only; the frame history is not written here.
Status Traktor::push(const Block& block) {
    samples_.push(block.left, block.right);
    return Status::success();
}

std::uint64_t Traktor::memory_bytes() const {
    // A shared frame history is counted once, by its owner.
    return (owns_frames_ ? frames_->retained_bytes() : 0) + samples_.retained_bytes() + cache_.bytes();
}

Status Traktor::render(const RenderWindow& w, std::vector<std::uint8_t>& image) {
    render(*this, w.first_column, w.rows_per_column, w.width, w.source_rows, w.mode - family(kId).first_mode,
           w.oldest_frame, w.total_frames, image, w.draw_begin, w.draw_end);
    return Status::success();
}

// A column is settled when it lies inside the window, the sample before its first bucket's
// predecessor is still held, and every bucket it blends is complete.
ColumnSpan Traktor::settled(const RenderWindow& w) const {
    // Frames x 28, as in render.
    const std::uint64_t column_width = std::uint64_t{w.rows_per_column} * spr_;
    const std::uint64_t frames = bucket_frames_for(w.rows_per_column);
    const std::uint64_t bucket_width = kRowsPerRecord * frames;
    const unsigned __int128 window_start = static_cast<unsigned __int128>(w.oldest_frame) * kRowsPerRecord;
    const unsigned __int128 window_end = static_cast<unsigned __int128>(w.total_frames) * kRowsPerRecord;
    // For example, total_frames 1000 with 185-frame buckets gives 5.
    const std::uint64_t complete = w.total_frames / frames;  // buckets 0 to complete - 1
    // The last bucket an output column blends (see raster::bucket_weights).
    const auto last_bucket = [&](std::uint64_t c) {
        const unsigned __int128 start = static_cast<unsigned __int128>(c) * column_width;
        const std::uint64_t first = static_cast<std::uint64_t>(start / bucket_width);
        if (column_width > bucket_width) {
            const unsigned __int128 end = start + column_width;
            const std::uint64_t last = static_cast<std::uint64_t>(end / bucket_width);
            // At 44100 Hz and 16 rows per column, column_width 82544 and bucket_width 27440:
            // column 0 ends 224 past bucket 3's start, so it reaches bucket 3; an end exactly on
            // an edge stops one bucket earlier.
            return end % bucket_width != 0 ? last : std::max(first, last - 1);
        }
        // At one row per column, column_width 5159 and bucket_width 5180: column 1 starts at 5159,
        // inside bucket 0, so its last bucket is 1.
        return start % bucket_width != 0 ? first + 1 : first;
    };
    auto begin = static_cast<std::uint64_t>((window_start + column_width - 1) / column_width);
    // The first bucket's predecessor must still be analysable (it always is
    // inside the window; checked all the same).
    while (true) {
        const std::uint64_t first = static_cast<std::uint64_t>(static_cast<unsigned __int128>(begin) * column_width /
                                                                bucket_width);
        const std::uint64_t first_needed = first >= 2 ? (first - 1) * frames - 1 : 0;
        if (first_needed >= samples_.dropped()) break;
        ++begin;
    }
    // end is then backed off until column end - 1 blends only complete buckets; the max keeps the
    // span from running backwards.
    auto end = static_cast<std::uint64_t>(window_end / column_width);  // columns wholly before the end
    while (end > begin && last_bucket(end - 1) >= complete) --end;
    return {static_cast<std::int64_t>(begin), static_cast<std::int64_t>(std::max(begin, end))};
}

std::uint32_t Traktor::bucket_frames_for(std::uint32_t rows_per_column) const {
    // At 44100 Hz spr is 5159: one row per column gives (5159 + 27) / 28 = 185 frames; 16 rows
    // give 2948, capped to 980.
    const std::uint64_t frames = (std::uint64_t{rows_per_column} * spr_ + kRowsPerRecord - 1) / kRowsPerRecord;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(largest_bucket_, frames));
}

// A new bucket size invalidates every cached column and the carried rising half, since both were
// cut at the old edges.
void Traktor::select_zoom(std::uint32_t rows_per_column) {
    const std::uint32_t frames = bucket_frames_for(rows_per_column);
    if (frames == bucket_frames_) return;
    bucket_frames_ = frames;
    cache_.clear();
    previous_valid_ = false;
}

// Reads the bucket's frames, preceded by the previous bucket's last sample when there is one, into
// shares_. The falling half stays in this bucket's column; the rising half is added to the next
// one. shares_ is overwritten by each call.
const traktor::dsp::Shares& Traktor::shares(std::uint64_t bucket, std::uint32_t frames, std::uint32_t source_rows) {
    const bool has_previous = bucket > 0;
    const std::size_t count = frames + (has_previous ? 1u : 0u);
    bucket_samples_.resize(count);
    const std::uint64_t start = bucket * frames - (has_previous ? 1 : 0);
    samples_.read(start, bucket_samples_);  // retention checked by the caller
    traktor::dsp::shares_into(bucket_samples_, has_previous, frames, source_rows, shares_);
    ++rasterised_;
    return shares_;
}

traktor::ColumnPtr Traktor::cache_column(std::uint64_t bucket, std::uint32_t source_rows,
                                         std::uint64_t total_frames) {
    const std::uint64_t f = bucket_frames_;
    // These checks run before the cache lookup, so a cached column whose samples were since
    // evicted is not returned; render leaves such a column black.
    if (f == 0) return nullptr;
    const unsigned __int128 bucket_end = (static_cast<unsigned __int128>(bucket) + 1) * f;
    if (total_frames < bucket_end) return nullptr;  // not complete yet
    // First frame needed: the sample before bucket k - 1.
    const std::uint64_t first_needed = bucket >= 2 ? (bucket - 1) * f - 1 : 0;
    if (first_needed < samples_.dropped()) return nullptr;

    if (traktor::ColumnPtr cached = cache_.find(bucket, source_rows)) return cached;

    const std::uint32_t frames = bucket_frames_;
    // The predecessor's rising half is recomputed only when the last built column was not bucket -
    // 1 at this row count, such as on a render's first column or after a jump.
    if (bucket > 0 && !(previous_valid_ && previous_bucket_ == bucket - 1 && previous_rows_ == source_rows)) {
        shares(bucket - 1, frames, source_rows);
        std::swap(shares_.rising, previous_rising_);
    }
    shares(bucket, frames, source_rows);

    std::shared_ptr<traktor::Column> column = cache_.spare();
    column->cells = shares_.falling;
    // Bucket 0 has no predecessor, so its column is its falling half alone.
    if (bucket > 0) {
        for (std::size_t m = 0; m < column->cells.size(); ++m) {
            traktor::dsp::Cell& c = column->cells[m];
            const traktor::dsp::Cell& r = previous_rising_[m];
            c.coverage = traktor::dsp::flush(c.coverage + r.coverage);
            c.low = traktor::dsp::flush(c.low + r.low);
            c.mid = traktor::dsp::flush(c.mid + r.mid);
            c.high = traktor::dsp::flush(c.high + r.high);
        }
    }
    // Carrying this bucket's rising half lets building bucket + 1 next skip the recomputation.
    std::swap(shares_.rising, previous_rising_);
    previous_bucket_ = bucket;
    previous_rows_ = source_rows;
    previous_valid_ = true;

    const auto& cells = column->cells;
    std::uint32_t first = 0;
    while (first < source_rows && !lit(cells[first])) ++first;
    std::uint32_t last = source_rows;
    while (last > first && !lit(cells[last - 1])) --last;
    // first_lit above last_lit marks an empty column, which render skips.
    if (first == last) {  // nothing lit
        column->first_lit = 1;
        column->last_lit = 0;
    } else {
        column->first_lit = first;
        column->last_lit = last - 1;
    }

    cache_.insert(bucket, source_rows, column);
    return column;
}

// Draws columns x0 to x1 of a width x source_rows image and leaves any column it cannot fully
// build black.
void Traktor::render(Traktor& t, std::int64_t first_column, std::uint32_t rows_per_column, std::uint32_t width,
                     std::uint64_t source_rows, std::uint32_t style, std::uint64_t oldest_frame,
                     std::uint64_t total_frames, std::vector<std::uint8_t>& image, std::uint32_t x0,
                     std::uint32_t x1) {
    using traktor::dsp::Cell;
    // select_zoom may clear the cache. Cached buckets are then dropped below (dropped + 1) /
    // bucket_frames_ + 1, e.g. 1000 frames dropped with 185-frame buckets gives 6.
    t.select_zoom(rows_per_column);
    // A bucket is drawn only while the sample before its predecessor is held.
    if (t.samples_.dropped() > 0) t.cache_.drop_before((t.samples_.dropped() + 1) / t.bucket_frames_ + 1);

    x1 = std::min(x1, width);
    // At 44100 Hz, width 1000 and one row per column: 1000 x 5159 / 5180 + 2 = 997 buckets, so the
    // budget is 1994 columns, capped by kColumnCacheBudget.
    if (t.policy_ == traktor::CachePolicy::last_view) {
        // The buckets under the picture, twice: a scrolled picture reuses
        // most of the last one.
        const std::uint64_t buckets =
            std::uint64_t{width} * rows_per_column * t.spr_ / (kRowsPerRecord * t.bucket_frames_) + 2;
        const auto column = traktor::ColumnCache::column_bytes(static_cast<std::uint32_t>(source_rows));
        t.cache_.set_budget(std::min(2 * buckets * column, traktor::kColumnCacheBudget));
    }
    const std::size_t rows = static_cast<std::size_t>(source_rows);
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    // A partial draw relies on image already holding width x rows pixels from an earlier render.
    if (x0 == 0 && x1 == width) image.resize(stride * rows);
    std::uint8_t* const pixels = image.data();
    fill_black_columns(pixels, width, rows, x0, x1);
    const std::uint32_t s = static_cast<std::uint32_t>(source_rows);

    // Frames x 28 keeps column and bucket edges whole.
    const std::uint64_t column_width = std::uint64_t{rows_per_column} * t.spr_;
    const std::uint64_t bucket_width = kRowsPerRecord * t.bucket_frames_;
    const unsigned __int128 window_start = static_cast<unsigned __int128>(oldest_frame) * kRowsPerRecord;
    const unsigned __int128 window_end = static_cast<unsigned __int128>(total_frames) * kRowsPerRecord;
    t.blend_.resize(rows);

    for (std::uint32_t x = x0; x < x1; ++x) {
        const std::int64_t c = first_column + static_cast<std::int64_t>(x);
        if (c < 0) continue;
        const unsigned __int128 start = static_cast<unsigned __int128>(c) * column_width;
        // Only columns whose whole span lies in the window are drawn; others keep the black fill.
        if (start < window_start || start + column_width > window_end) continue;

        traktor::raster::bucket_weights(start, column_width, bucket_width, t.weights_);
        // Fetch in bucket order, so new buckets are rasterised in sequence and
        // each reuses its predecessor's rising half; sum in weight order.
        const std::size_t n = t.weights_.size();
        t.columns_.assign(n, nullptr);
        t.fetch_order_.resize(n);
        for (std::size_t i = 0; i < n; ++i) t.fetch_order_[i] = i;
        std::sort(t.fetch_order_.begin(), t.fetch_order_.end(),
                  [&w = t.weights_](std::size_t a, std::size_t b) { return w[a].bucket < w[b].bucket; });
        // A single missing bucket leaves the whole column black.
        bool available = true;
        for (const std::size_t i : t.fetch_order_) {
            t.columns_[i] = t.cache_column(t.weights_[i].bucket, s, total_frames);
            if (!t.columns_[i]) {
                available = false;
                break;
            }
        }
        if (!available) continue;

        // lo and hi become the union of the buckets' lit ranges; with none lit, the column stays
        // black.
        std::uint32_t lo = s, hi = 0;
        for (const auto& column : t.columns_) {
            if (column->first_lit > column->last_lit) continue;
            lo = std::min(lo, column->first_lit);
            hi = std::max(hi, column->last_lit);
        }
        if (lo > hi) continue;

        Cell* blend = t.blend_.data();
        std::fill(blend + lo, blend + hi + 1, Cell{0.0f, 0.0f, 0.0f, 0.0f});
        // Rows outside a column's lit range would add +0 and are skipped.
        for (std::size_t b = 0; b < t.columns_.size(); ++b) {
            const float w = t.weights_[b].weight;
            const traktor::Column& column = *t.columns_[b];
            const Cell* cells = column.cells.data();
            for (std::uint32_t m = column.first_lit; m <= column.last_lit; ++m) {
                blend[m].coverage = blend[m].coverage + w * cells[m].coverage;
                blend[m].low = blend[m].low + w * cells[m].low;
                blend[m].mid = blend[m].mid + w * cells[m].mid;
                blend[m].high = blend[m].high + w * cells[m].high;
            }
        }
        // Source row m (amplitude -1 at m = 0) lands on image row rows - 1 - m.
        for (std::uint32_t m = lo; m <= hi; ++m) {
            // All-zero rows keep the black fill; lit ones go through raster::pixel with the mode's
            // style and kRenderGain.
            if (!lit(blend[m])) continue;
            const traktor::raster::Pixel p = traktor::raster::pixel(
                blend[m], style, traktor::raster::Colour{0.0f, 0.0f, 0.0f}, false, traktor::raster::kRenderGain);
            std::memcpy(pixels + (rows - 1 - m) * stride + std::size_t{x} * 4, p.data(), 4);
        }
    }
    // Releases the references to cached columns until the next render.
    t.columns_.clear();
}

}  // namespace kv
