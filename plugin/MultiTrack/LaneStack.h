#pragma once
// The lanes of the other instances that one render loop stacks under its own
// waveform: which sources get a lane, draining them, rendering them into
// the bands below the own lane, and freezing them with the own lane.
// Render thread only.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "MultiTrack/TrackLane.h"
#include "MultiTrack/TrackSource.h"
#include "PluginProcessor/LaneRender.h"
#include "PluginProcessor/LockView.h"
#include "PluginProcessor/ViewParams.h"

namespace kelvane {

class LaneStack {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kMaxLanes = 7;
    static constexpr std::chrono::milliseconds kRefreshPeriod{250};
    static constexpr int kPacketsPerPass = 64;

    // `own` is the source of the instance that stacks; `sampleRate` its rate.
    LaneStack(const TrackSource& own, double sampleRate);

    // Loop step, while not frozen: without stacking no lane is kept; with
    // it, every 250 ms the lanes follow the bus (sources that left or
    // changed rate lose theirs, new ones at the own rate get one, at most
    // seven, in join order, analysing what `mode` needs). True when the set
    // of lanes or a track name changed.
    bool follow(bool stacking, int mode, Clock::time_point now);

    // Loop step: lanes that nobody has viewed for kParkAfter let their
    // engines go; viewed again, they analyse their history in `mode`.
    void followViews(bool viewed, int mode, Clock::time_point now);
    static constexpr std::chrono::seconds kParkAfter{2};

    // Loop step: every lane drains up to 64 packets; returns the frames.
    std::uint64_t drain();

    // Loop step: lanes whose engines catch up with a new mode analyse at
    // most kCatchUpFramesPerPass of history between them. Changed: one
    // started drawing in the new mode; pending: some still catch up.
    struct CatchUp {
        bool changed = false;
        bool pending = false;
    };
    CatchUp catchUp();
    static constexpr std::uint64_t kCatchUpFramesPerPass = 65536;

    std::size_t size() const noexcept { return lanes.size(); }

    // Renders lane i into band i + 1 of `pixels` (each band width x
    // laneHeight), names every band in `lock` (the own one first) and
    // places the lanes at the own lane's position when the own frame sits on
    // the host's timeline. A band whose render fails is left transparent.
    // `base` carries what every lane render shares (scratch, transport, loop
    // page, history engine). Appends to `shown` what each band shows.
    void render(const ViewParams& params, const LaneRender& base, const juce::String& ownName, std::uint8_t* pixels,
                LockView& lock, std::vector<LiveBandRender>& shown);

    // The frame `serial` was published: each lane records its state.
    void record(std::uint64_t serial);

    void enterFreeze(std::optional<std::uint64_t> serial);
    void leaveFreeze();

    void clear() { lanes.clear(); }

private:
    bool refresh(int mode);

    const TrackSource& own;
    const double sampleRate;
    std::vector<std::unique_ptr<TrackLane>> lanes; // by join number
    std::optional<Clock::time_point> nextRefresh;  // none: refresh at once
    std::vector<juce::String> names;               // at the last refresh, the own one first
    Clock::time_point lastViewed = Clock::now();
    bool parked = false;
};

} // namespace kelvane
