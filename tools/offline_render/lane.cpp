#include "tools/offline_render/lane.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "tools/offline_render/track_geometry.h"

namespace kelvane::render {
namespace {

constexpr std::uint32_t kPushFrames = 4096;
constexpr std::uint64_t kUnknownLength = std::numeric_limits<std::uint64_t>::max();

ModeMask mask_of(const std::vector<std::uint32_t>& modes) {
    ModeMask mask = 0;
    for (std::uint32_t mode : modes) mask |= mode_bit(mode);
    return mask;
}

}  // namespace

Result<Lane> Lane::create(const RenderSettings& settings, LaneSpec spec) {
    EngineHandle engine = create_engine(settings.rate, mask_of(spec.modes));
    if (!engine) {
        return Error{"the engine does not accept a sample rate of " + std::to_string(settings.rate) + " Hz"};
    }
    return Lane(settings, std::move(spec), std::move(engine));
}

Lane::Lane(const RenderSettings& settings, LaneSpec spec, EngineHandle engine)
    : settings_(settings), spec_(std::move(spec)), engine_(std::move(engine)), next_window_(spec_.first_window) {
    for (std::uint32_t mode : spec_.modes) outputs_.push_back(LaneOutput{mode, 0, {}});
}

bool Lane::any_mode_left() const {
    return std::any_of(outputs_.begin(), outputs_.end(), [](const LaneOutput& o) { return o.status == 0; });
}

bool Lane::done() const { return finished_ || next_window_ >= spec_.end_window || !any_mode_left(); }

Status Lane::push(std::span<const float> samples, std::uint32_t channels) {
    const std::size_t frames = samples.size() / channels;
    for (std::size_t at = 0; at < frames && !done(); at += kPushFrames) {
        const std::size_t n = std::min<std::size_t>(kPushFrames, frames - at);
        if (Status s = push_engine(samples.subspan(at * channels, n * channels), channels); !s.ok()) return s;
        track_frames_ += n;
        if (Status s = render_ready(kUnknownLength); !s.ok()) return s;
    }
    return {};
}

Status Lane::push_engine(std::span<const float> samples, std::uint32_t channels) {
    const auto frames = static_cast<std::uint32_t>(samples.size() / channels);
    const std::int32_t rc = kv_push_interleaved(engine_.get(), samples.data(), frames, channels);
    if (rc != 0) return Error{"the engine rejected the audio (status " + std::to_string(rc) + ")"};
    return {};
}

Status Lane::finish(std::uint32_t channels) {
    if (done()) return {};
    if (track_frames_ == 0) return Error{"there is no audio to render"};
    const std::uint64_t columns = columns_for_frames(track_frames_, settings_.rate, settings_.zoom);
    const std::uint64_t padded = padded_frames(columns, settings_.rate, settings_.zoom);
    const std::vector<float> silence(std::size_t{kPushFrames} * channels, 0.0f);
    for (std::uint64_t at = track_frames_; at < padded; at += kPushFrames) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kPushFrames, padded - at));
        if (Status s = push_engine(std::span(silence).first(n * channels), channels); !s.ok()) return s;
    }
    Status s = render_ready(columns);
    finished_ = true;
    return s;
}

// Renders the windows that are ready; with the track's column count known,
// every window of the stretch up to it.
Status Lane::render_ready(std::uint64_t track_columns) {
    KvStats stats{};
    kv_stats(engine_.get(), &stats);
    const std::uint64_t rows = stats.analysed_frames / record_frames(settings_.rate) * kRowsPerRecord;
    while (!done()) {
        const std::uint64_t begin = next_window_ * settings_.window_columns;
        const std::uint64_t end = begin + settings_.window_columns;
        if (track_columns != kUnknownLength) {
            if (begin >= track_columns) {
                next_window_ = spec_.end_window;  // the track ends before the stretch
                break;
            }
        } else if (rows < rows_ready_for(end, settings_.zoom)) {
            break;
        }
        if (Status s = render_window(next_window_, track_columns); !s.ok()) return s;
        ++next_window_;
    }
    return {};
}

Status Lane::render_window(std::uint64_t window, std::uint64_t track_columns) {
    const std::uint64_t begin = window * settings_.window_columns;
    const std::uint64_t end = std::min(begin + settings_.window_columns, track_columns);
    const auto kept = static_cast<std::uint32_t>(end - begin);
    const std::uint32_t width = kept + kOverlapColumns;
    KvStats stats{};
    kv_stats(engine_.get(), &stats);
    // Columns that start before the retained history would come out black.
    if (stats.oldest_frame > position_for_end_column(begin, settings_.rate, settings_.zoom)) {
        return Error{"internal error: column " + std::to_string(begin) + " left the engine's history before it was drawn"};
    }
    const std::size_t row_bytes = std::size_t{width} * 4;
    scratch_.resize(row_bytes * settings_.height);
    const auto position =
        static_cast<std::int64_t>(position_for_end_column(end + kOverlapColumns, settings_.rate, settings_.zoom));
    for (LaneOutput& output : outputs_) {
        if (output.status != 0) continue;
        const KvRenderRequest request{output.mode, width, settings_.height, settings_.zoom,
                                      static_cast<double>(settings_.height), position};
        KvRenderInfo info{};
        const std::int32_t rc = kv_render(engine_.get(), &request, scratch_.data(), scratch_.size(), &info);
        if (rc != 0) {
            output.status = rc;
            output.blocks.clear();
            continue;
        }
        if (info.first_column != static_cast<std::int64_t>(begin)) {
            return Error{"internal error: the engine drew column " + std::to_string(info.first_column) +
                         " where column " + std::to_string(begin) + " was asked for"};
        }
        PixelBlock block{begin, kept, std::vector<std::uint8_t>(std::size_t{kept} * 4 * settings_.height)};
        const std::size_t kept_bytes = std::size_t{kept} * 4;
        for (std::uint32_t y = 0; y < settings_.height; ++y) {
            std::memcpy(block.rgba.data() + y * kept_bytes, scratch_.data() + y * row_bytes, kept_bytes);
        }
        output.blocks.push_back(std::move(block));
    }
    return {};
}

}  // namespace kelvane::render
