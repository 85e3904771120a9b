/*
 * Modern analyses pushed stereo audio into two stores and draws columns from them. Each sample
 * goes into an amplitude pyramid and into a two-hop window, and each full hop yields one
 * FeatureRow from the analyser. A render maps each output column's centre time to a chunk index at
 * a density set by the column rate and height / display_scale. Chunks are built from pyramid bins
 * and feature rows resampled to a fixed interval count, and cached by density and index;
 * invalidate_frontier drops entries built before their audio was all pushed. Columns whose records
 * match the previous render's are copied from its image, and the rest are shaded.
 */
#include "engine/modern.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "engine/image_columns.h"

namespace kv {

using namespace modern;

namespace {

constexpr RasterStyle kStyle{
    4.0f,   // min_thickness
    0.23f,  // value_ceiling
    1.0f,   // desaturation: the envelope is grey
    0.0f,   // grey_mix
    0.0f,   // invert_mix
    1.0f, 1.0f, 1.0f, 1.0f,  // knees: identity curve
    true,   // outer_envelope
};
// Top and bottom margins, in display rows, used by the crop in shade_columns.
constexpr RowMap kRowMap{10.0f, 1.0f, false};

// Samples a widest chunk (3840 ticks) covers, plus rounding.
std::uint64_t max_chunk_samples(std::uint32_t rate) { return kMaxChunkTicks * rate / kTicksPerSecond + 2; }

// Unsigned wraparound shows as a sum below a. For example, a = 2^64 - 1 and b = 2 give s = 1,
// which becomes the maximum instead.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t s = a + b;
    return s < a ? ~std::uint64_t{0} : s;
}

// NaN, zero and negative values all give 0 because !(v > 0) holds for each. Values of 2^64 or more
// saturate, since converting them would be undefined.
std::uint64_t to_index(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 18446744073709551616.0) return ~std::uint64_t{0};
    return static_cast<std::uint64_t>(v);
}

}  // namespace

// Each window holds two hops: [0, hop) is the previous hop and [hop, 2 x hop) is the hop being
// collected.
Modern::Modern(std::uint32_t rate)
    : rate_(rate),
      hop_(hop_size(rate)),
      pyramid_(rate, base_bin_size(rate)),
      feature_rows_(history_capacity(rate, hop_size(rate)), kElementsOnly),
      window_left_(2 * hop_, 0.0f),
      window_right_(2 * hop_, 0.0f) {
    const std::uint64_t samples = max_chunk_samples(rate);
    // Sized for the widest chunk so that build_into's clear and push_back calls do not reallocate
    // during renders.
    bins_.reserve(samples / pyramid_.base_bin() + 4);
    ranges_.reserve(kChunkTargetIntervals);
    rows_.reserve(samples / hop_ + 4);
    means_.reserve(kChunkTargetIntervals);
}

Status Modern::push(float left, float right) {
    pyramid_.push(left, right);
    ++samples_pushed_;

    // collected_ reaches hop_ at entry only after a failed analysis, because every success resets
    // it to 0.
    if (collected_ == hop_) {
        // The previous hop failed its analysis: a zero row keeps the row
        // index equal to the hop count, and its audio is not reused.
        feature_rows_.push(FeatureRow{});
        // The failed hop's audio would become the previous half of the next window, so it is
        // replaced with silence.
        std::fill(window_left_.begin(), window_left_.begin() + static_cast<std::ptrdiff_t>(hop_), 0.0f);
        std::fill(window_right_.begin(), window_right_.begin() + static_cast<std::ptrdiff_t>(hop_), 0.0f);
        collected_ = 0;
    }
    window_left_[hop_ + collected_] = left;
    window_right_[hop_ + collected_] = right;
    if (++collected_ < hop_) return Status::success();

    // Frame 1 of the two-hop window covers exactly this window.
    Result<FeatureRow> row = analyzer_.feature_frame(window_left_, window_right_, rate_, 1);
    // Returns with collected_ == hop_, which makes the next push add the zero row.
    if (!row) return Failure{row.error()};
    feature_rows_.push(*row);
    const auto hop = static_cast<std::ptrdiff_t>(hop_);
    // The finished hop moves into the first half to become the previous hop of the next window.
    // The second half is overwritten as the next hop fills.
    std::copy(window_left_.begin() + hop, window_left_.end(), window_left_.begin());
    std::copy(window_right_.begin() + hop, window_right_.end(), window_right_.begin());
    collected_ = 0;
    return Status::success();
}

Status Modern::push(const Block& block) {
    // The processor's frames are finite: no hop analysis can fail here.
    pyramid_.push_finite(block.left, block.right);
    const std::size_t n = block.left.size();
    for (std::size_t i = 0; i < n;) {
        if (collected_ == hop_) {
            // An earlier push left a failed hop (see push(left, right)).
            feature_rows_.push(FeatureRow{});
            std::fill(window_left_.begin(), window_left_.begin() + static_cast<std::ptrdiff_t>(hop_), 0.0f);
            std::fill(window_right_.begin(), window_right_.begin() + static_cast<std::ptrdiff_t>(hop_), 0.0f);
            collected_ = 0;
        }
        // For example, with hop 441, collected_ 400 and 100 block samples, take is 41. The hop
        // completes, and the next pass takes the remaining 59.
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n - i, hop_ - collected_));
        std::copy_n(block.left.data() + i, take, window_left_.begin() + static_cast<std::ptrdiff_t>(hop_ + collected_));
        std::copy_n(block.right.data() + i, take, window_right_.begin() + static_cast<std::ptrdiff_t>(hop_ + collected_));
        collected_ += take;
        samples_pushed_ += take;
        i += take;
        // The block ran out mid-hop, and collected_ carries the partial hop into the next push.
        if (collected_ < hop_) break;

        // Frame 1 of the two-hop window covers exactly this window.
        feature_rows_.push(analyzer_.finite_frame(window_left_, window_right_, rate_, 1));
        const auto hop = static_cast<std::ptrdiff_t>(hop_);
        std::copy(window_left_.begin() + hop, window_left_.end(), window_left_.begin());
        std::copy(window_right_.begin() + hop, window_right_.end(), window_right_.begin());
        collected_ = 0;
    }
    // Only a block that ends a push prunes the cache.
    if (block.ends_push) invalidate_frontier();
    return Status::success();
}

Status Modern::render(const RenderWindow& w, std::vector<std::uint8_t>& image) {
    return render(w.first_column, w.rows_per_column, w.width, w.height, w.display_scale, w.row_seconds,
                  w.window_start_row, w.rows_produced, image);
}

void Modern::invalidate_frontier() {
    const std::uint64_t span = kRetainedSeconds * rate_;
    // Entries that end before the retained span are dropped too, whether complete or not.
    const std::uint64_t oldest = samples_pushed_ > span ? samples_pushed_ - span : 0;
    // An entry built before all of its audio existed is stale now that more
    // has been pushed. That covers every entry ending within the margin of
    // the newest sample, and also one that a single push carried past it.
    cache_.remove_if([&](const ChunkCache::Entry& e) { return !e.complete || e.end_sample < oldest; });
}

void Modern::build_into(const ChunkRequest& req, Chunk& out) {
    // Forces at least one sample so that the last-row arithmetic below cannot underflow when count
    // is 0.
    const std::uint64_t n = req.count < 1 ? 1 : req.count;

    const AmplitudeRequest amp = amplitude_request(req.start, req.count, req.intervals, pyramid_.base_bin());
    const Ring<AmplitudePair>& level = pyramid_.level(amp.level);
    bins_.clear();
    for (std::uint64_t b = amp.first; b < amp.end; ++b) {
        const AmplitudePair* pair = level.get(b);
        // Bins the level no longer holds, or never held, read as zero pairs.
        bins_.push_back(pair != nullptr ? *pair : AmplitudePair{0.0f, 0.0f});
    }
    resample<2>(bins_, req.intervals, ResampleMode::extrema, ranges_);
    out.intervals.resize(req.intervals);
    for (std::size_t i = 0; i < ranges_.size(); ++i) out.intervals[i] = encode_interval(ranges_[i][0], ranges_[i][1]);

    rows_.clear();
    // Rows covering [start, start + n) run from start / hop to (start + n - 1) / hop. For example,
    // hop 441, start 1000 and n 500 give rows 2 and 3.
    const std::uint64_t last_row = (req.start + (n - 1)) / hop_;
    for (std::uint64_t r = req.start / hop_; r <= last_row; ++r) {
        const FeatureRow* row = feature_rows_.get(r);
        // Feature rows outside the retained history read as zero rows.
        rows_.push_back(row != nullptr ? *row : FeatureRow{});
    }
    resample<kBands>(rows_, req.intervals, ResampleMode::mean, means_);
    out.colors.resize(req.intervals);
    for (std::size_t i = 0; i < means_.size(); ++i) out.colors[i] = color_bytes(means_[i]);
}

void Modern::build_chunk(std::uint64_t index, double density, Chunk& out) {
    build_into(request(index, density, rate_), out);
}

const Chunk& Modern::chunk(std::uint64_t index, double density) {
    // The key holds density's bit pattern, so only bit-identical densities share entries; 0.0 and
    // -0.0 differ.
    const ChunkKey key{std::bit_cast<std::uint64_t>(density), index};
    if (const ChunkCache::Entry* hit = cache_.find(key)) return hit->chunk;

    const ChunkRequest req = request(index, density, rate_);
    const std::uint64_t end = saturating_add(req.start, req.count);
    // An entry is complete only when the pushed audio reaches past the chunk's end by the frontier
    // margin. Incomplete entries are discarded at the next invalidate_frontier.
    const bool complete = samples_pushed_ >= saturating_add(end, frontier_margin());
    ChunkCache::Entry& entry = cache_.insert(key, end, complete);
    build_into(req, entry.chunk);
    ++chunk_builds_;
    return entry.chunk;
}

ColumnRecord Modern::column(double time_seconds, double density) {
    const double ticks = time_seconds * static_cast<double>(kTicksPerSecond);
    const std::uint64_t w = chunk_ticks(density);
    const double wd = static_cast<double>(w);
    // m is the chunk holding the time, and offset is the fraction into it. For example, ticks =
    // 2.5 x w gives m = 2 and offset 0.5.
    const std::uint64_t m = to_index(std::floor(ticks / wd));
    const float offset = static_cast<float>((ticks - wd * static_cast<double>(m)) / wd);

    // Everything needed from chunk m is copied before another chunk is
    // requested: a request may rebuild the cache under the reference.
    const Chunk& here = chunk(m, density);
    const std::size_t n = here.intervals.size();
    // The clamp keeps s inside the chunk when float rounding makes n x offset reach n.
    const float slot = std::min(std::floor(static_cast<float>(n) * offset), static_cast<float>(n - 1));
    const std::size_t s = slot > 0.0f ? static_cast<std::size_t>(slot) : 0;
    const auto [lo, hi] = decode_interval(here.intervals[s]);
    const std::array<float, 3> rgb = sample_color(here.colors, offset);
    std::pair<float, float> prev{0.0f, 0.0f};
    std::pair<float, float> next{0.0f, 0.0f};
    const bool prev_in_chunk = s > 0;
    const bool next_in_chunk = s + 1 < n;
    if (prev_in_chunk) prev = decode_interval(here.intervals[s - 1]);
    if (next_in_chunk) next = decode_interval(here.intervals[s + 1]);

    // At a chunk edge, the neighbour interval comes from the adjacent chunk. The next chunk is
    // built only once audio has been pushed past its start.
    if (!prev_in_chunk && m > 0) prev = decode_interval(chunk(m - 1, density).intervals.back());
    const double pushed_seconds = static_cast<double>(samples_pushed_) / static_cast<double>(rate_);
    const double next_start = (static_cast<double>(m) + 1.0) * wd / static_cast<double>(kTicksPerSecond);
    if (!next_in_chunk && pushed_seconds > next_start) next = decode_interval(chunk(m + 1, density).intervals.front());

    ColumnRecord record;
    record.lo = lo;
    record.hi = hi;
    // The extended range widens the column by its neighbours, skipping NaN values.
    record.lo_ext = min_skip_nan(min_skip_nan(lo, prev.first), next.first);
    record.hi_ext = max_skip_nan(max_skip_nan(hi, prev.second), next.second);
    record.r = rgb[0];
    record.g = rgb[1];
    record.b = rgb[2];
    return record;
}

Status Modern::render(std::int64_t first_column, std::uint32_t rows_per_column, std::uint32_t width,
                      std::uint32_t height, double display_scale, double row_seconds, double window_start_row,
                      std::uint64_t rows_produced, std::vector<std::uint8_t>& image) {
    // window_start_row may be infinite but not NaN, so the comparisons below stay meaningful.
    if (width == 0 || height == 0 || rows_per_column == 0 || !std::isfinite(display_scale) || !(display_scale > 0.0) ||
        !std::isfinite(row_seconds) || !(row_seconds > 0.0) || std::isnan(window_start_row)) {
        return Failure{"Invalid Modern render window"};
    }
    const double column_seconds = row_seconds * static_cast<double>(rows_per_column);
    const double density =
        source::density(1.0 / column_seconds, static_cast<double>(height) / display_scale);

    columns_.resize(width);
    valid_.resize(width);
    for (std::uint32_t k = 0; k < width; ++k) {
        const std::int64_t c = first_column + static_cast<std::int64_t>(k);
        bool valid = c >= 0;
        if (valid) {
            // The 128-bit product cannot overflow for any column index and rows_per_column.
            const unsigned __int128 first_row = static_cast<unsigned __int128>(c) * rows_per_column;
            // A column is drawn only when all of its rows lie in [window_start_row,
            // rows_produced), and the rest become black.
            valid = static_cast<double>(first_row) >= window_start_row &&
                    first_row + rows_per_column <= static_cast<unsigned __int128>(rows_produced);
        }
        valid_[k] = valid ? 1 : 0;
        // Each column is sampled at its centre time, (c + 0.5) x column_seconds.
        columns_[k] = valid ? column((static_cast<double>(c) + 0.5) * column_seconds, density) : ColumnRecord{};
    }

    // A column's pixels depend only on its record (or on being invalid) and
    // the geometry: columns equal to the same column of the previous render
    // are copied from it, the rest shaded, in runs.
    const std::size_t row_bytes = std::size_t{width} * 4;
    image.resize(row_bytes * height);
    Previous& p = previous_;
    // Reuse needs exactly the same geometry, with doubles compared exactly, and a previous image.
    const bool same = p.width == width && p.height == height && p.rows_per_column == rows_per_column &&
                      p.display_scale == display_scale && p.row_seconds == row_seconds && !p.image.empty();
    const auto unchanged = [&](std::uint32_t k) {
        if (!same) return false;
        // pk is the same absolute column in the previous render. For example, first_column 103
        // against a previous 100 gives k = 0 to pk = 3.
        const std::int64_t pk = first_column + static_cast<std::int64_t>(k) - p.first_column;
        if (pk < 0 || pk >= static_cast<std::int64_t>(width)) return false;
        const auto i = static_cast<std::size_t>(pk);
        if (p.valid[i] != valid_[k]) return false;
        // Invalid columns match whatever their records. Valid records are compared bytewise, so
        // 0.0 against -0.0 is shaded again.
        return !valid_[k] || std::memcmp(&p.records[i], &columns_[k], sizeof(ColumnRecord)) == 0;
    };
    for (std::uint32_t k = 0; k < width;) {
        std::uint32_t end = k + 1;
        const bool copy = unchanged(k);
        while (end < width && unchanged(end) == copy) ++end;
        if (copy) {
            copy_columns(p.image.data(), static_cast<std::uint32_t>(first_column + k - p.first_column), image.data(), k,
                         end - k, width, height);
        } else {
            shade_columns(k, end, width, height, display_scale, image);
        }
        k = end;
    }

    // Saved after drawing so that the next render can compare against this one.
    p.width = width;
    p.height = height;
    p.rows_per_column = rows_per_column;
    p.display_scale = display_scale;
    p.row_seconds = row_seconds;
    p.first_column = first_column;
    p.records.assign(columns_.begin(), columns_.end());
    p.valid.assign(valid_.begin(), valid_.end());
    p.image.assign(image.begin(), image.end());
    return Status::success();
}

void Modern::shade_columns(std::uint32_t x0, std::uint32_t x1, std::uint32_t width, std::uint32_t height,
                           double display_scale, std::vector<std::uint8_t>& image) {
    // The raster of render_columns, produced only for the rows that the
    // crop reads, one row at a time.
    const float scale = static_cast<float>(display_scale);
    const std::size_t n = x1 - x0;
    // Shapes are computed only for this run's records.
    shape_columns(std::span<const ColumnRecord>(columns_).subspan(x0, n), kStyle, scale, shapes_);
    row_pixels_.resize(n);

    // Crop: the drawing band between the margins fills the output height.
    const double h = height;
    const double top = kRowMap.top_margin;
    // For example, display_scale 200 and height 400 give offset 20 and band (200 - 11) x 400 / 200
    // = 378.
    const double band = (display_scale - (top + kRowMap.bottom_margin)) * h / display_scale;
    const double offset = top * h / display_scale;
    const std::size_t row_bytes = std::size_t{width} * 4;
    const std::size_t range_bytes = n * 4;
    std::uint32_t previous = height;  // no row yet
    for (std::uint32_t j = 0; j < height; ++j) {
        // With those numbers, j = 0 reads floor(0.5 / 400 x 378 + 20) = 20.
        const double source = std::floor((static_cast<double>(j) + 0.5) / h * band + offset);
        const std::uint32_t r =
            source > 0.0 ? static_cast<std::uint32_t>(std::min(source, static_cast<double>(height - 1))) : 0;
        std::uint8_t* out = &image[j * row_bytes];
        // r never decreases with j and previous starts at height, which r never reaches. So a
        // repeat always has a row above it to copy from.
        if (r == previous) {  // raster rows are read in order, some twice
            std::memcpy(out + x0 * 4, out - row_bytes + x0 * 4, range_bytes);
            continue;
        }
        previous = r;
        float y = 0.0f;
        const bool has_value = row_value(r, height, kRowMap, scale, y);
        shade_row(shapes_, has_value, y, kStyle, row_pixels_.data());
        pixel_bytes({row_pixels_[0].data(), range_bytes}, out + x0 * 4);
        for (std::uint32_t k = x0; k < x1; ++k) {
            // Invalid columns are overwritten with opaque black after the run is shaded.
            if (valid_[k]) continue;
            out[4 * k + 0] = 0;
            out[4 * k + 1] = 0;
            out[4 * k + 2] = 0;
            out[4 * k + 3] = 255;
        }
    }
}

std::uint64_t Modern::payload() const {
    constexpr std::uint64_t kPairBytes = 8;
    constexpr std::uint64_t kRowBytes = 32;
    std::uint64_t pairs = 0;
    for (std::size_t j = 0; j < kPyramidLevels; ++j) pairs += pyramid_.level(j).size();
    // Counts the previous hop and the samples collected so far, for both channels, at 4 bytes per
    // float.
    const std::uint64_t hop_samples = 2 * hop_ + 2 * collected_;  // previous and current hop, both channels
    // An estimate: 8 bytes per amplitude pair, 32 per feature row, plus the cache and the previous
    // image's capacity.
    return pairs * kPairBytes + feature_rows_.size() * kRowBytes + 4 * hop_samples + cache_.retained_bytes() +
           previous_.image.capacity();
}

}  // namespace kv
