#include "PluginProcessor/CaptureDrain.h"

#include <algorithm>

#include <juce_core/juce_core.h>

#include "PluginProcessor/RecordGrid.h"
#include "PluginProcessor/TransportSnapshot.h"

namespace kelvane {
namespace {

// A marker made before the last resynchronisation describes audio that is gone.
bool current(const CaptureMarker& m, std::uint64_t lastDropped) noexcept { return m.droppedAtCapture >= lastDropped; }

std::int64_t offsetBy(std::int64_t position, std::uint64_t frames) noexcept {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(position) + frames);
}

} // namespace

CaptureDrain::CaptureDrain(AudioCapture& c, VisualState& v, TrackSource& s, PcmHistory& h, KvProcessor* e,
                           Timelines& t)
    : capture(c), visual(v), source(s), history(h), engine(e), timelines(t), origin(h.end()), engineEnd(h.end()) {}

void CaptureDrain::engineRestartsAtHistoryEnd() noexcept { origin = engineEnd = history.end(); }

bool CaptureDrain::resynchroniseAfterDrops() {
    const std::uint64_t dropped = visual.droppedFrames.load();
    if (dropped == lastDroppedCount) return false;

    consumed += capture.ring.discardAll();
    if (const int result = kv_reset(engine); result != 0) visual.status.exchange(result);
    ++resets;
    history.beginSegment(0, false);
    engineRestartsAtHistoryEnd();
    visual.generation.fetch_add(1);
    transportAnchorPending = false;
    busIsAnchored = false;
    ++capture.busEpoch;
    lastDroppedCount = dropped; // drops after this read bring the next resync
    timelines.streamRestarted();

    // A marker made after the last drop may already have been applied, when
    // the drop happened between this check and the drain of an earlier pass.
    // No later marker will come, but the audio after the skipped backlog still
    // continues from that one, so it is placed as the marker says.
    if (lastApplied && current(*lastApplied, lastDroppedCount)) anchorAt(*lastApplied, lastTransportSync);
    return true;
}

void CaptureDrain::followSubscribers() {
    const bool has = source.subscriberCount() > 0;
    if (!has)
        busIsAnchored = false;
    else if (!hadSubscribers)
        capture.refreshRequested.exchange(true);
    hadSubscribers = has;
}

void CaptureDrain::followTransportSync() {
    const bool sync = visual.transportSync.load();
    if (sync == lastTransportSync) return;
    lastTransportSync = sync;
    history.closeNewestSegment();
    timelines.transportSyncChanged(sync);
}

std::optional<CaptureMarker> CaptureDrain::applyDueMarkers() {
    while (const CaptureMarker* front = capture.markers.front()) {
        const CaptureMarker m = *front;
        if (m.capturedFrame > consumed) return m;

        followTransportSync();
        if (current(m, lastDroppedCount)) {
            anchorAt(m, lastTransportSync && !m.refresh);
            lastApplied = m;
        }
        capture.markers.pop();
    }
    return std::nullopt;
}

void CaptureDrain::anchorAt(const CaptureMarker& m, bool transport) {
    // Position of the frame the next chunk starts with, as the marker places it.
    const std::int64_t anchor = offsetBy(m.position, consumed - m.capturedFrame);
    if (source.subscriberCount() > 0) {
        busAnchor = anchor;
        ++capture.busEpoch;
        busIsAnchored = true;
        framesSinceBusAnchor = 0;
    }
    if (transport) {
        transportAnchorPending = true;
        transportAnchor = anchor;
    }
}

void CaptureDrain::applyTransportAnchor() {
    if (const int result = kv_reset(engine); result != 0) visual.status.exchange(result);
    history.beginSegment(transportAnchor, true);
    engineRestartsAtHistoryEnd();
    transportAnchorPending = false;
    timelines.transportAnchored(transportAnchor);
}

void CaptureDrain::deliver(std::uint32_t frames) {
    if (transportAnchorPending) applyTransportAnchor();
    // Into the history first: subscribers read older frames from its store.
    history.append(chunk.data(), frames);
    if (source.subscriberCount() > 0 && visual.transportState.load() != HostTransport::kStopped) {
        const std::int64_t position = busIsAnchored ? offsetBy(busAnchor, framesSinceBusAnchor)
                                                    : static_cast<std::int64_t>(consumed - frames);
        source.publish(capture.busEpoch, position, busIsAnchored, chunk.data(), frames);
    }
    if (analysing) push(frames);
    framesSinceBusAnchor += frames;
}

void CaptureDrain::push(std::uint32_t frames) {
    if (const int result = kv_push_interleaved(engine, chunk.data(), frames, 2); result != 0)
        visual.status.exchange(result);
    engineEnd += frames;
}

bool CaptureDrain::setAnalysing(bool on) {
    const bool missed = on && !analysing && engineEnd != history.end();
    if (missed) catchUpEngine();
    analysing = on;
    return missed;
}

void CaptureDrain::catchUpEngine() {
    if (const std::uint64_t oldest = history.oldestFrame(); engineEnd < oldest) {
        // Records keep their places: the restart lies a whole number of
        // records after the old frame 0.
        const std::uint64_t spr = std::max<std::uint64_t>(1, recordFrames(capture.sampleRate()));
        const std::uint64_t restart = origin + (oldest - origin + spr - 1) / spr * spr;
        if (const int result = kv_reset(engine); result != 0) visual.status.exchange(result);
        origin = engineEnd = std::min(restart, history.end());
        const auto& segments = history.segments();
        const PcmHistory::Segment* newest = segments.empty() ? nullptr : &segments.back();
        if (newest != nullptr && newest->anchored && newest->endFrame == PcmHistory::kOpen && newest->firstFrame <= origin)
            timelines.transportAnchored(offsetBy(newest->position, origin - newest->firstFrame));
        else
            timelines.streamRestarted();
    }
    while (engineEnd < history.end() && !juce::Thread::currentThreadShouldExit()) {
        const auto frames = static_cast<std::uint32_t>(std::min<std::uint64_t>(kChunkFrames, history.end() - engineEnd));
        if (!history.read(engineEnd, frames, chunk.data())) break;
        push(frames);
    }
}

std::uint64_t CaptureDrain::drain() {
    std::uint64_t pending = capture.ring.readableFrames(); // this pass takes no more than this
    std::uint64_t taken = 0;
    for (;;) {
        const std::optional<CaptureMarker> ahead = applyDueMarkers();
        if (pending == 0 || juce::Thread::currentThreadShouldExit()) break;

        std::uint64_t n = std::min<std::uint64_t>(pending, kChunkFrames);
        if (ahead) n = std::min(n, ahead->capturedFrame - consumed); // a chunk never crosses a marker
        n = std::min<std::uint64_t>(n, capture.ring.readableFrames());
        if (n == 0) break;

        const auto frames = static_cast<std::uint32_t>(n);
        capture.ring.read(chunk.data(), frames);
        pending -= n;
        consumed += n;
        taken += n;

        // Audio before a pending transport anchor would be reset away at once.
        const bool superseded = ahead && lastTransportSync && current(*ahead, lastDroppedCount) && !ahead->refresh;
        if (!superseded) deliver(frames);
    }
    if (transportAnchorPending) applyTransportAnchor();
    return taken;
}

} // namespace kelvane
