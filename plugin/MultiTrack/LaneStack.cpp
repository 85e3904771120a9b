/*
 * Keeps one TrackLane for each other bus source at this instance's sample rate, refreshes the set
 * from TrackBus at most once per kRefreshPeriod and keeps the lanes sorted by source id. Views
 * decide parking: after kParkAfter without a view every lane lets its engine go, and the next view
 * sets each lane back to the mode. render leaves the first band to the own track, writes one band
 * per lane after it and fills the lock view's names and the list of newly drawn bands.
 */
#include "MultiTrack/LaneStack.h"

#include <algorithm>
#include <cstring>

#include "MultiTrack/TrackBus.h"

namespace kelvane {

LaneStack::LaneStack(const TrackSource& ownSource, double rate) : own(ownSource), sampleRate(rate) {}

// Returns whether the stack's picture changed: lanes were dropped, added or renamed, or the lanes
// were cleared when stacking turned off.
bool LaneStack::follow(bool stacking, int mode, Clock::time_point now) {
    if (!stacking) {
        const bool had = !lanes.empty();
        lanes.clear();
        nextRefresh.reset(); // turned on again, the lanes come back at once
        return had;
    }
    // Between refreshes nothing is checked and no change is reported.
    if (nextRefresh && now < *nextRefresh) return false;
    nextRefresh = now + kRefreshPeriod;
    return refresh(mode);
}

bool LaneStack::refresh(int mode) {
    const auto sources = TrackBus::sources();
    const std::size_t before = lanes.size();
    const std::size_t dropped = std::erase_if(lanes, [&](const std::unique_ptr<TrackLane>& lane) {
        const auto& s = lane->trackSource();
        // A lane is dropped when its source has left the bus or now runs at a different rate from
        // the lane.
        return std::find(sources.begin(), sources.end(), s) == sources.end() || s->sampleRate() != lane->rate();
    });
    for (const auto& s : sources) {
        if (lanes.size() >= kMaxLanes) break;
        // This instance's own source and sources at other rates never get lanes.
        if (s.get() == &own || s->sampleRate() != sampleRate) continue;
        const bool has = std::any_of(lanes.begin(), lanes.end(), [&](const auto& l) { return l->trackSource() == s; });
        if (has) continue;
        auto lane = std::make_unique<TrackLane>(s, sampleRate, mode);
        // A lane whose engine refuses the rate is not kept, and the next refresh tries again.
        if (!lane->hasEngine()) continue;
        // Lanes added while the stack is parked start parked too.
        if (parked) lane->park();
        lanes.push_back(std::move(lane));
    }
    std::sort(lanes.begin(), lanes.end(),
              [](const auto& a, const auto& b) { return a->trackSource()->id < b->trackSource()->id; });
    // A renamed track is a new picture too, even when nothing else changed.
    std::vector<juce::String> now{own.name()};
    for (const auto& lane : lanes) now.push_back(lane->trackSource()->name());
    const bool renamed = now != names;
    names = std::move(now);
    // Comparing sizes catches lanes that were added, which the dropped count alone would miss.
    return dropped > 0 || lanes.size() != before || renamed;
}

void LaneStack::followViews(bool viewed, int mode, Clock::time_point now) {
    if (viewed) {
        lastViewed = now;
        if (parked)
            for (const auto& lane : lanes) lane->useMode(mode);
        parked = false;
        return;
    }
    // The stack parks only once, and only after kParkAfter has passed without a view.
    if (parked || now - lastViewed < kParkAfter) return;
    parked = true;
    for (const auto& lane : lanes) lane->park();
}

std::uint64_t LaneStack::drain() {
    std::uint64_t frames = 0;
    // Each lane drains at most kPacketsPerPass packets per pass, and the frames from all lanes are
    // summed.
    for (const auto& lane : lanes) frames += static_cast<std::uint64_t>(lane->drain(kPacketsPerPass));
    return frames;
}

LaneStack::CatchUp LaneStack::catchUp() {
    CatchUp result;
    std::uint64_t budget = kCatchUpFramesPerPass;
    for (const auto& lane : lanes) {
        if (!lane->catchingUp()) continue;
        // Only the first catching-up lane gets the budget; later lanes are only checked for
        // whether they are still pending.
        if (budget > 0 && lane->catchUp(budget)) result.changed = true;
        budget = 0; // one lane at a time: each takes over as early as it can
        result.pending = result.pending || lane->catchingUp();
    }
    return result;
}

void LaneStack::render(const ViewParams& params, const LaneRender& base, const juce::String& ownName,
                       std::uint8_t* pixels, LockView& lock, std::vector<LiveBandRender>& shown) {
    lock.laneNames[0] = ownName.toStdString();
    const bool ownLocked = lock.active;
    // The position is copied so that lanes can get a pointer to a local value, and they get it
    // only while the own lock is active.
    const std::int64_t position = lock.position;
    // pixels holds the own band followed by one band per lane, each band being width times
    // laneHeight pixels of 4 bytes.
    const std::size_t bandBytes = static_cast<std::size_t>(params.width) * static_cast<std::size_t>(params.laneHeight) * 4;
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        TrackLane& lane = *lanes[i];
        std::uint8_t* band = pixels + (i + 1) * bandBytes;
        lane.useMode(params.mode);
        const std::uint64_t renders = lane.band().renders();
        const bool drawn = lane.render(params, base, ownLocked ? &position : nullptr, band) == 0;
        // A band that was not drawn is cleared to zero.
        if (!drawn) std::memset(band, 0, bandBytes);
        const bool live = drawn && lane.band().renders() != renders;
        // shown gains one entry per lane, left empty unless this render drew a new picture, and it
        // is appended to rather than cleared.
        shown.push_back(live ? LiveBandRender{&lane.band(), lane.band().renders()} : LiveBandRender{});
        // Names beyond the lock view's slots are dropped.
        if (i + 1 < lock.laneNames.size()) lock.laneNames[i + 1] = lane.trackSource()->name().toStdString();
    }
}

void LaneStack::record(std::uint64_t serial) {
    // record and the freeze calls are passed on unchanged to every lane.
    for (const auto& lane : lanes) lane->record(serial);
}

void LaneStack::enterFreeze(std::optional<std::uint64_t> serial) {
    for (const auto& lane : lanes) lane->enterFreeze(serial);
}

void LaneStack::leaveFreeze() {
    for (const auto& lane : lanes) lane->leaveFreeze();
}

} // namespace kelvane
