/*
 * Drives one engine handle through a track for a range of windows and a set of modes, giving one
 * drawn block per window per mode. push feeds audio and draws each window as soon as enough frames
 * have reached the engine. finish, called once the audio ends, pads with silence to draw the
 * windows left, the last one cut to the track's column count. Each mode's output either collects
 * blocks or feeds its own ColumnFit. A mode whose render fails is dropped while the others go on,
 * and done() stops both push and finish.
 */
#include "tools/offline_render/lane.h"

#include <algorithm>
#include <string>

#include "tools/offline_render/track_geometry.h"

namespace kelvane::render {
namespace {

// Long spans are split so each engine call takes at most this many frames, a count that fits its
// 32-bit argument.
constexpr std::uint64_t kMaxPushFrames = 65536;  // per kv_push_interleaved
// Passed as the track length while the track goes on, so the min in render_window keeps each
// window full width.
constexpr std::uint64_t kUnknownLength = std::numeric_limits<std::uint64_t>::max();

ModeMask mask_of(const std::vector<std::uint32_t>& modes) {
    ModeMask mask = 0;
    for (std::uint32_t mode : modes) mask |= mode_bit(static_cast<int>(mode));
    return mask;
}

}  // namespace

std::uint64_t lane_frames(const RenderSettings& settings, const LaneJob& job, std::uint64_t track_frames) {
    // A lane with no end window runs to the track's end; otherwise it needs only the frames that
    // make its last window drawable.
    if (job.end_window == std::numeric_limits<std::uint64_t>::max()) return track_frames;
    const std::uint64_t end = job.end_window * settings.window_columns;
    return std::min(track_frames, ready_frames(end, settings.rate, settings.zoom));
}

Result<Lane> Lane::create(const RenderSettings& settings, LaneJob job) {
    EngineHandle engine = create_engine(settings.rate, mask_of(job.modes));
    if (!engine) {
        return Error{"the engine does not accept a sample rate of " + std::to_string(settings.rate) + " Hz"};
    }
    return Lane(settings, std::move(job), std::move(engine));
}

Lane::Lane(const RenderSettings& settings, LaneJob job, EngineHandle engine)
    : settings_(settings), job_(std::move(job)), engine_(std::move(engine)), next_window_(job_.first_window) {
    for (std::uint32_t mode : job_.modes) {
        outputs_.push_back(LaneOutput{mode, 0, {}, {}});
        // When fitting, each mode gets its own ColumnFit of the target and height.
        if (settings_.fit) outputs_.back().fit.emplace(*settings_.fit, settings_.height);
    }
}

bool Lane::any_mode_left() const {
    // Status 0 marks a mode that has not failed.
    return std::any_of(outputs_.begin(), outputs_.end(), [](const LaneOutput& o) { return o.status == 0; });
}

bool Lane::done() const { return finished_ || next_window_ >= job_.end_window || !any_mode_left(); }

Status Lane::push_engine(std::span<const float> samples, std::uint32_t channels) {
    const std::size_t frames = samples.size() / channels;
    for (std::size_t at = 0; at < frames; at += kMaxPushFrames) {
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kMaxPushFrames, frames - at));
        const std::int32_t rc = kv_push_interleaved(engine_.get(), samples.data() + at * channels, n, channels);
        if (rc != 0) return Error{"the engine rejected the audio (status " + std::to_string(rc) + ")"};
    }
    // engine_frames_ counts every frame pushed, padding included; track_frames_ counts only real
    // audio.
    engine_frames_ += frames;
    return {};
}

// Pushes up to the moment the next window is due, draws it, and goes on.
Status Lane::push(std::span<const float> samples, std::uint32_t channels) {
    std::size_t at = 0;
    const std::size_t frames = samples.size() / channels;
    while (at < frames && !done()) {
        // Window k covers columns [k × window_columns, (k + 1) × window_columns); due is the frame
        // count needed to draw its last column.
        const std::uint64_t end = (next_window_ + 1) * settings_.window_columns;
        const std::uint64_t due = ready_frames(end, settings_.rate, settings_.zoom);
        // Audio is pushed only up to the frame where the next window is due, so for example window
        // 2 of 512-column windows is drawn right after ready_frames(1536) frames.
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(frames - at, due - engine_frames_));
        if (Status s = push_engine(samples.subspan(at * channels, n * channels), channels); !s.ok()) return s;
        at += n;
        track_frames_ += n;
        // At exactly the due frame the window is drawn, and the loop goes on toward the next
        // window's larger due frame.
        if (engine_frames_ == due) {
            if (Status s = render_window(kUnknownLength); !s.ok()) return s;
        }
    }
    return {};
}

Status Lane::pad_to(std::uint64_t frames, std::uint32_t channels) {
    constexpr std::uint64_t kBlock = 4096;
    const std::vector<float> silence(kBlock * channels, 0.0f);
    while (engine_frames_ < frames) {
        // Silence reaches only the engine and is not counted as track audio.
        const auto n = static_cast<std::size_t>(std::min(kBlock, frames - engine_frames_));
        if (Status s = push_engine(std::span(silence).first(n * channels), channels); !s.ok()) return s;
    }
    return {};
}

Status Lane::finish(std::uint32_t channels) {
    if (done()) return {};
    if (track_frames_ == 0) return Error{"there is no audio to render"};
    // The track's column count is known only once its audio has ended.
    const std::uint64_t columns = columns_for_frames(track_frames_, settings_.rate, settings_.zoom);
    while (!done() && next_window_ * settings_.window_columns < columns) {
        // The last window is cut to the track: with 1300 columns and 512 per window, window 2
        // covers columns 1024 to 1300 and keeps 276.
        const std::uint64_t end = std::min((next_window_ + 1) * settings_.window_columns, columns);
        if (Status s = pad_to(ready_frames(end, settings_.rate, settings_.zoom), channels); !s.ok()) return s;
        if (Status s = render_window(columns); !s.ok()) return s;
    }
    // Marking the lane finished makes later finish or push calls do nothing.
    finished_ = true;
    return {};
}

// Draws window next_window_ and moves on; `track_columns` is known once the
// track has ended.
Status Lane::render_window(std::uint64_t track_columns) {
    const std::uint64_t begin = next_window_ * settings_.window_columns;
    const std::uint64_t end = std::min(begin + settings_.window_columns, track_columns);
    const auto kept = static_cast<std::uint32_t>(end - begin);
    // The engine draws kOverlapColumns beyond the kept ones; they stay in the block past
    // `columns`, inside its stride.
    const std::uint32_t width = kept + kOverlapColumns;
    KvStats stats{};
    kv_stats(engine_.get(), &stats);
    // Columns that start before the retained history would come out black.
    if (stats.oldest_frame > position_for_end_column(begin, settings_.rate, settings_.zoom)) {
        return Error{"internal error: column " + std::to_string(begin) + " left the engine's history before it was drawn"};
    }
    const std::size_t bytes = std::size_t{width} * settings_.height * 4;
    const auto position =
        static_cast<std::int64_t>(position_for_end_column(end + kOverlapColumns, settings_.rate, settings_.zoom));
    for (LaneOutput& output : outputs_) {
        if (output.status != 0) continue;
        const KvRenderRequest request{output.mode, width, settings_.height, settings_.zoom,
                                      static_cast<double>(settings_.height), position};
        // Drawn straight into the picture's block, overlap and all, or into
        // the reused one that is fitted.
        PixelBlock fresh;
        // Unfitted outputs get a new block each window, because it is moved into output.blocks.
        if (!output.fit) fresh.rgba.resize(bytes);
        // Fitted outputs share drawn_, since add() reads it straight away into sums and runs of
        // its own.
        PixelBlock& block = output.fit ? drawn_ : fresh;
        block.first_column = begin;
        block.columns = kept;
        block.stride = width;
        // The buffer only grows, so drawn_ from an earlier window is reused whenever it is large
        // enough.
        if (block.rgba.size() < bytes) block.rgba.resize(bytes);
        KvRenderInfo info{};
        const std::int32_t rc = kv_render(engine_.get(), &request, block.rgba.data(), bytes, &info);
        if (rc != 0) {
            // A failed mode keeps the engine's code as its status and is skipped for later
            // windows, and any_mode_left no longer counts it.
            output.status = rc;
            output.blocks.clear();
            output.fit.reset();
            continue;
        }
        if (info.first_column != static_cast<std::int64_t>(begin)) {
            return Error{"internal error: the engine drew column " + std::to_string(info.first_column) +
                         " where column " + std::to_string(begin) + " was asked for"};
        }
        if (output.fit) {
            output.fit->add(block);
        } else {
            output.blocks.push_back(std::move(block));
        }
    }
    // The window advances even if every mode failed in it; done() then ends the lane.
    ++next_window_;
    return {};
}

}  // namespace kelvane::render
