#pragma once
// One engine handle fed with a track from its first frame, drawing some
// modes over a stretch of windows. Every lane draws a window the same way
// and at the same moment: a render that reaches kOverlapColumns further,
// made once exactly ready_frames() of its last column (the track, then
// silence) are in the engine. Some modes depend on that moment (their levels follow the
// history), so lanes that split a track between them give the pictures
// one lane would only because the moment is fixed.
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "tools/offline_render/column_fit.h"
#include "tools/offline_render/column_strip.h"
#include "tools/offline_render/engine_families.h"
#include "tools/offline_render/result.h"

namespace kelvane::render {

struct RenderSettings {
    std::uint32_t rate = 0;
    std::uint32_t height = 0;
    std::uint32_t zoom = 1;
    std::uint32_t window_columns = 0;  // kept columns per window
    // Fit each window into a picture of this size as it is drawn instead
    // of keeping the windows; none: keep them.
    std::optional<FitTarget> fit;
};

struct LaneJob {
    std::vector<std::uint32_t> modes;
    std::uint64_t first_window = 0;
    std::uint64_t end_window = std::numeric_limits<std::uint64_t>::max();  // exclusive
};

struct LaneOutput {
    std::uint32_t mode = 0;
    std::int32_t status = 0;         // the failing kv_render status, 0 while all went well
    std::vector<PixelBlock> blocks;  // one per window, in order (when not fitted)
    std::optional<ColumnFit> fit;    // the fitted part (when fitted)
};

// The frames of a track of `track_frames` that a lane takes: up to the
// moment its last window is drawn, or the whole track.
std::uint64_t lane_frames(const RenderSettings& settings, const LaneJob& job, std::uint64_t track_frames);

class Lane {
public:
    static Result<Lane> create(const RenderSettings& settings, LaneJob job);

    // Interleaved frames of `channels` (1 or 2) channels; renders every
    // window of the stretch that is ready.
    Status push(std::span<const float> samples, std::uint32_t channels);
    // After the last frame: pads the track with silence and renders the
    // rest of the stretch.
    Status finish(std::uint32_t channels);

    // Nothing more to draw: every window of the stretch is drawn, or every
    // mode failed. Such a lane needs no more audio.
    bool done() const;
    // Lets the engine go once done, keeping the pictures.
    void release_engine() { engine_.reset(); }
    std::uint64_t frames_pushed() const { return track_frames_; }
    std::vector<LaneOutput>& outputs() { return outputs_; }

private:
    Lane(const RenderSettings& settings, LaneJob job, EngineHandle engine);

    Status push_engine(std::span<const float> samples, std::uint32_t channels);
    // Pushes silence up to `frames` in the engine.
    Status pad_to(std::uint64_t frames, std::uint32_t channels);
    Status render_window(std::uint64_t track_columns);
    bool any_mode_left() const;

    RenderSettings settings_;
    LaneJob job_;
    EngineHandle engine_;
    std::uint64_t track_frames_ = 0;   // of the track, without the silence after it
    std::uint64_t engine_frames_ = 0;  // in the engine
    std::uint64_t next_window_ = 0;
    bool finished_ = false;
    std::vector<LaneOutput> outputs_;
    PixelBlock drawn_;  // a window being fitted, reused
};

}  // namespace kelvane::render
