#include "PluginProcessor/RenderLoop.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "PluginProcessor/LoopPage.h"
#include "PluginProcessor/ModeMapping.h"
#include "PluginProcessor/RecordGrid.h"
#include "SharedUi/BrightnessMatch.h"
#include "SharedUi/FrameImage.h"

namespace kelvane {

RenderLoop::RenderLoop(const Inputs& inputs) : in(inputs), lanes(inputs.source, inputs.sampleRate) {}

RenderLoop::~RenderLoop() {
    lanes.clear();
    in.visual.activeLanes.exchange(0);
}

void RenderLoop::run() {
    in.history.clear();
    in.history.beginSegment(0, false);
    CaptureDrain drain(in.capture, in.visual, in.source, in.history, currentMode(), *this);
    if (drain.engine() == nullptr) {
        in.visual.status.exchange(1);
        return;
    }
    engine = drain.engine();
    deadline = Clock::now();
    std::uint64_t drainedThisCycle = 0; // since the last wait began
    Clock::time_point cycleStart = deadline;

    while (!in.thread.threadShouldExit()) {
        drain.resynchroniseAfterDrops();
        drain.followSubscribers();
        drain.followTransportSync();
        // Other lanes (or names), even as many as before, make a new picture.
        const auto now = Clock::now();
        const bool viewed = in.visual.viewCount.load() > 0;
        if (!frozen && lanes.follow(in.visual.stemMode.load(), currentMode(), now)) dirty = true;
        lanes.followViews(viewed, currentMode(), now);
        // The engine analyses only the mode drawn; a new mode's engine
        // catches up from the history first (unviewed, when a view appears).
        drain.useMode(currentMode());
        // Nobody views the frames: the engine waits, the history does not.
        if (drain.setAnalysing(viewed)) dirty = true;
        const std::uint64_t drainedFrames = drain.drain();
        drain.catchUp(LaneStack::kCatchUpFramesPerPass);
        followEngine(drain);
        const bool drained = drainedFrames > 0;
        drainedThisCycle += drainedFrames;
        const bool laneData = lanes.drain() > 0;
        const LaneStack::CatchUp caughtUp = lanes.catchUp();
        dirty = dirty || caughtUp.changed;
        const bool pending = caughtUp.pending || drain.catchingUp();
        const bool found = drained || laneData || pending;
        dirty = dirty || found;

        if (in.thread.threadShouldExit()) break;
        if (in.visual.droppedFrames.load() != drain.lastDropped()) continue;
        renderStage(drain, viewed);
        // A pass drains all audio there was; unviewed, what came since waits.
        if (found && (viewed || laneData || pending)) continue;
        const auto waitStart = Clock::now();
        const Seconds cycle = waitStart - cycleStart;
        const bool burst = static_cast<double>(drainedThisCycle) > kBurstSpeed * in.sampleRate * cycle.count();
        sleepUntilDue(viewed, in.source.subscriberCount() > 0, burst);
        drainedThisCycle = 0;
        cycleStart = waitStart;
    }
    engine = nullptr; // the drain's, gone with it
}

void RenderLoop::followEngine(const CaptureDrain& drain) {
    engineOrigin = drain.engineOrigin();
    engine = drain.engine();
    // Another mode's engine took over: the last live picture was another mode's.
    if (drain.engineMode() == engineMode) return;
    engineMode = drain.engineMode();
    liveBand.forget();
    dirty = true;
}

RenderLoop::Clock::time_point RenderLoop::gridPointAfter(Clock::time_point t) {
    const auto since = t.time_since_epoch();
    return Clock::time_point(since - since % kFramePeriod + kFramePeriod);
}

void RenderLoop::sleepUntilDue(bool viewed, bool feedsOtherLanes, bool burst) {
    const auto now = Clock::now();
    // Nobody needs anything from this instance before a view appears (which
    // wakes it): audio waits in the ring, which holds seconds of it.
    auto wake = viewed || feedsOtherLanes ? deadline : now + kUnviewedWait;
    // Stacking instances drain their lanes at the same grid points: the
    // packets go out just before, so that their frames hold this audio too.
    // Unviewed, that drain was this grid point's only job: on to the next.
    if (feedsOtherLanes && !viewed && now >= deadline - kLaneLead) advanceDeadline(std::max(now, deadline));
    if (feedsOtherLanes && now < deadline - kLaneLead) wake = deadline - kLaneLead;
    // Audio coming faster than real time (offline, or a host catching up)
    // is drained often enough to keep the capture ring from filling.
    if (burst || in.visual.nonRealtime.load()) wake = std::min(wake, now + kBurstPoll);
    if (wake <= now) return;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
    in.visual.renderWake.wait(static_cast<int>(ms));
}

int RenderLoop::currentMode() const {
    return modeFromChoices(in.engineValue.load(std::memory_order_relaxed),
                           in.waveformStyleValue.load(std::memory_order_relaxed),
                           in.waveformStyleV2Value.load(std::memory_order_relaxed));
}

void RenderLoop::transportSyncChanged(bool) { timeline.invalidate(); }

void RenderLoop::transportAnchored(std::int64_t anchorPosition) {
    timeline.anchorAt(anchorPosition);
    liveBand.forget(); // the engine starts again
}

void RenderLoop::streamRestarted() {
    timeline.engineRestarted();
    liveBand.forget();
}

void RenderLoop::renderStage(CaptureDrain& drain, bool viewed) {
    VisualState& v = in.visual;
    const bool freeze = in.freezeValue.load(std::memory_order_relaxed) > 0.5f;
    const std::uint64_t generation = v.generation.load();
    const int width = std::clamp(v.requestedWidth.load(), VisualState::kMinWidth, VisualState::kMaxWidth);
    const int height = std::clamp(v.requestedHeight.load(), VisualState::kMinHeight, VisualState::kMaxHeight);
    const bool stacking = v.stemMode.load();
    const int zoom = std::clamp(v.zoom.load(), 0, 4);
    // Live, the mode the engine analyses (the old one until a new mode's
    // engine caught up); a frozen view is rendered from the history.
    const int mode = freeze ? currentMode() : drain.engineMode();
    const int deepZoom = zoom > 0 ? 0 : std::clamp(v.deepZoom.load(), 0, 4);
    const int speed = std::clamp(v.speedPct.load(), 50, 200);
    const bool brightnessSync = v.brightnessSync.load();

    const int laneCount = stacking ? static_cast<int>(lanes.size()) + 1 : 1;
    const int laneHeight = std::max(height / laneCount, VisualState::kMinHeight);
    const int imageHeight = laneHeight * laneCount;

    const TransportSnapshot transport = v.transport.read();
    const bool transportSync = drain.transportSync();
    const LoopPage page =
        deriveLoopPage(transport, in.sampleRate, v.loopMode.load(), transportSync, width, zoom, deepZoom, speed);

    const ViewParams params{mode, page.zoomIndex, page.deepZoom, page.speedPct, width, laneHeight, brightnessSync};
    const ViewKey key{mode,           page.zoomIndex, page.deepZoom, page.speedPct, width, imageHeight,
                      stacking ? laneCount : 0, brightnessSync, page.active()};

    if (freeze && !frozen) enterFreeze(transportSync);
    if (!freeze && frozen) leaveFreeze();
    const bool changed = dirty || generation != last.generation || !(key == last.key);

    const Clock::time_point now = Clock::now();
    if (now < deadline) return;
    if (!viewed || (frozen ? key == frozenKey : (v.transportPaused.load() && !changed))) {
        advanceDeadline(now);
        return;
    }
    const int slot = v.slots.acquireForWriting();
    if (slot < 0) {
        advanceDeadline(now);
        return;
    }
    Frame& frame = v.slots[slot];

    const bool reuse = !dirty && transport == last.transport && !last.rgba.empty() &&
                       ((last.publishedFrozen && generation == last.generation && key == last.key) ||
                        (key.sameButBrightness(last.key) && transportSync == last.transportSync &&
                         (frozen != nullptr) == last.frozen));
    if (reuse) {
        frame.lock = last.lock;
    } else {
        frame.rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(imageHeight) * 4);
        frame.lock = LockView{};
        const LaneRender shared = sharedRender(transport, page.pageBeats);
        const std::uint64_t liveRenders = liveBand.renders();
        const int result = renderOwnLane(frame, params, shared, transportSync);
        shownBands.clear();
        shownBands.push_back(liveBand.renders() != liveRenders ? LiveBandRender{&liveBand, liveBand.renders()}
                                                               : LiveBandRender{});
        if (result != 0) {
            v.discardFrame(slot, result, generation);
            historyEngine.release();
            advanceDeadline(now);
            return;
        }
        if (stacking) {
            // The lanes catch up with the chosen mode on their own.
            ViewParams laneParams = params;
            laneParams.mode = currentMode();
            frame.lock.laneCount = laneCount;
            lanes.render(laneParams, shared, in.source.name(), frame.rgba.data(), frame.lock, shownBands);
        }
        // The pixels stay here for reuse; the slot keeps only its image.
        std::swap(frame.rgba, last.rgba);
        last.lock = frame.lock;
    }
    last.key = key;
    last.generation = generation;
    last.transport = transport;
    last.transportSync = transportSync;
    last.frozen = frozen != nullptr;

    // Without brightness matching the view copies the frame as it is.
    convertFrame(frame, reuse, shownBands, width, imageHeight, brightnessSync ? juce::Image::ARGB : juce::Image::RGB);
    frame.mode = mode;
    if (brightnessSync) {
        images.unshare(frame.matchedImage);
        matchWaveformBrightness(frame.image, mode, frame.matchedImage);
    } else {
        frame.matchedImage = juce::Image();
    }

    if (v.publishFrame(slot, generation, freeze)) {
        const std::uint64_t serial = v.publishedFrames.load(); // only this thread counts them
        last.publishedFrozen = frozen != nullptr;
        if (frozen) {
            frozenKey = key;
        } else {
            frameRecords[serial % frameRecords.size()] = {serial, in.history.end(), anchorRecord,
                                                          transportSync && timeline.anchored, key};
            lanes.record(serial);
        }
        dirty = false;
    }
    v.activeLanes.exchange(stacking ? laneCount : 0);
    historyEngine.release();
    advanceDeadline(now);
}

LaneRender RenderLoop::sharedRender(const TransportSnapshot& transport, double pageBeats) {
    LaneRender lane;
    lane.historyEngine = &historyEngine;
    lane.transport = transport;
    lane.pageBeats = pageBeats;
    lane.scratch = &scratch;
    lane.cycles = &cycles;
    return lane;
}

int RenderLoop::renderOwnLane(Frame& frame, const ViewParams& params, const LaneRender& shared, bool transportSync) {
    LaneRender lane = shared;
    lane.engine = engine;
    lane.sampleRate = in.sampleRate;
    std::optional<std::int64_t> position;
    if (frozen) {
        lane.timeline = &frozen->timeline;
        lane.history = &frozen->history;
        lane.transportLocked = frozen->transportLocked;
        lane.frozenEnd = static_cast<std::int64_t>(frozen->end);
        lane.frozenRange = FrozenRange{frozen->anchor.segmentFirstFrame,
                                       frozen->anchor.valid ? frozen->anchor.enginePosition : 0};
        if (lane.transportLocked) position = frozenPosition(params);
    } else {
        lane.timeline = &timeline;
        lane.history = &in.history;
        lane.transportLocked = transportSync && timeline.anchored;
        lane.anchor = &anchorRecord;
        lane.liveBand = &liveBand;
        lane.engineOrigin = engineOrigin;
    }
    return renderView(lane, params, frame.rgba.data(), &frame.lock, position ? &*position : nullptr);
}

std::optional<std::int64_t> RenderLoop::frozenPosition(const ViewParams& params) const {
    const PcmHistory& h = frozen->history;
    const std::uint64_t e = std::min(h.end(), frozen->end);
    const auto& segments = h.segments();
    const auto s = std::find_if(segments.rbegin(), segments.rend(),
                                [e](const PcmHistory::Segment& seg) { return seg.anchored && seg.firstFrame <= e; });
    if (s == segments.rend()) return std::nullopt;

    const std::uint64_t spr = recordFrames(in.sampleRate);
    const ColumnGeometry g = columnGeometry(params.zoomIndex, params.speedPct);
    const double spc = samplesPerColumn(in.sampleRate, params.mode, g.rowsPerColumn);
    if (spr == 0 || !(spc > 0.0)) return std::nullopt;
    const std::uint64_t analysed = e - s->firstFrame > spr ? e - s->firstFrame - spr : 0;
    const auto c = static_cast<std::int64_t>(analysed * kRowsPerRecord / (static_cast<std::uint64_t>(g.rowsPerColumn) * spr));
    const auto offset = static_cast<std::int64_t>(std::floor(static_cast<double>(s->position) / spc + 0.5));
    return std::llround(static_cast<double>(c + offset - 1) * spc);
}

void RenderLoop::enterFreeze(bool transportSync) {
    const std::uint64_t shown = in.visual.displayedSerial.load();
    const FrameRecord* point = nullptr;
    for (const FrameRecord& r : frameRecords)
        if (r.serial != 0 && r.serial <= shown && (point == nullptr || r.serial > point->serial)) point = &r;

    frozen = std::make_unique<Frozen>();
    if (point != nullptr) {
        frozen->end = point->historyEnd;
        frozen->anchor = point->anchor;
        frozen->transportLocked = point->transportLocked;
        frozenKey = point->key;
    } else {
        frozen->end = in.history.end();
        frozen->anchor = anchorRecord;
        frozen->transportLocked = transportSync && timeline.anchored;
        frozenKey = last.key;
    }
    lanes.enterFreeze(point != nullptr ? std::optional<std::uint64_t>(point->serial) : std::nullopt);
    frozen->history = in.history.snapshot(frozen->end);

    // The stores move to the frozen copy; the live timeline keeps following
    // the engine and gets them back when the freeze ends.
    // (Moving leaves the live timeline's plain fields as they were.)
    frozen->timeline = std::move(timeline);
    timeline.current.reset();
    timeline.previous.reset();
    frozen->invalidationsAtEntry = timeline.invalidations;
}

void RenderLoop::leaveFreeze() {
    if (timeline.invalidations == frozen->invalidationsAtEntry) {
        timeline.current = std::move(frozen->timeline.current);
        timeline.previous = std::move(frozen->timeline.previous);
    }
    // Audio kept arriving meanwhile: the next update renders everything the
    // engine holds.
    timeline.updated = false;
    frozen.reset();
    lanes.leaveFreeze();
}

void RenderLoop::convertFrame(Frame& frame, bool reused, const std::vector<LiveBandRender>& shown, int width,
                              int height, juce::Image::PixelFormat format) {
    const juce::Image& before = lastImage.image;
    const bool fits = before.isValid() && before.getFormat() == format && before.getWidth() == width &&
                      before.getHeight() == height;
    if (reused && fits) {
        // The same pixels: views only read images, so the slot shares it.
        frame.image = before;
        return;
    }
    images.unshare(frame.image);
    // A band moves along when its live band's render continues the one the
    // last image shows; any other band is converted in full.
    bool anyMoved = false;
    bandMoves.clear();
    if (fits && format == juce::Image::RGB && !reused && shown.size() == lastImage.bands.size()) {
        for (std::size_t i = 0; i < shown.size(); ++i) {
            const LiveBandRender& now = shown[i];
            const bool moves = now.band != nullptr && now.band == lastImage.bands[i].band &&
                               now.render == lastImage.bands[i].render + 1 && now.band->lastRedrawn() > 0;
            bandMoves.push_back(moves ? BandMove{now.band->lastShift(), now.band->lastRedrawn()} : BandMove{0, width});
            anyMoved = anyMoved || moves;
        }
    }
    const bool moved = anyMoved && moveRgbBands(before, bandMoves, height / static_cast<int>(shown.size()), last.rgba,
                                                width, height, frame.image);
    if (!moved) rgbaToImage(last.rgba, width, height, frame.image, format);
    lastImage.image = frame.image;
    if (!reused) lastImage.bands = shown;
}

void RenderLoop::ImagePool::unshare(juce::Image& image) {
    if (image.isNull() || image.getReferenceCount() == 1) return;
    // A view still holds it: take an idle image of the same size instead,
    // and keep this one until the view lets go.
    for (juce::Image& spare : spares) {
        if (spare.isValid() && spare.getReferenceCount() == 1 && spare.getBounds() == image.getBounds()) {
            std::swap(spare, image);
            return;
        }
    }
    for (juce::Image& spare : spares) {
        if (spare.isNull() || spare.getReferenceCount() == 1) {
            spare = std::move(image);
            break;
        }
    }
    image = juce::Image();
}

void RenderLoop::advanceDeadline(Clock::time_point now) { deadline = gridPointAfter(now); }

} // namespace kelvane
