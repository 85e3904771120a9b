/*
 * The processor splits pushed interleaved frames into record-sized left and right buffers and
 * hands each block, in order, to the frame history, to the shared record analysis when a record
 * completes, and then to every family kept for the mode mask. Construction picks the families that
 * serve the rate and draw a requested mode, and sizes one FrameHistory and one RecordAnalysis to
 * the largest need among them. render validates a request, turns its position into the last column
 * to show, and builds a RenderWindow. draw then reuses columns that were settled in the previous
 * render and renders the rest. A Fit finally copies that image into the caller's pixels at the
 * requested height.
 */
#include "engine/processor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/expansion.h"
#include "engine/fit.h"
#include "engine/image_columns.h"
#include "engine/modern.h"
#include "engine/og.h"
#include "engine/rekordbox.h"
#include "engine/render_limits.h"
#include "engine/traktor.h"
#include "engine/v1.h"

namespace kv {

// Whole records needed to cover kHistorySeconds, rounded up, plus two records of slack; if the
// history spans 10.3 records, the limit is 13 * kRowsPerRecord rows.
std::size_t row_limit(std::uint32_t rate) {
    const std::uint64_t spr = record_frames(rate);
    const std::uint64_t records = (kHistorySeconds * rate + spr - 1) / spr;
    return static_cast<std::size_t>(kRowsPerRecord * records + 2 * kRowsPerRecord);
}

// Seconds per row: one record's duration divided by its rows, or 0 when the mode cannot be drawn
// at this rate.
double mode_record_seconds(std::uint32_t rate, std::uint32_t mode) {
    if (mode_status(rate, mode) != kOk) return 0.0;
    return static_cast<double>(record_frames(rate)) / static_cast<double>(rate) / static_cast<double>(kRowsPerRecord);
}

namespace {

// What a family is built from: the rate and the analyses it shares with
// other families (null when no family kept needs them).
struct Shared {
    std::uint32_t rate;
    EngineOptions options;
    std::shared_ptr<RecordAnalysis> records;  // modes 0 and 1
    std::shared_ptr<FrameHistory> frames;     // families that read pushed frames back
};

template <class F>
constexpr bool reads_records = F::kId == FamilyId::og || F::kId == FamilyId::v1;
// A family reads frames back exactly when it declares a static frames_kept(rate).
template <class F>
constexpr bool reads_frames = requires(std::uint32_t rate) { F::frames_kept(rate); };

// Chooses the constructor by family kind at compile time; Traktor also takes its cache policy from
// the options.
template <class F>
std::unique_ptr<Family> make(const Shared& shared) {
    if constexpr (reads_records<F>) {
        return std::make_unique<FamilyNode<F>>(row_limit(shared.rate), shared.records, shared.rate);
    } else if constexpr (F::kId == FamilyId::traktor) {
        const auto policy =
            shared.options.view_sized_caches ? traktor::CachePolicy::last_view : traktor::CachePolicy::budget;
        return std::make_unique<FamilyNode<F>>(shared.rate, shared.frames, policy);
    } else if constexpr (reads_frames<F>) {
        return std::make_unique<FamilyNode<F>>(shared.rate, shared.frames);
    } else {
        return std::make_unique<FamilyNode<F>>(shared.rate);
    }
}

// Frames the family reads back, 0 for none.
template <class F>
std::size_t frames_kept(std::uint32_t rate) {
    if constexpr (reads_frames<F>) {
        return F::frames_kept(rate);
    } else {
        return 0;
    }
}

// Type-erased construction and needs of one family, so the processor can walk kFamilies at run
// time.
struct Maker {
    std::unique_ptr<Family> (*make)(const Shared&);
    std::size_t (*frames_kept)(std::uint32_t rate);
    bool reads_records;
};

template <class F>
constexpr Maker maker() {
    return {&make<F>, &frames_kept<F>, reads_records<F>};
}

// Indexed by FamilyId, in the order of kFamilies.
constexpr std::array<Maker, kFamilyCount> kMakers{maker<Og>(),      maker<V1>(),        maker<Modern>(),
                                                  maker<Traktor>(), maker<Rekordbox>(), maker<Expansion>()};
static_assert(Og::kId == FamilyId::og && V1::kId == FamilyId::v1 && Modern::kId == FamilyId::modern &&
                  Traktor::kId == FamilyId::traktor && Rekordbox::kId == FamilyId::rekordbox &&
                  Expansion::kId == FamilyId::expansion,
              "kMakers follows FamilyId");

// The modes of `mode_mask` that `family` draws at `rate`.
bool keeps(const FamilyModes& family, std::uint32_t rate, std::uint32_t mode_mask) {
    // A family is kept only if it serves the rate and at least one of its modes is in the mask.
    if (!family.serves(rate)) return false;
    for (std::uint32_t m = family.first_mode; m < family.first_mode + family.mode_count; ++m) {
        if ((mode_mask & mode_bit(static_cast<int>(m))) != 0) return true;
    }
    return false;
}

bool valid_rows_per_column(std::uint32_t z) { return z == 1 || z == 2 || z == 4 || z == 8 || z == 16; }

}  // namespace

// Mask bits above the known modes are dropped; a mask with no known mode bit yields null.
std::unique_ptr<Processor> Processor::create(std::uint32_t rate, std::uint32_t mode_mask, EngineOptions options) {
    if (rate < kMinRate || rate > kMaxRate) return nullptr;
    if ((mode_mask & kAllModes) == 0) return nullptr;
    return std::unique_ptr<Processor>(new Processor(rate, mode_mask & kAllModes, options));
}

Processor::Processor(std::uint32_t rate, std::uint32_t mode_mask, EngineOptions options)
    : rate_(rate), mode_mask_(mode_mask), options_(options), spr_(record_frames(rate)), record_left_(spr_), record_right_(spr_) {
    // The first pass only gathers needs, so that the shared analyses exist before any family is
    // built around them.
    std::size_t frames = 0;
    bool records = false;
    for (const FamilyModes& f : kFamilies) {
        if (!keeps(f, rate, mode_mask)) continue;
        const Maker& m = kMakers[static_cast<std::size_t>(f.id)];
        frames = std::max(frames, m.frames_kept(rate));
        records = records || m.reads_records;
    }
    if (records) records_ = std::make_shared<RecordAnalysis>(row_limit(rate));
    if (frames > 0) frames_ = std::make_shared<FrameHistory>(frames);

    const Shared shared{rate, options, records_, frames_};
    for (const FamilyModes& f : kFamilies) {
        if (!keeps(f, rate, mode_mask)) continue;
        families_.push_back(kMakers[static_cast<std::size_t>(f.id)].make(shared));
        // Modes of a kept family that are not in the mask stay null in by_mode_, so render reports
        // them unavailable.
        for (std::uint32_t m = f.first_mode; m < f.first_mode + f.mode_count; ++m) {
            if ((mode_mask & mode_bit(static_cast<int>(m))) != 0) by_mode_[m] = families_.back().get();
        }
    }
}

// Writes at record_fill_ in the record buffers; non-finite samples become 0 and are counted.
void Processor::take_frames(const float* samples, std::uint32_t frames, std::uint32_t channels) {
    float* left = record_left_.data() + record_fill_;
    float* right = record_right_.data() + record_fill_;
    std::uint32_t f = 0;
#if defined(__SSE2__)
    // Stereo, four frames at a time while they are all finite.
    if (channels == 2) {
        const __m128i exponent = _mm_set1_epi32(0x7f800000);
        for (; f + 4 <= frames; f += 4) {
            const __m128 a = _mm_loadu_ps(samples + 2 * std::size_t{f});
            const __m128 b = _mm_loadu_ps(samples + 2 * std::size_t{f} + 4);
            // A lane whose exponent bits are all ones is an infinity or NaN; any such lane among
            // the eight floats hands this and all later frames to the scalar loop.
            const __m128i special = _mm_or_si128(
                _mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(a), exponent), exponent),
                _mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(b), exponent), exponent));
            if (_mm_movemask_epi8(special) != 0) break;  // the rest one by one
            // a holds L0 R0 L1 R1 and b holds L2 R2 L3 R3; the even lanes give L0 L1 L2 L3 and the
            // odd lanes the right channel.
            _mm_storeu_ps(left + f, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
            _mm_storeu_ps(right + f, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
        }
    }
#endif
    for (; f < frames; ++f) {
        const float* frame = samples + static_cast<std::size_t>(f) * channels;
        float l = frame[0];
        // Mono feeds both channels; with more than two channels, only the first two are read.
        float r = channels == 1 ? frame[0] : frame[1];
        if (!std::isfinite(l)) {
            l = 0.0f;
            ++nonfinite_;
        }
        if (!std::isfinite(r)) {
            r = 0.0f;
            // A mono sample counts once: it is one pushed sample.
            if (channels > 1) ++nonfinite_;
        }
        left[f] = l;
        right[f] = r;
    }
}

std::int32_t Processor::push(const float* samples, std::uint32_t frames, std::uint32_t channels) {
    if (frames == 0) return kOk;
    if (channels > 2) channel_flag_ = false;

    std::uint32_t done = 0;
    while (done < frames) {
        // Up to the end of the record being filled.
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames - done, spr_ - record_fill_));
        take_frames(samples + static_cast<std::size_t>(done) * channels, n, channels);
        const std::span<const float> left(record_left_.data() + record_fill_, n);
        const std::span<const float> right(record_right_.data() + record_fill_, n);
        record_fill_ += n;
        done += n;

        Block block{left, right, {}, {}, done == frames};
        const bool completes = record_fill_ == spr_;
        if (completes) {
            block.record_left = record_left_;
            block.record_right = record_right_;
            record_fill_ = 0;  // a failed record is dropped too, so the next one starts clean
        }
        if (frames_) frames_->push(left, right);
        // Analysis runs before the family pushes so that modes 0 and 1 see the new record. On
        // failure, this block's frames are counted but no rows are, and the rest of the call is
        // not taken.
        if (completes && records_ && !records_->analyse(block.record_left, block.record_right, kRowsPerRecord)) {
            total_frames_ += n;
            return kAnalysisFailed;
        }
        for (const auto& family : families_) {
            if (!family->push(block)) {
                total_frames_ += n;
                return kAnalysisFailed;
            }
        }
        total_frames_ += n;
        if (completes) rows_produced_ += kRowsPerRecord;
    }
    return kOk;
}

KvStats Processor::stats() const {
    KvStats s{};
    s.sample_rate = rate_;
    s.history_frames = rate_ * static_cast<std::uint32_t>(kHistorySeconds);
    s.total_frames = total_frames_;
    // Only whole analysed records count, so a partly filled record adds nothing.
    s.analysed_frames = (rows_produced_ / kRowsPerRecord) * spr_;
    s.oldest_frame = total_frames_ > s.history_frames ? total_frames_ - s.history_frames : 0;
    s.render_serial = render_serial_;
    s.nonfinite_samples = nonfinite_;
    s.memory_bytes = memory_bytes();
    return s;
}

std::uint64_t Processor::memory_bytes() const {
    std::uint64_t bytes = (record_left_.capacity() + record_right_.capacity()) * sizeof(float);
    if (records_) bytes += records_->memory_bytes();
    if (frames_) bytes += frames_->retained_bytes();
    // The previous image is counted only while it can still be reused.
    if (previous_.valid) bytes += previous_.image.capacity();
    for (const auto& family : families_) bytes += family->memory_bytes();
    return bytes;
}

// Draws `w` for `family` into one of two buffers and returns the one holding the result. With no
// settled columns, it renders everything without caching and invalidates a previous image of the
// same mode.
const std::vector<std::uint8_t>* Processor::draw(Family& family, RenderWindow& w) {
    const ColumnSpan settled = family.settled(w);
    if (settled.empty()) {
        if (previous_.mode == w.mode) previous_.valid = false;
        return family.render(w, image_) ? &image_ : nullptr;
    }
    // Columns final both then and now, inside both windows, are copied.
    const std::int64_t end = w.first_column + static_cast<std::int64_t>(w.width);
    std::int64_t lo = 0, hi = 0;
    // The copied range lies in the intersection of both settled spans and both windows: previous
    // first column 100 and width 50, now 110 and width 50, all settled, gives lo 110 and hi 150.
    // Columns 110 to 149 come from previous column 10 onward, and only x 40 to 49 are rendered.
    if (previous_.same_geometry(w)) {
        lo = std::max({settled.begin, previous_.settled.begin, w.first_column, previous_.first_column});
        hi = std::min({settled.end, previous_.settled.end, end,
                       previous_.first_column + static_cast<std::int64_t>(previous_.width)});
    }
    Status status;
    if (lo < hi) {
        const std::size_t rows = static_cast<std::size_t>(w.source_rows);
        // The image has the fit's source rows, not the requested height.
        image_.resize(static_cast<std::size_t>(w.width) * rows * 4);
        const auto x_lo = static_cast<std::uint32_t>(lo - w.first_column);
        const auto x_hi = static_cast<std::uint32_t>(hi - w.first_column);
        copy_columns(previous_.image.data(), static_cast<std::uint32_t>(lo - previous_.first_column), image_.data(),
                     x_lo, x_hi - x_lo, w.width, rows);
        w.draw_begin = 0;
        w.draw_end = x_lo;
        // The left and right remainders are rendered through the draw_begin and draw_end bounds;
        // the right one only if the left succeeded.
        if (w.draw_begin < w.draw_end) status = family.render(w, image_);
        w.draw_begin = x_hi;
        w.draw_end = w.width;
        if (status && w.draw_begin < w.draw_end) status = family.render(w, image_);
    } else {
        status = family.render(w, image_);
    }
    if (!status) {
        previous_.valid = false;
        return nullptr;
    }
    // The two buffers trade places: the image just drawn is the previous one
    // of the next render.
    image_.swap(previous_.image);
    previous_.valid = true;
    previous_.mode = w.mode;
    previous_.width = w.width;
    previous_.height = w.height;
    previous_.rows_per_column = w.rows_per_column;
    previous_.source_rows = w.source_rows;
    previous_.display_scale = w.display_scale;
    previous_.first_column = w.first_column;
    previous_.settled = settled;
    return &previous_.image;
}

std::int32_t Processor::render(const KvRenderRequest& request, std::uint8_t* pixels, std::size_t length,
                               KvRenderInfo& info) {
    // The 128-bit product cannot overflow before it is compared with the buffer length.
    const unsigned __int128 bytes = static_cast<unsigned __int128>(request.width) * request.height * 4;
    if (bytes > length) return kInvalid;
    if (request.mode >= kModeCount) return kInvalid;
    Family* const family = by_mode_[request.mode];
    if (mode_status(rate_, request.mode) != kOk || family == nullptr) return kUnavailable;

    const std::uint64_t pixel_count = std::uint64_t{request.width} * request.height;
    const double scale = request.display_scale;
    if (request.width < 1 || request.width > kMaxRenderWidth || request.height < kMinRenderHeight ||
        request.height > kMaxRenderHeight || pixel_count > kMaxRenderPixels ||
        !valid_rows_per_column(request.rows_per_column) || !std::isfinite(scale) || scale < kMinDisplayScale ||
        scale > kMaxDisplayScale) {
        return kInvalid;
    }

    const KvStats s = stats();
    // Position -1 means one record behind the newest frame; any position is clamped to the
    // analysed frames.
    std::uint64_t position = request.position == -1 ? (total_frames_ >= spr_ ? total_frames_ - spr_ : 0)
                                                    : static_cast<std::uint64_t>(request.position);
    if (position > s.analysed_frames) position = s.analysed_frames;

    // Rows at the position are position * kRowsPerRecord / spr_; dividing also by rows_per_column
    // gives whole columns, rounded down.
    const unsigned __int128 end_column = static_cast<unsigned __int128>(position) * kRowsPerRecord /
                                         (static_cast<unsigned __int128>(spr_) * request.rows_per_column);
    // Keeps end_column and end_column - width within int64; first_column may be negative early on,
    // and those columns are drawn empty.
    if (end_column > static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max() - request.width)) {
        return kInvalid;
    }
    const std::int64_t first_column = static_cast<std::int64_t>(end_column) - request.width;

    bool peak = false;
    for (const auto& f : families_) peak = peak || f->peak_seen();
    const Fit fit(request.mode, request.height, peak);
    RenderWindow window{request.mode,
                              first_column,
                              request.rows_per_column,
                              request.width,
                              request.height,
                              fit.source_rows,
                              scale,
                              mode_record_seconds(rate_, request.mode),
                              static_cast<double>(s.oldest_frame) * static_cast<double>(kRowsPerRecord) /
                                  static_cast<double>(spr_),
                              rows_produced_,
                              spr_,
                              s.oldest_frame,
                              s.total_frames,
                              position,
                              channel_flag_,
                              0,
                              request.width};
    const std::vector<std::uint8_t>* source = draw(*family, window);
    // render_serial_ advances only for renders that produced an image.
    if (source == nullptr) return kInvalid;
    ++render_serial_;
    // Fit converts the source rows of the drawn image to the requested height.
    fit.copy_to(*source, request.width, request.height, pixels);
    info.first_column = first_column;
    info.position = position;
    info.total_frames = total_frames_;
    info.serial = render_serial_;
    return kOk;
}

}  // namespace kv
