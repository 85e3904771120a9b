/*
 * Keeps a window of frame numbers onto a PcmStore, offset by base, plus a deque of timeline
 * segments over it. An owning history appends through its store; a following one only advances its
 * end over frames already written. oldestFrame ties both to the store's ring; copies re-copy the
 * kept frames.
 */
#include "PluginProcessor/PcmHistory.h"

#include <algorithm>

namespace kelvane {

PcmHistory::PcmHistory() : PcmHistory(std::make_shared<PcmStore>()) {}

PcmHistory::PcmHistory(std::shared_ptr<PcmStore> store) : own(std::move(store)), frames(own), base(own->written()) {}

PcmHistory::PcmHistory(Following, std::shared_ptr<const PcmStore> store) : frames(std::move(store)) {}

PcmHistory PcmHistory::following(std::shared_ptr<const PcmStore> store) { return {Following{}, std::move(store)}; }

// Copies only the readable frames, under the same store numbers, so base carries over; if the
// writer overwrote some meanwhile, the copy starts later and validFrom rises to match.
PcmHistory::PcmHistory(const PcmHistory& other)
    : base(other.base), endFrame(other.endFrame), validFrom(other.validFrom), segmentList(other.segmentList) {
    if (!other.frames) return;
    own = other.frames->copy(base + other.oldestFrame(), base + endFrame);
    frames = own;
    validFrom = std::max(other.oldestFrame(), own->oldest() - base);
}

PcmHistory& PcmHistory::operator=(const PcmHistory& other) {
    if (this != &other) *this = PcmHistory(other);
    return *this;
}

void PcmHistory::clear() noexcept {
    // Frames appended from now on are numbered from 0 again.
    base = own ? own->written() : 0;
    endFrame = 0;
    validFrom = 0;
    segmentList.clear();
}

// Store numbers become history numbers by subtracting base, floored at 0. Example: base 1000 with
// store oldest 800 gives 0; store oldest 1500 gives 500, unless validFrom is higher.
std::uint64_t PcmHistory::oldestFrame() const noexcept {
    const std::uint64_t kept = frames ? frames->oldest() : base;
    return std::max(kept > base ? kept - base : 0, validFrom);
}

void PcmHistory::beginSegment(std::int64_t position, bool anchored) {
    // No frame since the newest segment began: reuse it instead of leaving an empty segment.
    if (!segmentList.empty() && segmentList.back().firstFrame == endFrame) {
        Segment& newest = segmentList.back();
        newest.position = position;
        newest.anchored = anchored;
        newest.endFrame = kOpen;
        return;
    }
    segmentList.push_back({endFrame, position, anchored, kOpen});
    trimSegments();
}

void PcmHistory::append(const float* interleavedStereo, unsigned count) {
    // Frames appended before any beginSegment get an unanchored segment at position 0.
    if (segmentList.empty()) segmentList.push_back({endFrame, 0, false, kOpen});
    own->append(interleavedStereo, count);
    endFrame += count;
    trimSegments();
}

void PcmHistory::follow(std::uint64_t count) noexcept {
    if (segmentList.empty()) segmentList.push_back({endFrame, 0, false, kOpen});
    endFrame += count;
    trimSegments();
}

void PcmHistory::skipTo(std::uint64_t frame) {
    if (segmentList.empty()) {
        // With no segment to close, frames below `frame` just become unreadable.
        validFrom = frame;
    } else if (segmentList.back().endFrame == kOpen) {
        segmentList.back().endFrame = endFrame;
    }
    endFrame = frame;
    trimSegments();
}

void PcmHistory::closeNewestSegment() noexcept {
    if (segmentList.empty()) return;
    Segment& newest = segmentList.back();
    if (newest.anchored && newest.endFrame == kOpen) newest.endFrame = endFrame;
}

// Drops the oldest segment once the next starts at or before the oldest readable frame, so nothing
// it covers remains; one segment always stays.
void PcmHistory::trimSegments() {
    const std::uint64_t oldest = oldestFrame();
    while (segmentList.size() >= 2 && segmentList[1].firstFrame <= oldest) segmentList.pop_front();
}

PcmHistory PcmHistory::snapshot(std::uint64_t untilFrame) const {
    PcmHistory copy(*this);
    copy.validFrom = std::max(copy.validFrom, oldestFrame());
    copy.endFrame = std::clamp(untilFrame, copy.validFrom, endFrame);
    // Segments starting at or past the cut cover no frame.
    while (!copy.segmentList.empty() && copy.segmentList.back().firstFrame >= copy.endFrame)
        copy.segmentList.pop_back();
    return copy;
}

std::uint64_t PcmHistory::segmentEnd(std::size_t index) const noexcept {
    if (index >= segmentList.size()) return endFrame;
    std::uint64_t last = std::min(segmentList[index].endFrame, endFrame);
    if (index + 1 < segmentList.size()) last = std::min(last, segmentList[index + 1].firstFrame);
    return last;
}

bool PcmHistory::read(std::uint64_t first, std::uint64_t count, float* interleavedStereo) const {
    // Testing count against endFrame - first avoids overflow in first + count.
    if (first < oldestFrame() || first > endFrame || count > endFrame - first) return false;
    return count == 0 || frames->read(base + first, count, interleavedStereo);
}

bool PcmHistory::extremes(std::uint64_t first, std::uint64_t end, float& low, float& high) const {
    first = std::max(first, oldestFrame());
    end = std::min(end, endFrame);
    if (first >= end) return false;
    return frames->extremes(base + first, base + end, low, high);
}

} // namespace kelvane
