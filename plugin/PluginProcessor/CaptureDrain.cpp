#include "PluginProcessor/CaptureDrain.h"

#include <algorithm>
#include <utility>

#include <juce_core/juce_core.h>

#include "PluginProcessor/TransportSnapshot.h"
#include "engine/mode_set.h"

namespace kelvane {
namespace {

// A marker made before the last resynchronisation describes audio that is gone.
bool current(const CaptureMarker& m, std::uint64_t lastDropped) noexcept { return m.droppedAtCapture >= lastDropped; }

std::int64_t offsetBy(std::int64_t position, std::uint64_t frames) noexcept {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(position) + frames);
}

// Between looks at whether the thread is to stop.
constexpr std::uint64_t kCatchUpSlice = 65536;

KvProcessor* makeEngine(double sampleRate, int mode) {
    return kv::create_for_modes(static_cast<std::uint32_t>(sampleRate), kv::mode_bit(std::clamp(mode, 0, 12)));
}

} // namespace

CaptureDrain::CaptureDrain(AudioCapture& c, VisualState& v, TrackSource& s, PcmHistory& h, int mode, Timelines& t)
    : capture(c), visual(v), source(s), history(h), timelines(t), live(makeEngine(c.sampleRate(), mode)),
      liveMode(std::clamp(mode, 0, 12)), liveCursor{h.end(), h.end()} {}

CaptureDrain::~CaptureDrain() {
    kv_destroy(coming);
    kv_destroy(live);
}

void CaptureDrain::engineRestartsAtHistoryEnd() {
    // Neither engine holds anything worth keeping from here on.
    if (coming != nullptr) takeOverComing();
    if (const int result = restartEngine(live, liveCursor, history.end()); result != 0) visual.status.exchange(result);
}

void CaptureDrain::takeOverComing() {
    kv_destroy(live);
    live = std::exchange(coming, nullptr);
    liveMode = comingMode;
    liveCursor = comingCursor;
}

void CaptureDrain::useMode(int mode) {
    mode = std::clamp(mode, 0, 12);
    if (mode == liveMode) {
        kv_destroy(std::exchange(coming, nullptr)); // back before the new one caught up
        return;
    }
    if (coming != nullptr && comingMode == mode) return;
    kv_destroy(coming);
    coming = makeEngine(capture.sampleRate(), mode);
    if (coming == nullptr) return; // no memory: the next pass tries again
    comingMode = mode;
    comingCursor = {liveCursor.origin, liveCursor.origin};
    // Nothing is analysed while nobody views the frames: the engine that
    // takes over catches up when a view appears.
    if (!analysing) takeOverComing();
}

bool CaptureDrain::catchUp(std::uint64_t maxFrames) {
    if (coming == nullptr) return false;
    if (const FeedResult fed = feedFromHistory(coming, comingCursor, liveCursor.next, maxFrames); fed.error != 0)
        visual.status.exchange(fed.error);
    if (comingCursor.next < liveCursor.next) return false;
    const bool moved = comingCursor.origin != liveCursor.origin;
    takeOverComing();
    if (moved) engineMovedTo(liveCursor.origin);
    return true;
}

FeedResult CaptureDrain::feedFromHistory(KvProcessor* engine, FeedCursor& cursor, std::uint64_t until,
                                         std::uint64_t maxFrames) {
    return feedEngine(
        engine, cursor, until, maxFrames, capture.sampleRate(), chunk.data(), kChunkFrames,
        [this](std::uint64_t first, std::uint64_t frames, float* out) { return history.read(first, frames, out); },
        [this] { return history.oldestFrame(); });
}

void CaptureDrain::engineMovedTo(std::uint64_t origin) {
    const auto& segments = history.segments();
    const PcmHistory::Segment* newest = segments.empty() ? nullptr : &segments.back();
    if (newest != nullptr && newest->anchored && newest->endFrame == PcmHistory::kOpen && newest->firstFrame <= origin)
        timelines.transportAnchored(offsetBy(newest->position, origin - newest->firstFrame));
    else
        timelines.streamRestarted();
}

bool CaptureDrain::resynchroniseAfterDrops() {
    const std::uint64_t dropped = visual.droppedFrames.load();
    if (dropped == lastDroppedCount) return false;

    consumed += capture.ring.discardAll();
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
    if (const int result = kv_push_interleaved(live, chunk.data(), frames, 2); result != 0)
        visual.status.exchange(result);
    liveCursor.next += frames;
}

bool CaptureDrain::setAnalysing(bool on) {
    const bool missed = on && !analysing && liveCursor.next != history.end();
    if (missed) catchUpEngine();
    analysing = on;
    return missed;
}

void CaptureDrain::catchUpEngine() {
    const std::uint64_t origin = liveCursor.origin;
    while (liveCursor.next < history.end() && !juce::Thread::currentThreadShouldExit()) {
        const FeedResult fed = feedFromHistory(live, liveCursor, history.end(), kCatchUpSlice);
        if (fed.error != 0) visual.status.exchange(fed.error);
        if (fed.fed == 0 && !fed.restarted) break;
    }
    if (liveCursor.origin != origin) engineMovedTo(liveCursor.origin);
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
