/*
 * Manages a lane's current engine and at most one pending engine for a newly chosen mode. push
 * feeds only the current engine; the pending one reads the lane's history in slices through
 * catchUp and replaces the current engine once it reaches the history's end, or at once on
 * restart. park drops both engines but leaves canAnalyse set, so the next use builds an engine
 * again from currentOrigin.
 */
#include "MultiTrack/LaneEngine.h"

#include <algorithm>
#include <array>

#include "PluginProcessor/RecordGrid.h"
#include "engine/mode_set.h"

namespace kelvane {
namespace {

constexpr std::uint64_t kSliceFrames = 4096;

// Modes outside 0 to 12 are clamped, and the result is null when the engine refuses the rate.
KvProcessor* engineFor(double sampleRate, int mode) {
    return kv::create_for_modes(static_cast<std::uint32_t>(sampleRate), kv::mode_bit(std::clamp(mode, 0, 12)));
}

} // namespace

LaneEngine::LaneEngine(double rate, int mode) : sampleRate(rate), currentMode(mode) {
    current = engineFor(sampleRate, mode);
    // Only the first engine decides whether the lane can analyse at all.
    canAnalyse = current != nullptr;
}

void LaneEngine::park() noexcept {
    drop(pending);
    drop(current);
}

LaneEngine::~LaneEngine() {
    drop(pending);
    drop(current);
}

void LaneEngine::drop(KvProcessor*& engine) noexcept {
    kv_destroy(engine);
    engine = nullptr;
}

void LaneEngine::push(const float* interleaved, std::uint32_t frames) noexcept {
    if (current != nullptr) kv_push_interleaved(current, interleaved, frames, 2);
}

void LaneEngine::restart(std::uint64_t origin) noexcept {
    currentOrigin = origin;
    if (current == nullptr && pending == nullptr) return; // parked: nothing to start again
    // A pending engine takes over even when unfinished, because no frames follow the new origin
    // yet and so it has nothing to miss.
    if (pending != nullptr) {
        drop(current);
        current = pending;
        currentMode = pendingMode;
        pending = nullptr;
    }
    // A fresh engine needs no reset (which would build it again).
    KvStats stats{};
    // The engine is reset only when its stats cannot be read or it has already taken frames.
    if (kv_stats(current, &stats) != 0 || stats.total_frames > 0) kv_reset(current);
}

void LaneEngine::use(int mode, const PcmHistory& history) {
    if (!canAnalyse) return;
    // While parked, current is null, so even the same mode builds a pending engine.
    if (current != nullptr && mode == currentMode) {
        drop(pending);
        return;
    }
    if (pending != nullptr && mode == pendingMode) return;
    drop(pending);
    pending = engineFor(sampleRate, mode);
    if (pending == nullptr) return;
    pendingMode = mode;
    // Audio that left the history is skipped in whole groups of four
    // records, where the new engine's record grid lines up with the old one.
    const std::uint64_t oldest = history.oldestFrame();
    const std::uint64_t group = 4 * recordFrames(sampleRate);
    // As a worked example, with a group of 1000 frames and the oldest kept frame 2500 past the
    // origin, the skip of 2500 rounds up to 3000.
    std::uint64_t skipped = oldest > currentOrigin ? oldest - currentOrigin : 0;
    if (skipped > 0 && group > 0) skipped = (skipped + group - 1) / group * group;
    pendingOrigin = pendingNext = currentOrigin + skipped;
}

bool LaneEngine::catchUp(const PcmHistory& history, std::uint64_t maxFrames) {
    if (pending == nullptr) return false;
    std::array<float, kSliceFrames * 2> slice;
    const std::uint64_t end = history.end();
    while (maxFrames > 0 && pendingNext < end) {
        const std::uint64_t n = std::min({kSliceFrames, maxFrames, end - pendingNext});
        if (!history.read(pendingNext, n, slice.data())) {
            // The frames left the history meanwhile: start over from what is kept.
            const int mode = pendingMode;
            drop(pending);
            // The engine is rebuilt for the same mode from the history's new oldest frame, and
            // this call reports that it has not caught up.
            use(mode, history);
            return false;
        }
        kv_push_interleaved(pending, slice.data(), static_cast<std::uint32_t>(n), 2);
        pendingNext += n;
        maxFrames -= n;
    }
    // Frames still left, whether from the budget running out or from new arrivals, wait for the
    // next call.
    if (pendingNext < end) return false;
    drop(current);
    current = pending;
    currentMode = pendingMode;
    // The origin becomes the frame the pending engine started from, which is later than before
    // when history was skipped.
    currentOrigin = pendingOrigin;
    pending = nullptr;
    return true;
}

} // namespace kelvane
