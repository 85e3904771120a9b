/*
 * Collects each mode's picture from the lanes that draw it and hands finished pictures to the sink
 * on whichever threads call work. The constructor counts, per mode, the lane outputs that draw it;
 * lane_done lowers those counts, gathers a picture whose count reaches zero and queues it; work
 * waits until decoded has given the track length, then runs the sink outside the lock, at most
 * limit_ at a time. All shared state is read and written under mutex_, and each change notifies
 * changed_.
 */
#include "tools/offline_render/picture_queue.h"

#include <algorithm>

#include "tools/offline_render/result.h"

namespace kelvane::render {

PictureQueue::PictureQueue(std::vector<Lane>& lanes, std::uint32_t height, PictureSink sink, std::uint32_t limit)
    : lanes_(lanes), sink_(std::move(sink)), limit_(std::max<std::uint32_t>(1, limit)), busy_lanes_(lanes.size()) {
    std::vector<std::uint32_t> modes;
    for (Lane& lane : lanes) {
        for (const LaneOutput& output : lane.outputs()) modes.push_back(output.mode);
    }
    // Sorting, then collapsing equal modes, leaves pictures_ ascending with one entry per mode,
    // which lane_done's lower_bound needs; lanes_left_ counts outputs per mode, so modes {2, 0, 2}
    // give pictures 0 and 2 with counts 1 and 2.
    std::sort(modes.begin(), modes.end());
    for (std::size_t i = 0; i < modes.size(); ++i) {
        if (i == 0 || modes[i] != modes[i - 1]) {
            pictures_.push_back(ModePicture{modes[i], 0, ColumnStrip(height), std::nullopt});
            lanes_left_.push_back(0);
        }
        ++lanes_left_.back();
    }
}

void PictureQueue::gather(std::size_t index) {
    ModePicture& picture = pictures_[index];
    std::vector<LaneOutput*> outputs;
    for (Lane& lane : lanes_) {
        for (LaneOutput& output : lane.outputs()) {
            if (output.mode == picture.mode) outputs.push_back(&output);
        }
    }
    for (const LaneOutput* output : outputs) {
        // Any output that failed marks the whole picture failed; with several, the last nonzero
        // status is kept.
        if (output->status != 0) picture.status = output->status;
    }
    if (picture.status != 0) return;
    // When the first output carries a ColumnFit, the others' fits are merged into it and the strip
    // is taken from it; otherwise the raw pixel blocks of all outputs are assembled.
    if (outputs.front()->fit) {
        ColumnFit& fit = *outputs.front()->fit;
        for (std::size_t i = 1; i < outputs.size(); ++i) fit.merge(std::move(*outputs[i]->fit));
        picture.fitted = fit.target();
        if (auto strip = fit.take()) picture.strip = std::move(*strip);
        return;
    }
    std::vector<PixelBlock*> blocks;
    for (LaneOutput* output : outputs) {
        for (PixelBlock& block : output->blocks) blocks.push_back(&block);
    }
    // Lanes may hold column ranges in any order, so the blocks are sorted by first column before
    // being appended.
    std::sort(blocks.begin(), blocks.end(),
              [](const PixelBlock* a, const PixelBlock* b) { return a->first_column < b->first_column; });
    for (PixelBlock* block : blocks) picture.strip.append(std::move(*block));
}

void PictureQueue::lane_done(std::size_t lane) {
    std::lock_guard lock(mutex_);
    for (const LaneOutput& output : lanes_[lane].outputs()) {
        const auto at = std::lower_bound(pictures_.begin(), pictures_.end(), output.mode,
                                         [](const ModePicture& p, std::uint32_t mode) { return p.mode < mode; });
        const auto index = static_cast<std::size_t>(at - pictures_.begin());
        // Each of this lane's outputs lowers its mode's count; only the last one to finish a mode
        // gathers it.
        if (--lanes_left_[index] > 0) continue;
        gather(index);
        // Without a sink a gathered picture is never queued, so work returns once every lane is
        // done.
        if (sink_) ready_.push_back(index);
    }
    --busy_lanes_;
    changed_.notify_all();
}

void PictureQueue::decoded(std::uint64_t frames) {
    std::lock_guard lock(mutex_);
    frames_ = frames;
    changed_.notify_all();
}

void PictureQueue::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
}

void PictureQueue::work() {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [&] {
            // Wakes on a stop; when nothing is ready and no lane is busy, so there is nothing left
            // to do; or when the length is known, a picture is ready and fewer than limit_ sinks
            // run.
            return stopped_ || (ready_.empty() && busy_lanes_ == 0) || (frames_ && !ready_.empty() && running_ < limit_);
        });
        // After a stop, pictures still in ready_ are not handed on.
        if (stopped_ || ready_.empty()) return;
        const std::size_t index = ready_.front();
        ready_.erase(ready_.begin());
        ++running_;
        const std::uint64_t frames = *frames_;
        // The lock is released while the sink runs so lanes and other workers can proceed; each
        // index leaves ready_ through one thread only.
        lock.unlock();
        std::optional<std::string> thrown;
        try {
            sink_(pictures_[index], frames);
        } catch (...) {
            thrown = what_of(std::current_exception());
        }
        lock.lock();
        --running_;
        // A failed sink stops the queue; if several fail, the last message is kept.
        if (thrown) {
            failure_ = std::move(thrown);
            stopped_ = true;
        }
        changed_.notify_all();
    }
}

std::optional<std::string> PictureQueue::failure() {
    std::lock_guard lock(mutex_);
    return failure_;
}

std::vector<ModePicture> PictureQueue::take_pictures() {
    std::lock_guard lock(mutex_);
    // Moves the pictures out, so a later call returns an empty vector.
    return std::move(pictures_);
}

}  // namespace kelvane::render
