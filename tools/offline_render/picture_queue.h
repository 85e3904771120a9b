#pragma once
// The pictures of a pass, handed on a mode at a time as soon as every lane
// that draws the mode is done, so that fitting and writing one picture
// overlaps the lanes still drawing others. Threads done with their own
// work finish the ready pictures here.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/offline_render/column_strip.h"
#include "tools/offline_render/lane.h"

namespace kelvane::render {

struct ModePicture {
    std::uint32_t mode = 0;
    std::int32_t status = 0;  // the failing kv_render status; 0: `strip` holds the picture
    ColumnStrip strip;
    // Fitted as drawn, to this size; the strip is empty where the track
    // did not fill it (it ended before the expected length).
    std::optional<FitTarget> fitted;
};

// Finishes one picture (it may take the strip); `frames` is the length
// that decoded. Called once per mode, from any thread of the pass.
using PictureSink = std::function<void(ModePicture& picture, std::uint64_t frames)>;

class PictureQueue {
public:
    // Without a sink the pictures are only gathered. `limit`: pictures
    // finished at once (each holds memory while it is).
    PictureQueue(std::vector<Lane>& lanes, std::uint32_t height, PictureSink sink, std::uint32_t limit);

    // Lane `lane` draws no more; its outputs are final.
    void lane_done(std::size_t lane);
    // The track's length is known: ready pictures may be finished.
    void decoded(std::uint64_t frames);
    // The pass failed: no further picture is started.
    void stop();
    // Finishes ready pictures on this thread until every picture is
    // handed on or the queue stops.
    void work();

    // A sink that threw: what it threw.
    std::optional<std::string> failure();
    // Every mode of the lanes, ascending; strips handed to the sink are
    // whatever it left.
    std::vector<ModePicture> take_pictures();

private:
    void gather(std::size_t index);  // with mutex_ held

    std::vector<Lane>& lanes_;
    PictureSink sink_;
    const std::uint32_t limit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ModePicture> pictures_;
    std::vector<std::size_t> lanes_left_;  // per picture: lanes drawing it that are not done
    std::size_t busy_lanes_;
    std::vector<std::size_t> ready_;       // pictures gathered and not yet handed on
    std::uint32_t running_ = 0;
    std::optional<std::uint64_t> frames_;
    bool stopped_ = false;
    std::optional<std::string> failure_;
};

}  // namespace kelvane::render
