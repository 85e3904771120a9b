/*
 * Turns the packets drained from the feed into history segments and an analysis shared through the
 * source, then renders from that live state or from frozen copies. drain applies packets in order,
 * restarting the stretch on a new epoch, a gap or a jump in stream frames, then feeds the analysis
 * and lets the timeline follow it. useMode and catchUp swap in another mode's analysis once it has
 * fed up to the history's end. render works under the analysis mutex and uses the LiveBand only
 * for an unlocked, unfrozen view at speed 100. record keeps per-frame states that enterFreeze can
 * start from.
 */
#include "MultiTrack/TrackLane.h"

#include <utility>

#include "PluginProcessor/TimelineStore.h"

namespace kelvane {
namespace {

// The stores get the budget again whenever they move between the live and frozen timelines.
void setBudget(AnalysisTimeline& t, std::uint64_t budget) noexcept {
    t.current.byteBudget = budget;
    t.previous.byteBudget = budget;
}

} // namespace

TrackLane::TrackLane(std::shared_ptr<TrackSource> trackSource, double rate, int mode)
    : source(std::move(trackSource)), feed(std::make_shared<TrackFeed>()), sampleRate(rate),
      history(PcmHistory::following(source->audio())) {
    setBudget(timeline, kStoreBudget);
    analysis = source->analysis(sampleRate, mode);
    canAnalyse = analysis->engine() != nullptr; // made with it, never changed
    // Without an engine the lane never subscribes, so drain returns 0 and the destructor skips
    // unsubscribing.
    if (!canAnalyse) {
        analysis.reset();
        return;
    }
    source->subscribe(feed);
}

TrackLane::~TrackLane() {
    if (canAnalyse) source->unsubscribe(feed);
}

int TrackLane::drain(int maxPackets) {
    if (!canAnalyse) return 0;
    int drained = 0;
    for (int i = 0; i < maxPackets; ++i) {
        const TrackPacket* packet = feed->front();
        if (packet == nullptr) break;
        // Host positions and stream counts do not mix on one timeline.
        if (started && packet->anchored != lastAnchored) timeline.invalidate();
        // Frames the publisher kept but did not send (while its host was
        // stopped) are no part of this lane's stretch either.
        const bool follows = packet->streamFrame == history.end();
        // For example, a packet whose stream frame is 4096 while the history ends at 2048 restarts
        // the lane there.
        if (!started || packet->epoch != lastEpoch || packet->gapBefore || !follows) restart(*packet);

        history.follow(packet->frames);
        drained += static_cast<int>(packet->frames);
        feed->pop();
    }
    if (analysis) {
        // What the packets brought (another instance's lane may have been quicker).
        const std::lock_guard<std::mutex> lock(analysis->mutex());
        // Each call analyses at most 64 * 2048 = 131072 frames.
        analysis->feed(history.end(), std::uint64_t{TrackFeed::kCapacity} * TrackPacket::kMaxFrames);
    }
    followAnalysis();
    return drained;
}

void TrackLane::restart(const TrackPacket& packet) {
    // Taken before lastEpoch and started are overwritten below.
    const bool newEpoch = !started || packet.epoch != lastEpoch;
    history.skipTo(packet.streamFrame);
    history.beginSegment(packet.position, packet.anchored);
    lastEpoch = packet.epoch;
    lastAnchored = packet.anchored;
    started = true;
    // A lost packet loses nothing of the analysis: it reads the store.
    if (!newEpoch) return;
    epochStart = {packet.epoch, packet.streamFrame, packet.position, packet.anchored};
    // A mode switch in progress begins the same stretch, so the swapped-in analysis matches the
    // drawn one.
    for (const auto& a : {analysis, coming}) {
        if (!a) continue;
        const std::lock_guard<std::mutex> lock(a->mutex());
        a->beginEpoch(epochStart.epoch, epochStart.frame, epochStart.position, epochStart.anchored);
    }
}

void TrackLane::followAnalysis() {
    if (!analysis) return;
    std::uint64_t generation = 0, origin = 0;
    std::int64_t position = 0;
    {
        const std::lock_guard<std::mutex> lock(analysis->mutex());
        if (!analysis->started()) return;
        generation = analysis->generation();
        origin = analysis->origin();
        position = analysis->originPosition();
    }
    // The timeline keeps its columns unless the analysis object or its engine's generation
    // changed.
    if (analysis.get() == followed && generation == followedGeneration) return;
    timeline.anchorAt(position);
    // Columns and the live band of the previous engine run no longer match the engine's frames.
    timeline.lastEngineTotal = 0;
    liveBand.forget();
    followed = analysis.get();
    followedGeneration = generation;
    followedOrigin = origin;
}

void TrackLane::park() noexcept {
    analysis.reset();
    coming.reset();
    // With followed cleared, the analysis that catchUp installs after the next useMode re-anchors
    // the timeline.
    followed = nullptr;
    liveBand.forget();
}

void TrackLane::useMode(int mode) {
    if (!canAnalyse) return;
    // Asking for the mode already drawn cancels a pending switch.
    if (analysis && analysis->mode() == mode) {
        coming.reset();
        return;
    }
    if (coming && coming->mode() == mode) return;
    coming = source->analysis(sampleRate, mode);
    // Before the first packet, restart begins the epoch for coming as well.
    if (!started) return;
    const std::lock_guard<std::mutex> lock(coming->mutex());
    coming->beginEpoch(epochStart.epoch, epochStart.frame, epochStart.position, epochStart.anchored);
}

bool TrackLane::catchUp(std::uint64_t maxFrames) {
    if (!coming) return false;
    {
        const std::lock_guard<std::mutex> lock(coming->mutex());
        coming->feed(history.end(), maxFrames);
        // Before the first packet there is nothing to catch up with, so the switch happens at
        // once.
        if (started && coming->fedUntil() < history.end()) return false;
    }
    analysis = std::move(coming);
    coming.reset();
    followAnalysis();
    return true;
}

int TrackLane::prepareRender(LaneRender& lane, bool ownLocked, int mode) {
    lane.engine = analysis ? analysis->engine() : nullptr;
    lane.sampleRate = sampleRate;
    if (frozen) {
        lane.timeline = &frozen->timeline;
        lane.history = &frozen->history;
        lane.transportLocked = ownLocked && frozen->point.anchored;
        lane.frozenEnd = static_cast<std::int64_t>(frozen->point.historyEnd);
        const AnchorRecord& a = frozen->point.anchor;
        // An invalid anchor gives an engine position of 0.
        lane.frozenRange = FrozenRange{a.segmentFirstFrame, a.valid ? a.enginePosition : 0};
        lane.anchor = nullptr;
        return mode;
    }
    lane.timeline = &timeline;
    lane.history = &history;
    lane.transportLocked = ownLocked && started && lastAnchored;
    lane.frozenEnd = -1;
    lane.frozenRange.reset();
    lane.anchor = &anchorRecord;
    // During a catch-up this is still the old mode.
    return analysis ? analysis->mode() : mode;
}

std::unique_lock<std::mutex> TrackLane::renderLock() const {
    return analysis ? std::unique_lock<std::mutex>(analysis->mutex()) : std::unique_lock<std::mutex>();
}

int TrackLane::render(const ViewParams& params, const LaneRender& base, const std::int64_t* position,
                      std::uint8_t* pixels) {
    followAnalysis();
    // Held through the whole render because the engine is shared with other lanes of the same
    // source.
    const auto lock = renderLock();
    LaneRender lane = base;
    ViewParams drawn = params;
    drawn.mode = prepareRender(lane, position != nullptr, params.mode);
    const ColumnGeometry g = columnGeometry(drawn.zoomIndex, drawn.speedPct);
    const bool live = !lane.transportLocked && !lane.frozenRange && lane.frozenEnd < 0 && drawn.deepZoom == 0;
    // Any other view forgets the band, so the next live render starts in full.
    if (!live || g.speedPct != 100 || lane.engine == nullptr) {
        liveBand.forget();
        return renderView(lane, drawn, pixels, nullptr, position);
    }
    KvRenderInfo info{};
    const int result =
        liveBand.render(lane.engine, sampleRate, drawn.mode, g.rowsPerColumn, drawn.width, drawn.laneHeight, pixels, info);
    if (result == 0) {
        const auto& segments = history.segments();
        anchorRecord = {segments.empty() ? 0 : segments.back().firstFrame, info.position, true};
    }
    return result;
}

AnchorRecord TrackLane::shownAnchor() const {
    // The engine counts from its own frame 0, which need not be the segment's first.
    AnchorRecord a = anchorRecord;
    if (!a.valid) return a;
    const std::uint64_t shown = followedOrigin + a.enginePosition; // in the store
    // For example, origin 10000 and engine position 500 give store frame 10500; with the segment
    // starting at 10200 that is 300, and 0 if the segment starts later.
    a.enginePosition = shown > a.segmentFirstFrame ? shown - a.segmentFirstFrame : 0;
    return a;
}

void TrackLane::record(std::uint64_t serial) {
    // Slots are reused modulo 8, and enterFreeze checks the serial, so serial 13's slot 5 no
    // longer answers once serial 21 is recorded.
    records[serial % kRecordCount] = {static_cast<std::int64_t>(serial), shownAnchor(), history.end(),
                                      started && lastAnchored};
}

void TrackLane::enterFreeze(std::optional<std::uint64_t> serial) {
    Frozen f;
    f.point = {-1, shownAnchor(), history.end(), started && lastAnchored};
    if (serial)
        if (const Record& r = records[*serial % kRecordCount]; r.serial == static_cast<std::int64_t>(*serial))
            f.point = r;
    f.history = history.snapshot(f.point.historyEnd);
    // The stores move to the frozen copy; the live timeline keeps following
    // the engine and gets them back when the freeze ends.
    f.timeline = std::move(timeline);
    // The live stores start empty while frozen.
    timeline.current.reset();
    timeline.previous.reset();
    setBudget(timeline, kStoreBudget);
    setBudget(f.timeline, TimelineStore::kDefaultBudget);
    // leaveFreeze compares the live count against this to tell whether the live timeline was
    // invalidated during the freeze.
    f.invalidationsAtEntry = timeline.invalidations;
    frozen = std::move(f);
}

void TrackLane::leaveFreeze() {
    if (!frozen) return;
    // The stores come back only when nothing invalidated the live timeline meanwhile; otherwise
    // the fresh live stores stay.
    if (timeline.invalidations == frozen->invalidationsAtEntry) {
        timeline.current = std::move(frozen->timeline.current);
        timeline.previous = std::move(frozen->timeline.previous);
        setBudget(timeline, kStoreBudget);
    }
    // Packets kept arriving meanwhile: the next update renders everything
    // the engine holds.
    timeline.updated = false;
    frozen.reset();
}

} // namespace kelvane
