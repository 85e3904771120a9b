#include "PluginProcessor/PcmHistory.h"

#include <algorithm>
#include <cstring>

namespace kelvane {

void PcmHistory::clear() noexcept {
    endFrame = 0;
    validFrom = 0;
    segmentList.clear();
}

std::uint64_t PcmHistory::oldestFrame() const noexcept {
    return std::max(endFrame > kCapacity ? endFrame - kCapacity : 0, validFrom);
}

void PcmHistory::beginSegment(std::int64_t position, bool anchored) {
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

void PcmHistory::append(const float* interleavedStereo, unsigned frames) {
    if (segmentList.empty()) segmentList.push_back({endFrame, 0, false, kOpen});

    std::uint64_t frame = endFrame;
    std::uint64_t remaining = frames;
    while (remaining > 0) {
        const std::size_t block = static_cast<std::size_t>((frame / kBlockFrames) % kBlockCount);
        const std::uint64_t offset = frame % kBlockFrames;
        const std::uint64_t n = std::min(remaining, kBlockFrames - offset);
        if (blocks.size() <= block) blocks.resize(block + 1);
        if (blocks[block].empty()) blocks[block].assign(kBlockFrames * 2, 0.0f);
        std::memcpy(blocks[block].data() + offset * 2, interleavedStereo, sizeof(float) * 2 * n);
        interleavedStereo += 2 * n;
        frame += n;
        remaining -= n;
    }
    endFrame += frames;
    trimSegments();
}

void PcmHistory::closeNewestSegment() noexcept {
    if (segmentList.empty()) return;
    Segment& newest = segmentList.back();
    if (newest.anchored && newest.endFrame == kOpen) newest.endFrame = endFrame;
}

void PcmHistory::trimSegments() {
    const std::uint64_t oldest = oldestFrame();
    while (segmentList.size() >= 2 && segmentList[1].firstFrame <= oldest) segmentList.pop_front();
}

PcmHistory PcmHistory::snapshot(std::uint64_t untilFrame) const {
    PcmHistory copy(*this);
    copy.validFrom = oldestFrame();
    copy.endFrame = std::clamp(untilFrame, copy.validFrom, endFrame);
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

bool PcmHistory::read(std::uint64_t first, std::uint64_t frames, float* interleavedStereo) const {
    if (first < oldestFrame() || first > endFrame || frames > endFrame - first) return false;
    while (frames > 0) {
        const std::size_t block = static_cast<std::size_t>((first / kBlockFrames) % kBlockCount);
        const std::uint64_t offset = first % kBlockFrames;
        const std::uint64_t n = std::min(frames, kBlockFrames - offset);
        std::memcpy(interleavedStereo, blocks[block].data() + offset * 2, sizeof(float) * 2 * n);
        interleavedStereo += 2 * n;
        first += n;
        frames -= n;
    }
    return true;
}

bool PcmHistory::extremes(std::uint64_t first, std::uint64_t end, float& low, float& high) const noexcept {
    first = std::max(first, oldestFrame());
    end = std::min(end, endFrame);
    if (first >= end) return false;
    float lo = low, hi = high;
    while (first < end) {
        const std::size_t block = static_cast<std::size_t>((first / kBlockFrames) % kBlockCount);
        const std::uint64_t offset = first % kBlockFrames;
        const std::uint64_t n = std::min(end - first, kBlockFrames - offset);
        const float* samples = blocks[block].data() + offset * 2;
        for (std::uint64_t i = 0; i < 2 * n; ++i) {
            // Written so that a NaN compares false and changes nothing.
            lo = samples[i] < lo ? samples[i] : lo;
            hi = samples[i] > hi ? samples[i] : hi;
        }
        first += n;
    }
    low = lo;
    high = hi;
    return true;
}

} // namespace kelvane
