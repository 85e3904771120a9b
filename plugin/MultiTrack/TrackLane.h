#pragma once
// The subscribing side of multi-track stacking: one other instance shown
// under the own waveform. Owns a feed subscribed to that instance's source,
// a history that follows the source's audio store, and analysis timelines
// of its own; its engine is the source's analysis for the mode it is drawn
// in, shared with other instances' lanes of the same source. It turns the
// packets it drains into the same analysis state the own lane has, so that
// it renders through the same renderView at the same timeline position.
// Lives on the subscribing instance's render thread only.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "MultiTrack/LaneAnalysis.h"
#include "MultiTrack/LiveBand.h"
#include "MultiTrack/TrackFeed.h"
#include "MultiTrack/TrackSource.h"
#include "PluginProcessor/AnalysisTimeline.h"
#include "PluginProcessor/LaneRender.h"
#include "PluginProcessor/PcmHistory.h"
#include "engine/kv.h"

namespace kelvane {

class TrackLane {
public:
    static constexpr std::uint64_t kStoreBudget = 6291456; // 6 MiB per live store
    static constexpr int kRecordCount = 8;

    // What a published frame showed of this lane.
    struct Record {
        std::int64_t serial = -1; // -1: empty
        AnchorRecord anchor;
        std::uint64_t historyEnd = 0;
        bool anchored = false; // started and anchored to the host then
    };

    // Takes the source's analysis for `mode` at `sampleRate` and subscribes
    // the feed; when the engine refuses the rate, the lane stays
    // unsubscribed and has no engine.
    TrackLane(std::shared_ptr<TrackSource> source, double sampleRate, int mode);
    // Unsubscribes, then lets everything go.
    ~TrackLane();
    TrackLane(const TrackLane&) = delete;
    TrackLane& operator=(const TrackLane&) = delete;

    // Applies up to `maxPackets` queued packets and analyses what they
    // brought; returns the frames drained.
    int drain(int maxPackets);

    bool hasEngine() const noexcept { return canAnalyse; }
    const std::shared_ptr<TrackSource>& trackSource() const noexcept { return source; }
    double rate() const noexcept { return sampleRate; }
    bool isFrozen() const noexcept { return frozen.has_value(); }

    // Nobody views the lane: it lets the analysis go (the last lane holding
    // it frees the engine), the history keeps following. The next useMode()
    // analyses the history again.
    void park() noexcept;
    bool isParked() const noexcept { return canAnalyse && !analysis; }

    // The live analysis state, for inspection.
    const AnalysisTimeline& liveTimeline() const noexcept { return timeline; }
    const PcmHistory& liveHistory() const noexcept { return history; }

    // The lane is drawn in `mode` from now on; until that mode's analysis
    // has caught up with the lane's history (catchUp), it is drawn as before.
    void useMode(int mode);
    // Analyses at most `maxFrames` for the new mode; true when the lane is
    // drawn in it from now on.
    bool catchUp(std::uint64_t maxFrames);
    bool catchingUp() const noexcept { return coming != nullptr; }

    // Fills `lane` with what this lane renders from now: the live state, or
    // the frozen copies. `ownLocked`: the own lane's frame is placed on the
    // host's timeline, so an anchored lane is composed around the same
    // position. The other fields (scratch, transport, history engine) are
    // the caller's, who holds renderLock() while rendering. Returns the mode
    // to draw the lane in: `mode`, or while live the one it analyses.
    int prepareRender(LaneRender& lane, bool ownLocked, int mode);
    std::unique_lock<std::mutex> renderLock() const;

    // Renders the lane's band with `params` (its mode as prepareRender
    // says), placed at the own lane's `position` when that is given: 0 or
    // an engine error. `base` carries what every lane render shares.
    int render(const ViewParams& params, const LaneRender& base, const std::int64_t* position, std::uint8_t* pixels);
    // The band the live renders move along.
    const LiveBand& band() const noexcept { return liveBand; }

    // The frame `serial` was published with this lane's current state.
    void record(std::uint64_t serial);

    // Freeze begins at the frame `serial` (the lane's state then, when it
    // has a record of it; else its current state). Freeze ends: the live
    // state takes over again.
    void enterFreeze(std::optional<std::uint64_t> serial);
    void leaveFreeze();

private:
    // Where the stretch of the source's stream the lane is in began.
    struct EpochStart {
        std::uint32_t epoch = 0;
        std::uint64_t frame = 0; // in the source's store
        std::int64_t position = 0;
        bool anchored = false;
    };

    // Starts the lane's stretch again at a packet: history segment, and the
    // analysis when the packet begins a new epoch.
    void restart(const TrackPacket& packet);
    // The timeline follows the analysis: its columns start again whenever
    // the analysis' engine does.
    void followAnalysis();
    // What the last live render showed, in frames since its segment began.
    AnchorRecord shownAnchor() const;

    // The copies a frozen lane is rendered from.
    struct Frozen {
        PcmHistory history;
        AnalysisTimeline timeline;
        Record point;
        std::uint64_t invalidationsAtEntry = 0;
    };

    std::shared_ptr<TrackSource> source;
    std::shared_ptr<TrackFeed> feed;
    double sampleRate;
    bool canAnalyse = false;
    std::shared_ptr<LaneAnalysis> analysis; // drawn from; null while parked
    std::shared_ptr<LaneAnalysis> coming;   // another mode's, until it caught up
    const LaneAnalysis* followed = nullptr; // what the timeline follows
    std::uint64_t followedGeneration = 0;
    std::uint64_t followedOrigin = 0;
    AnalysisTimeline timeline;
    PcmHistory history;
    std::optional<Frozen> frozen;
    AnchorRecord anchorRecord; // of the last live render
    LiveBand liveBand;         // the last live band, moved along as audio arrives
    std::array<Record, kRecordCount> records{};
    EpochStart epochStart;
    std::uint32_t lastEpoch = 0;
    bool started = false;
    bool lastAnchored = false;
};

} // namespace kelvane
