#include "MultiTrack/LaneAnalysis.h"

#include <algorithm>
#include <array>

#include "PluginProcessor/RecordGrid.h"
#include "engine/mode_set.h"

namespace kelvane {
namespace {

constexpr std::uint64_t kSliceFrames = 4096;

// Newer in the order epochs are handed out, across the wrap of the counter.
bool newer(std::uint32_t a, std::uint32_t b) noexcept { return static_cast<std::int32_t>(a - b) > 0; }

} // namespace

LaneAnalysis::LaneAnalysis(std::shared_ptr<const PcmStore> audio, double rate, int mode)
    : store(std::move(audio)), sampleRate(rate), analysedMode(std::clamp(mode, 0, 12)) {
    // A lane draws one small picture: its engine keeps columns for that only.
    handle = kv::create_for_modes(static_cast<std::uint32_t>(sampleRate), kv::mode_bit(analysedMode),
                                  kv::EngineOptions{.view_sized_caches = true});
}

LaneAnalysis::~LaneAnalysis() { kv_destroy(handle); }

void LaneAnalysis::restartAt(std::uint64_t frame, std::int64_t framePosition) {
    // A fresh engine needs no reset (which would build it again).
    KvStats stats{};
    if (kv_stats(handle, &stats) != 0 || stats.total_frames > 0) kv_reset(handle);
    originFrame = next = frame;
    position = framePosition;
    ++starts;
}

void LaneAnalysis::beginEpoch(std::uint32_t epoch, std::uint64_t frame, std::int64_t framePosition, bool anchored) {
    if (handle == nullptr || (hasEpoch && !newer(epoch, currentEpoch))) return;
    hasEpoch = true;
    currentEpoch = epoch;
    onHostTimeline = anchored;
    restartAt(frame, framePosition);
}

std::uint64_t LaneAnalysis::feed(std::uint64_t until, std::uint64_t maxFrames) {
    if (handle == nullptr || !hasEpoch) return 0;
    std::array<float, kSliceFrames * 2> slice;
    std::uint64_t fed = 0;
    while (fed < maxFrames && next < until) {
        const std::uint64_t n = std::min({kSliceFrames, maxFrames - fed, until - next});
        if (!store->read(next, n, slice.data())) {
            const std::uint64_t oldest = store->oldest();
            if (oldest <= next) return fed; // not written yet
            // Left the store before it was analysed: start again from what it holds.
            const std::uint64_t group = 4 * recordFrames(sampleRate);
            std::uint64_t skipped = oldest - originFrame;
            if (group > 0) skipped = (skipped + group - 1) / group * group;
            restartAt(originFrame + skipped, position + static_cast<std::int64_t>(skipped));
            continue;
        }
        kv_push_interleaved(handle, slice.data(), static_cast<std::uint32_t>(n), 2);
        next += n;
        fed += n;
    }
    return fed;
}

} // namespace kelvane
