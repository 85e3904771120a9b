#pragma once
// The body of the "Kelvane analysis" thread: drains captured audio into the
// engine and the history, and at most 30 times a second renders the visible
// window into a free frame slot and publishes it. Everything here belongs to
// that thread for one run of it.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <juce_graphics/juce_graphics.h>

#include "MultiTrack/LaneStack.h"
#include "MultiTrack/LiveBand.h"
#include "MultiTrack/TrackSource.h"
#include "PluginProcessor/AnalysisTimeline.h"
#include "PluginProcessor/AudioCapture.h"
#include "PluginProcessor/CaptureDrain.h"
#include "PluginProcessor/HistoryRender.h"
#include "PluginProcessor/LaneRender.h"
#include "PluginProcessor/LockView.h"
#include "PluginProcessor/PcmHistory.h"
#include "PluginProcessor/RenderCycles.h"
#include "PluginProcessor/ViewParams.h"
#include "PluginProcessor/VisualState.h"
#include "SharedUi/FrameImage.h"
#include "engine/kv.h"

namespace kelvane {

class RenderLoop final : private CaptureDrain::Timelines {
public:
    using Clock = std::chrono::steady_clock;
    using Seconds = std::chrono::duration<double>;

    // What the loop works on; all of it outlives the run.
    struct Inputs {
        juce::Thread& thread; // the thread running the loop: exit requests and waits
        AudioCapture& capture;
        VisualState& visual;
        TrackSource& source;
        PcmHistory& history;
        double sampleRate;
        // Raw parameter values, read relaxed.
        const std::atomic<float>& engineValue;
        const std::atomic<float>& waveformStyleValue;
        const std::atomic<float>& waveformStyleV2Value;
        const std::atomic<float>& freezeValue;
    };

    explicit RenderLoop(const Inputs& inputs);
    ~RenderLoop() override;
    RenderLoop(const RenderLoop&) = delete;
    RenderLoop& operator=(const RenderLoop&) = delete;

    // Runs until the thread is asked to exit. Returns at once, with status 1,
    // when no engine can be made for the rate.
    void run();

    static constexpr std::chrono::nanoseconds kFramePeriod{33'333'333}; // 30 frames a second
    // How long before a grid point an instance whose audio other instances
    // stack drains it for them.
    static constexpr std::chrono::milliseconds kLaneLead{4};
    // Audio drained faster than this many times real time, or made offline:
    // the ring is looked at every kBurstPoll.
    static constexpr double kBurstSpeed = 2.0;
    static constexpr std::chrono::milliseconds kBurstPoll{1};
    // Between two looks of an instance that nobody views or stacks.
    static constexpr std::chrono::milliseconds kUnviewedWait{250};

    // The first point of the frame grid after `t`. Every instance's grid is
    // the same (multiples of the frame period on the steady clock), so
    // stacking instances and those they stack render and drain in step.
    static Clock::time_point gridPointAfter(Clock::time_point t);

private:

    // One of the last published live frames, for choosing a freeze point.
    struct FrameRecord {
        std::uint64_t serial = 0; // 0: empty
        std::uint64_t historyEnd = 0;
        AnchorRecord anchor;
        bool transportLocked = false;
        ViewKey key;
    };

    // The copies a frozen view is rendered from.
    struct Frozen {
        PcmHistory history;
        AnalysisTimeline timeline;
        std::uint64_t end = 0; // history frame of the freeze point
        AnchorRecord anchor;
        bool transportLocked = false;
        std::uint64_t invalidationsAtEntry = 0;
    };

    // What the last render produced, for reuse.
    struct LastRender {
        ViewKey key;
        std::uint64_t generation = 0;
        TransportSnapshot transport;
        std::vector<std::uint8_t> rgba; // its pixels; empty: none held
        LockView lock;
        bool transportSync = false;
        bool frozen = false;
        bool publishedFrozen = false;
    };

    // CaptureDrain::Timelines: the live timeline follows the engine.
    void transportSyncChanged(bool transportSync) override;
    void transportAnchored(std::int64_t anchorPosition) override;
    void streamRestarted() override;

    // Takes the drain's engine, its origin and its mode after each pass.
    void followEngine(const CaptureDrain& drain);
    // Renders and publishes when due and `viewed` (someone views the frames).
    void renderStage(CaptureDrain& drain, bool viewed);
    int currentMode() const; // from the raw parameter values
    void enterFreeze(bool transportSync);
    void leaveFreeze();
    // The own lane into the slot's pixels: 0 or an engine error.
    int renderOwnLane(Frame& frame, const ViewParams& params, const LaneRender& shared, bool transportSync);
    // What the own lane and the stacked lanes share in one render.
    LaneRender sharedRender(const TransportSnapshot& transport, double pageBeats);
    // The play position of a transport-locked freeze point: the last column
    // fully analysed before it.
    std::optional<std::int64_t> frozenPosition(const ViewParams& params) const;
    // Deadline: the next grid point after `now`.
    void advanceDeadline(Clock::time_point now);
    // Nothing left to drain: waits until the next grid point (earlier when
    // other instances' lanes take this audio, or while audio comes faster
    // than real time or offline; kUnviewedWait when nobody views or stacks
    // the instance), or until a first view appears or the thread is asked
    // to exit.
    void sleepUntilDue(bool viewed, bool feedsOtherLanes, bool burst);

    // The image last converted from `last.rgba`, and the live band renders
    // its bands show (the own lane first), which the next move continues.
    struct LastImage {
        juce::Image image;
        std::vector<LiveBandRender> bands;
    };
    // Makes the slot's image of `last.rgba` (bands as `shown` says): the
    // last image again when the pixels were reused, the last image moved
    // along where live bands moved on from it, else a conversion in full.
    void convertFrame(Frame& frame, bool reused, const std::vector<LiveBandRender>& shown, int width, int height,
                      juce::Image::PixelFormat format);

    // Images the views let go of, so that frames are converted into memory
    // already mapped rather than into a new image each time.
    struct ImagePool {
        // Makes `image` one that no view holds: an idle spare of its size,
        // or a null image (the conversion then makes one).
        void unshare(juce::Image& image);
        std::array<juce::Image, 4> spares;
    };

    Inputs in;
    KvProcessor* engine = nullptr; // the drain's, for this pass
    int engineMode = -1;           // the mode it analyses
    HistoryEngine historyEngine;
    AnalysisTimeline timeline;
    LaneStack lanes; // the other instances stacked below the own lane
    std::unique_ptr<Frozen> frozen; // set while frozen
    ViewKey frozenKey;
    AnchorRecord anchorRecord; // of the last live render of the own lane
    std::array<FrameRecord, 8> frameRecords{};
    LastRender last;
    LiveBand liveBand; // the own live lane, moved along between frames
    std::uint64_t engineOrigin = 0; // history frame of the engine's frame 0
    std::vector<std::uint8_t> scratch;
    CycleBuffers cycles; // deep zoom's, reused
    ImagePool images;
    LastImage lastImage;
    std::vector<LiveBandRender> shownBands; // this frame's, reused
    std::vector<BandMove> bandMoves;        // reused
    Clock::time_point deadline;
    bool dirty = false;
};

} // namespace kelvane
