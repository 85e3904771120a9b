#include "MultiTrack/LaneAnalysis.h"

#include <algorithm>
#include <array>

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
    restartEngine(handle, cursor, frame);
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
    const std::uint64_t origin = cursor.origin;
    const FeedResult fed = feedEngine(
        handle, cursor, until, maxFrames, sampleRate, slice.data(), kSliceFrames,
        [this](std::uint64_t first, std::uint64_t frames, float* out) { return store->read(first, frames, out); },
        [this] { return store->oldest(); });
    if (fed.restarted) {
        // Left the store before it was analysed: started again from what it holds.
        position += static_cast<std::int64_t>(cursor.origin - origin);
        ++starts;
    }
    return fed.fed;
}

} // namespace kelvane
