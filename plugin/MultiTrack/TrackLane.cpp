#include "MultiTrack/TrackLane.h"

#include <utility>

#include "PluginProcessor/TimelineStore.h"

namespace kelvane {
namespace {

void setBudget(AnalysisTimeline& t, std::uint64_t budget) noexcept {
    t.current.byteBudget = budget;
    t.previous.byteBudget = budget;
}

} // namespace

TrackLane::TrackLane(std::shared_ptr<TrackSource> trackSource, double rate, int mode)
    : source(std::move(trackSource)), feed(std::make_shared<TrackFeed>()), sampleRate(rate), engine(rate, mode),
      history(PcmHistory::following(source->audio())) {
    setBudget(timeline, kStoreBudget);
    if (hasEngine()) source->subscribe(feed);
}

TrackLane::~TrackLane() {
    if (hasEngine()) source->unsubscribe(feed);
}

int TrackLane::drain(int maxPackets) {
    if (!hasEngine()) return 0;
    int drained = 0;
    for (int i = 0; i < maxPackets; ++i) {
        const TrackPacket* packet = feed->front();
        if (packet == nullptr) break;
        // Host positions and stream counts do not mix on one timeline.
        if (started && packet->anchored != lastAnchored) timeline.invalidate();
        // Frames the publisher kept but did not send (while its host was
        // stopped) are no part of this lane's stream either.
        const bool follows = packet->streamFrame == history.end();
        if (!started || packet->epoch != lastEpoch || packet->gapBefore || !follows) restart(*packet);

        history.follow(packet->frames);
        engine.push(packet->samples.data(), packet->frames);
        drained += static_cast<int>(packet->frames);
        feed->pop();
    }
    return drained;
}

void TrackLane::restart(const TrackPacket& packet) {
    history.skipTo(packet.streamFrame);
    engine.restart(history.end());
    liveBand.forget();
    timeline.anchorAt(packet.position);
    timeline.lastEngineTotal = 0;
    lastEpoch = packet.epoch;
    lastAnchored = packet.anchored;
    started = true;
    history.beginSegment(packet.position, packet.anchored);
}

bool TrackLane::catchUp(std::uint64_t maxFrames) {
    if (!engine.catchUp(history, maxFrames)) return false;
    liveBand.forget();
    // Another engine, perhaps from a later frame of the same stretch: the
    // timeline continues from its frame 0.
    const auto& segments = history.segments();
    if (!segments.empty())
        timeline.anchorAt(segments.back().position + static_cast<std::int64_t>(engine.origin() - segments.back().firstFrame));
    timeline.lastEngineTotal = 0;
    return true;
}

int TrackLane::prepareRender(LaneRender& lane, bool ownLocked, int mode) {
    lane.engine = engine.handle();
    lane.sampleRate = sampleRate;
    if (frozen) {
        lane.timeline = &frozen->timeline;
        lane.history = &frozen->history;
        lane.transportLocked = ownLocked && frozen->point.anchored;
        lane.frozenEnd = static_cast<std::int64_t>(frozen->point.historyEnd);
        const AnchorRecord& a = frozen->point.anchor;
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
    return engine.mode();
}

int TrackLane::render(const ViewParams& params, const LaneRender& base, const std::int64_t* position,
                      std::uint8_t* pixels) {
    LaneRender lane = base;
    ViewParams drawn = params;
    drawn.mode = prepareRender(lane, position != nullptr, params.mode);
    const ColumnGeometry g = columnGeometry(drawn.zoomIndex, drawn.speedPct);
    const bool live = !lane.transportLocked && !lane.frozenRange && lane.frozenEnd < 0 && drawn.deepZoom == 0;
    if (!live || g.speedPct != 100) {
        liveBand.forget();
        return renderView(lane, drawn, pixels, nullptr, position);
    }
    KvRenderInfo info{};
    const int result =
        liveBand.render(engine.handle(), sampleRate, drawn.mode, g.rowsPerColumn, drawn.width, drawn.laneHeight, pixels, info);
    if (result == 0) {
        const auto& segments = history.segments();
        anchorRecord = {segments.empty() ? 0 : segments.back().firstFrame, info.position, true};
    }
    return result;
}

AnchorRecord TrackLane::shownAnchor() const {
    // Counted from the engine's frame 0, which need not be the segment's first.
    AnchorRecord a = anchorRecord;
    if (a.valid && engine.origin() > a.segmentFirstFrame) a.enginePosition += engine.origin() - a.segmentFirstFrame;
    return a;
}

void TrackLane::record(std::uint64_t serial) {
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
    timeline.current.reset();
    timeline.previous.reset();
    setBudget(timeline, kStoreBudget);
    setBudget(f.timeline, TimelineStore::kDefaultBudget);
    f.invalidationsAtEntry = timeline.invalidations;
    frozen = std::move(f);
}

void TrackLane::leaveFreeze() {
    if (!frozen) return;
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
