/*
 * Feeds a track's interleaved audio through one engine handle and builds one picture per requested
 * mode, drawn a window of columns at a time. push cuts the input into blocks of at most
 * kPushFrames frames. After each block, render_ready asks the engine how far it has analysed and
 * draws every window whose rows, plus a margin, are covered. finish pads the track with silence to
 * a whole number of columns and then draws every remaining column. render_window draws each mode
 * still alive into the shared window_ buffer and appends the result to that mode's TrackImage; a
 * mode whose render fails is dropped and its status kept.
 */
#include "tools/offline_render/windowed_renderer.h"

#include <algorithm>
#include <string>

#include "tools/offline_render/track_geometry.h"

namespace kelvane::render {
namespace {

// Largest block handed to the engine in one push; the silence buffer in finish holds this many
// stereo frames.
constexpr std::uint32_t kPushFrames = 4096;
constexpr std::uint32_t kMaxEngineChannels = 64;
// A window is drawn only once this many records past its right edge are
// analysed, so that no family sees the edge of the data at a seam.
constexpr std::uint64_t kReadyMarginRecords = 8;

}  // namespace

// A null handle from kv_create is reported as the engine refusing the rate; otherwise the renderer
// owns the handle and the destructor frees it with kv_destroy.
Result<std::unique_ptr<WindowedRenderer>> WindowedRenderer::create(RenderSettings settings) {
    KvProcessor* engine = kv_create(settings.rate);
    if (engine == nullptr) {
        return Error{"the engine does not accept a sample rate of " + std::to_string(settings.rate) + " Hz"};
    }
    return std::unique_ptr<WindowedRenderer>(new WindowedRenderer(std::move(settings), engine));
}

WindowedRenderer::WindowedRenderer(RenderSettings settings, KvProcessor* engine)
    : settings_(std::move(settings)),
      engine_(engine),
      window_columns_(window_columns(settings_.rate, settings_.zoom, settings_.height)) {
    // One picture per entry in modes, so a mode listed twice is drawn twice.
    for (std::uint32_t mode : settings_.modes) {
        pictures_.push_back(
            ModePicture{mode, TrackImage(settings_.height, settings_.expected_columns, settings_.column_limit), 0});
    }
    // Sized for the widest window, window_columns_ columns by height rows at four bytes each;
    // every mode reuses it in turn, so a narrower last window only uses its front part.
    window_.resize(static_cast<std::size_t>(window_columns_) * settings_.height * 4);
}

WindowedRenderer::~WindowedRenderer() { kv_destroy(engine_); }

bool WindowedRenderer::any_mode_left() const {
    return std::any_of(pictures_.begin(), pictures_.end(), [](const ModePicture& p) { return p.image.has_value(); });
}

Status WindowedRenderer::push(std::span<const float> samples, std::uint32_t channels) {
    // A trailing partial frame is ignored. For example, 10000 frames are pushed as blocks of 4096,
    // 4096 and 1808, with render_ready after each one so windows are drawn while their columns are
    // still in the engine's history.
    const std::size_t frames = samples.size() / channels;
    for (std::size_t at = 0; at < frames; at += kPushFrames) {
        const std::size_t n = std::min<std::size_t>(kPushFrames, frames - at);
        if (Status s = push_block(samples.subspan(at * channels, n * channels), channels); !s.ok()) return s;
        // Counts only the track's own frames, never the silence added by finish; finish derives
        // the column count from it.
        track_frames_ += n;
        if (Status s = render_ready(std::nullopt); !s.ok()) return s;
    }
    return {};
}

// One engine push of at most kPushFrames frames.
Status WindowedRenderer::push_block(std::span<const float> samples, std::uint32_t channels) {
    const std::size_t frames = samples.size() / channels;
    const float* data = samples.data();
    std::uint32_t pushed_channels = channels;
    // Each frame's first 64 samples are copied into narrowed_. With 72 channels, frame f's samples
    // f*72 to f*72+63 land at f*64, and the other 8 are dropped.
    if (channels > kMaxEngineChannels) {
        // The engine draws the first two channels; more than 64 it refuses.
        narrowed_.resize(frames * kMaxEngineChannels);
        for (std::size_t f = 0; f < frames; ++f) {
            std::copy_n(data + f * channels, kMaxEngineChannels, narrowed_.data() + f * kMaxEngineChannels);
        }
        data = narrowed_.data();
        pushed_channels = kMaxEngineChannels;
    }
    const std::int32_t rc =
        kv_push_interleaved(engine_, data, static_cast<std::uint32_t>(frames), pushed_channels);
    if (rc != 0) return Error{"the engine rejected the audio (status " + std::to_string(rc) + ")"};
    return {};
}

Status WindowedRenderer::finish() {
    // Rejecting an empty track keeps columns at a meaningful value before any silence is pushed.
    if (track_frames_ == 0) return Error{"there is no audio to render"};
    const std::uint64_t columns = columns_for_frames(track_frames_, settings_.rate, settings_.zoom);
    // padded is the frame count that the track's columns span. The frames between track_frames_
    // and padded are filled with stereo silence, so the last column is analysed over real frames;
    // when padded is not above track_frames_, the loop pushes nothing.
    const std::uint64_t padded = frames_for_columns(columns, settings_.rate, settings_.zoom);
    const std::vector<float> silence(std::size_t{kPushFrames} * 2, 0.0f);
    for (std::uint64_t at = track_frames_; at < padded; at += kPushFrames) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kPushFrames, padded - at));
        if (Status s = push_block(std::span(silence).first(n * 2), 2); !s.ok()) return s;
    }
    // Passing the column count makes render_ready draw up to the track's end without waiting for
    // the readiness margin.
    return render_ready(columns);
}

// Renders complete windows; with the track's column count, every column
// up to it (all audio has then been pushed).
Status WindowedRenderer::render_ready(std::optional<std::uint64_t> track_columns) {
    KvStats stats{};
    kv_stats(engine_, &stats);
    // spr is the number of frames in one record.
    const std::uint64_t spr = record_frames(settings_.rate);
    // Only whole records count. With 2.5 records analysed, rows is 2 × kRowsPerRecord.
    const std::uint64_t rows = stats.analysed_frames / spr * kRowsPerRecord;
    // Stops as soon as every mode has failed, since there is nothing left to draw.
    while (any_mode_left()) {
        std::uint64_t end = next_column_ + window_columns_;
        if (track_columns) {
            // When finishing, the last window is clipped to the track's end and may be narrower
            // than window_columns_.
            if (next_column_ >= *track_columns) break;
            end = std::min(end, *track_columns);
        } else if (rows < end * settings_.zoom + kReadyMarginRecords * kRowsPerRecord) {
            break;
        }
        if (Status s = render_window(next_column_, end); !s.ok()) return s;
        // next_column_ advances only after a window succeeds, so windows stay contiguous.
        next_column_ = end;
    }
    return {};
}

Status WindowedRenderer::render_window(std::uint64_t begin, std::uint64_t end) {
    KvStats stats{};
    kv_stats(engine_, &stats);
    // The history test below compares oldest_frame × kRowsPerRecord with begin × zoom × spr, which
    // puts the oldest frame and the window's first row in the same units. It widens to 128 bits so
    // neither product can overflow.
    const std::uint64_t spr = record_frames(settings_.rate);
    // Columns that start before the retained history would come out black.
    if (static_cast<unsigned __int128>(stats.oldest_frame) * kRowsPerRecord >
        static_cast<unsigned __int128>(begin) * settings_.zoom * spr) {
        return Error{"internal error: column " + std::to_string(begin) + " left the engine's history before it was drawn"};
    }
    const auto width = static_cast<std::uint32_t>(end - begin);
    const std::size_t bytes = static_cast<std::size_t>(width) * settings_.height * 4;
    // The engine is told where the window ends; the column it reports starting from is then
    // checked against begin.
    const auto position =
        static_cast<std::int64_t>(position_for_end_column(end, settings_.rate, settings_.zoom));
    for (ModePicture& picture : pictures_) {
        if (!picture.image) continue;
        const KvRenderRequest request{picture.mode, width, settings_.height, settings_.zoom,
                                      static_cast<double>(settings_.height), position};
        KvRenderInfo info{};
        const std::int32_t rc = kv_render(engine_, &request, window_.data(), bytes, &info);
        // A failed render drops only this mode and keeps its status; the other modes still draw
        // this window.
        if (rc != 0) {
            picture.status = rc;
            picture.image.reset();
            continue;
        }
        if (info.first_column != static_cast<std::int64_t>(begin)) {
            return Error{"internal error: the engine drew column " + std::to_string(info.first_column) +
                         " where column " + std::to_string(begin) + " was asked for"};
        }
        // Only the first width × height × 4 bytes of window_ belong to this window.
        if (Status s = picture.image->append(std::span(window_).first(bytes), width); !s.ok()) return s;
    }
    return {};
}

}  // namespace kelvane::render
