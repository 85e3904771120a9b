#pragma once
// Pushes a track through one engine handle and renders it in consecutive
// windows, each drawn while all of its columns are still in the engine's
// retained history, stitched into one picture per mode.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/kv.h"
#include "tools/offline_render/result.h"
#include "tools/offline_render/track_image.h"

namespace kelvane::render {

struct RenderSettings {
    std::uint32_t rate = 0;
    std::uint32_t height = 0;
    std::uint32_t zoom = 1;
    std::vector<std::uint32_t> modes;
    std::uint64_t expected_columns = 0;  // first allocation of each picture
    std::uint64_t column_limit = 0;
};

struct ModePicture {
    std::uint32_t mode = 0;
    std::optional<TrackImage> image;  // none once a render of the mode failed
    std::int32_t status = 0;          // the failing kv_render status
};

class WindowedRenderer {
public:
    static Result<std::unique_ptr<WindowedRenderer>> create(RenderSettings settings);
    ~WindowedRenderer();
    WindowedRenderer(const WindowedRenderer&) = delete;
    WindowedRenderer& operator=(const WindowedRenderer&) = delete;

    // Interleaved frames of `channels` channels (all of them are pushed, up
    // to the engine's 64); renders every window that is complete.
    Status push(std::span<const float> samples, std::uint32_t channels);
    // Completes the last columns with silence and renders the rest of the
    // track. Fails for a track without frames.
    Status finish();

    std::uint64_t track_frames() const { return track_frames_; }
    // Whether some mode still renders: when none does, reading can stop.
    bool any_mode_left() const;
    std::vector<ModePicture>& pictures() { return pictures_; }

private:
    WindowedRenderer(RenderSettings settings, KvProcessor* engine);

    Status push_block(std::span<const float> samples, std::uint32_t channels);
    Status render_ready(std::optional<std::uint64_t> track_columns);
    Status render_window(std::uint64_t begin, std::uint64_t end);

    RenderSettings settings_;
    KvProcessor* engine_;
    std::uint32_t window_columns_;
    std::uint64_t track_frames_ = 0;
    std::uint64_t next_column_ = 0;  // first column not yet rendered
    std::vector<ModePicture> pictures_;
    std::vector<float> narrowed_;     // input cut to 64 channels
    std::vector<std::uint8_t> window_;
};

}  // namespace kelvane::render
