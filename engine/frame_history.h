#pragma once
// The pushed stereo frames, kept once for every family that reads audio back
// after pushing it (Traktor, Rekordbox, Expansion). Each family sees the
// newest frames it keeps through a FrameWindow, so that what it can read
// does not depend on which other families share the history.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/history.h"

namespace kv {

// One pushed frame after non-finite samples became zero; a mono stream has
// left == right.
struct StereoFrame {
    float left;
    float right;
};
static_assert(sizeof(StereoFrame) == 2 * sizeof(float), "runs of frames are runs of samples");

class FrameHistory {
public:
    explicit FrameHistory(std::size_t limit) : frames_(limit) {}

    void push(float left, float right) { frames_.push({left, right}); }
    void push(std::span<const float> left, std::span<const float> right) {
        frames_.push_each(left.size(), [&](std::size_t i, StereoFrame& slot) { slot = {left[i], right[i]}; });
    }

    const History<StereoFrame>& frames() const { return frames_; }
    std::uint64_t retained_bytes() const { return frames_.retained_bytes(); }

private:
    History<StereoFrame> frames_;
};

// The newest `limit` frames of a FrameHistory (fewer while fewer were
// pushed), with the reading interface of a History.
class FrameWindow {
public:
    FrameWindow(const FrameHistory& history, std::size_t limit) : history_(&history), limit_(limit) {}

    using Runs = History<StereoFrame>::Runs;

    std::uint64_t end_index() const { return history_->frames().end_index(); }
    // Absolute index of the oldest frame in the window.
    std::uint64_t first_index() const {
        const std::uint64_t end = end_index();
        return std::max(history_->frames().first_index(), end > limit_ ? end - limit_ : 0);
    }
    std::uint64_t dropped() const { return first_index(); }
    std::size_t size() const { return static_cast<std::size_t>(end_index() - first_index()); }
    std::size_t limit() const { return limit_; }

    // The part of [start, end) inside the window, in age order.
    Runs region(std::uint64_t start, std::uint64_t end) const {
        return history_->frames().region(std::max(start, first_index()), end);
    }
    // The frame at absolute `index`, or null outside the window.
    const StereoFrame* get(std::uint64_t index) const {
        return index < first_index() ? nullptr : history_->frames().get(index);
    }

private:
    const FrameHistory* history_;
    std::size_t limit_;
};

}  // namespace kv
