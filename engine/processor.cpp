#include "engine/processor.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/fit.h"

namespace kv {

std::size_t row_limit(std::uint32_t rate) {
    const std::uint64_t spr = record_frames(rate);
    const std::uint64_t records = (kHistorySeconds * rate + spr - 1) / spr;
    return static_cast<std::size_t>(kRowsPerRecord * records + 2 * kRowsPerRecord);
}

std::int32_t mode_status(std::uint32_t rate, std::uint32_t mode) {
    if (mode >= kModeCount) return kInvalid;
    if (rate < kMinRate || rate > kMaxRate) return kUnavailable;
    if (mode <= 2) return kOk;
    if (mode <= 6) return rate < 22050 ? kUnavailable : kOk;
    return rate == 44100 || rate == 48000 ? kOk : kUnavailable;
}

double mode_record_seconds(std::uint32_t rate, std::uint32_t mode) {
    if (mode_status(rate, mode) != kOk) return 0.0;
    return static_cast<double>(record_frames(rate)) / static_cast<double>(rate) / static_cast<double>(kRowsPerRecord);
}

std::unique_ptr<Processor> Processor::create(std::uint32_t rate, std::uint32_t mode_mask) {
    if (rate < kMinRate || rate > kMaxRate) return nullptr;
    if ((mode_mask & kAllModes) == 0) return nullptr;
    return std::unique_ptr<Processor>(new Processor(rate, mode_mask & kAllModes));
}

bool Processor::serves(std::uint32_t first_mode, std::uint32_t last_mode) const {
    for (std::uint32_t mode = first_mode; mode <= last_mode; ++mode) {
        if ((mode_mask_ & mode_bit(static_cast<int>(mode))) != 0 && mode_status(rate_, mode) == kOk) return true;
    }
    return false;
}

Processor::Processor(std::uint32_t rate, std::uint32_t mode_mask)
    : rate_(rate), mode_mask_(mode_mask), spr_(record_frames(rate)) {
    if (serves(0, 0)) og_.emplace(row_limit(rate));
    if (serves(2, 2)) modern_.emplace(rate);
    if (serves(1, 1)) v1_.emplace(row_limit(rate));
    if (og_ || v1_) {
        record_left_.reserve(spr_);
        record_right_.reserve(spr_);
    }
    if (serves(10, 12)) expansion_.emplace(rate);
    if (serves(3, 6)) traktor_.emplace(rate);
    if (serves(7, 9)) rekordbox_.emplace(rate);
}

Status Processor::complete_record() {
    const std::span<const float> left(record_left_);
    const std::span<const float> right(record_right_);
    Status status;
    if (og_) status = og_->push_record(left, right, kRowsPerRecord, rate_);
    if (status && v1_) status = v1_->push(left, right, rate_);
    // A failed record is dropped so the next one starts clean.
    record_left_.clear();
    record_right_.clear();
    record_fill_ = 0;
    if (!status) return status;
    rows_produced_ += kRowsPerRecord;
    return Status::success();
}

std::int32_t Processor::push(const float* samples, std::uint32_t frames, std::uint32_t channels) {
    if (frames == 0) return kOk;
    if (channels > 2) channel_flag_ = false;
    const bool keep_record = og_ || v1_;

    for (std::uint32_t f = 0; f < frames; ++f) {
        const float* frame = samples + static_cast<std::size_t>(f) * channels;
        float left = frame[0];
        float right = channels == 1 ? frame[0] : frame[1];
        if (!std::isfinite(left)) {
            left = 0.0f;
            ++nonfinite_;
        }
        if (!std::isfinite(right)) {
            right = 0.0f;
            // A mono sample counts once: it is one pushed sample.
            if (channels > 1) ++nonfinite_;
        }
        if (keep_record) {
            record_left_.push_back(left);
            record_right_.push_back(right);
        }
        if (modern_ && !modern_->push(left, right)) return kAnalysisFailed;
        if (traktor_) traktor_->push(left, right);
        if (rekordbox_) rekordbox_->push(left, right);
        if (expansion_) expansion_->push(left, right);

        ++total_frames_;
        if (++record_fill_ == spr_) {
            if (!complete_record()) return kAnalysisFailed;
        }
    }
    if (modern_) modern_->invalidate_frontier();
    return kOk;
}

KvStats Processor::stats() const {
    KvStats s{};
    s.sample_rate = rate_;
    s.history_frames = rate_ * static_cast<std::uint32_t>(kHistorySeconds);
    s.total_frames = total_frames_;
    s.analysed_frames = (rows_produced_ / kRowsPerRecord) * spr_;
    s.oldest_frame = total_frames_ > s.history_frames ? total_frames_ - s.history_frames : 0;
    s.render_serial = render_serial_;
    s.nonfinite_samples = nonfinite_;
    s.memory_bytes = memory_bytes();
    return s;
}

std::uint64_t Processor::memory_bytes() const {
    std::uint64_t bytes = (record_left_.capacity() + record_right_.capacity()) * sizeof(float);
    if (og_) bytes += og_->memory_bytes();
    if (v1_) bytes += v1_->memory_bytes();
    if (modern_) bytes += modern_->payload();
    if (traktor_) bytes += traktor_->memory_bytes();
    if (rekordbox_) bytes += rekordbox_->memory_bytes();
    if (expansion_) bytes += expansion_->memory_bytes();
    return bytes;
}

bool Processor::draw(std::uint32_t mode, std::int64_t first_column, std::uint32_t rows_per_column,
                     std::uint32_t width, std::uint32_t height, std::uint64_t source_rows, double display_scale,
                     const KvStats& stats, std::uint64_t position) {
    const double window_start_row =
        static_cast<double>(stats.oldest_frame) * static_cast<double>(kRowsPerRecord) / static_cast<double>(spr_);
    switch (mode) {
        case 0:
            if (!og_) return false;
            return Og::render(*og_, first_column, rows_per_column, width, height, window_start_row, rows_produced_,
                              image_)
                .ok();
        case 1:
            if (!v1_) return false;
            V1::render(*v1_, first_column, rows_per_column, width, height, window_start_row, rows_produced_, image_);
            return true;
        case 2:
            if (!modern_) return false;
            return modern_
                ->render(first_column, rows_per_column, width, height, display_scale, mode_record_seconds(rate_, mode),
                        window_start_row, rows_produced_, image_)
                .ok();
        case 3:
        case 4:
        case 5:
        case 6:
            if (!traktor_) return false;
            Traktor::render(*traktor_, first_column, rows_per_column, width, source_rows, mode - kTraktorFirstMode,
                            stats.oldest_frame, stats.total_frames, image_);
            return true;
        case 7:
        case 8:
        case 9:
            if (!rekordbox_) return false;
            rekordbox_->render(first_column, rows_per_column, width, source_rows, display_scale,
                               mode_record_seconds(rate_, mode), mode, stats.oldest_frame, position, image_);
            return true;
        case 10:
        case 11:
        case 12:
            if (!expansion_) return false;
            expansion_->render(mode, first_column, rows_per_column, width, display_scale, height, spr_, image_);
            return true;
        default:
            return false;  // this family is not built yet
    }
}

namespace {

bool valid_rows_per_column(std::uint32_t z) { return z == 1 || z == 2 || z == 4 || z == 8 || z == 16; }

}  // namespace

std::int32_t Processor::render(const KvRenderRequest& request, std::uint8_t* pixels, std::size_t length,
                               KvRenderInfo& info) {
    const unsigned __int128 bytes =
        static_cast<unsigned __int128>(request.width) * request.height * 4;
    if (bytes > length) return kInvalid;
    if (request.mode >= kModeCount) return kInvalid;
    if (mode_status(rate_, request.mode) != kOk) return kUnavailable;
    if ((mode_mask_ & mode_bit(static_cast<int>(request.mode))) == 0) return kUnavailable;

    const std::uint64_t pixel_count = std::uint64_t{request.width} * request.height;
    const double scale = request.display_scale;
    if (request.width < 1 || request.width > 8192 || request.height < 63 || request.height > 2048 ||
        pixel_count > 8388608 || !valid_rows_per_column(request.rows_per_column) || !std::isfinite(scale) ||
        scale < 63.0 || scale > 2048.0) {
        return kInvalid;
    }
    if (request.mode >= 10 && (scale > static_cast<double>(request.height) || !channel_flag_)) return kInvalid;

    const KvStats s = stats();
    std::uint64_t position = request.position == -1 ? (total_frames_ >= spr_ ? total_frames_ - spr_ : 0)
                                                    : static_cast<std::uint64_t>(request.position);
    if (position > s.analysed_frames) position = s.analysed_frames;

    const unsigned __int128 end_column = static_cast<unsigned __int128>(position) * kRowsPerRecord /
                                         (static_cast<unsigned __int128>(spr_) * request.rows_per_column);
    if (end_column > static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max() - request.width)) {
        return kInvalid;
    }
    const std::int64_t first_column = static_cast<std::int64_t>(end_column) - request.width;

    const Fit fit(request.mode, request.height, rekordbox_ && rekordbox_->peak() > 0.0);
    if (!draw(request.mode, first_column, request.rows_per_column, request.width, request.height, fit.source_rows,
              scale, s, position)) {
        return kInvalid;
    }
    const std::vector<std::uint8_t>& out = fit.apply(image_, request.width, request.height, fitted_);
    ++render_serial_;
    std::memcpy(pixels, out.data(), static_cast<std::size_t>(bytes));
    info.first_column = first_column;
    info.position = position;
    info.total_frames = total_frames_;
    info.serial = render_serial_;
    return kOk;
}

}  // namespace kv
