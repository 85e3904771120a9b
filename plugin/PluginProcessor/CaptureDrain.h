#pragma once
// The render thread's side of the capture: moves captured audio, in chunks of
// at most 2048 frames that never cross a marker, into the engine, the
// PcmHistory and (while other instances listen) the multi-track bus, and turns
// markers into transport and bus anchors. The engine analyses only what the
// shown mode draws; after a mode change a second engine analyses the history
// for the new mode and takes over once it has caught up. The render loop owns
// one for each run of its thread and calls it once per pass; every member is
// render thread only.
#include <array>
#include <cstdint>
#include <optional>

#include "MultiTrack/TrackSource.h"
#include "PluginProcessor/AudioCapture.h"
#include "PluginProcessor/EngineFeed.h"
#include "PluginProcessor/PcmHistory.h"
#include "PluginProcessor/VisualState.h"
#include "engine/kv.h"

namespace kelvane {

class CaptureDrain {
public:
    static constexpr std::uint32_t kChunkFrames = 2048;

    // What the analysis timelines hear from the drain; the render loop
    // implements it around its timelines. Called on the render thread.
    class Timelines {
    public:
        virtual ~Timelines() = default;
        // The transport-sync setting changed to `transportSync`: what was laid
        // out on the host's timeline no longer applies.
        virtual void transportSyncChanged(bool transportSync) = 0;
        // The engine was reset at a transport anchor: its frame 0 is host
        // position `anchorPosition`. The live timeline is anchored there and
        // no longer continues the engine's state.
        virtual void transportAnchored(std::int64_t anchorPosition) = 0;
        // The engine was reset after captured audio was lost: the live
        // timeline is no longer anchored and no longer continues the engine.
        virtual void streamRestarted() = 0;
    };

    // Makes an engine for `mode` at the capture's rate (engine() is null
    // when the rate is refused). The history is expected cleared, with its
    // first segment begun, as at the start of the render thread.
    CaptureDrain(AudioCapture& capture, VisualState& visual, TrackSource& source, PcmHistory& history, int mode,
                 Timelines& timelines);
    ~CaptureDrain();
    CaptureDrain(const CaptureDrain&) = delete;
    CaptureDrain& operator=(const CaptureDrain&) = delete;

    // Loop step: when frames were dropped since the last look, skips the
    // backlog and restarts the engine, the history segment and the bus
    // stream. True when it did.
    bool resynchroniseAfterDrops();

    // Loop step: follows the number of subscribers on the own source; a first
    // subscriber asks the audio thread for a refresh marker (a new bus anchor).
    void followSubscribers();

    // Loop step (also taken while applying markers): follows the
    // transport-sync setting, closing the newest anchored history segment.
    void followTransportSync();

    // Loop step: drains at most the frames waiting when it starts; returns the
    // number of frames taken from the ring (including discarded ones).
    std::uint64_t drain();

    // Loop step: whether the engine analyses the audio. While nobody views
    // the instance's frames it does not (the history and the bus still get
    // everything); turned on again, the engine first analyses what it
    // missed from the history. When the history no longer holds all of
    // that, the engine starts again from the oldest frame it holds, on the
    // record grid it had (whole groups of four records after its old start),
    // as the live timeline hears. True when the engine caught up with frames
    // it missed.
    bool setAnalysing(bool analysing);

    // Loop step: the engine is to analyse what `mode` draws. While the
    // frames are viewed, a new engine for it first analyses what the
    // current one holds (catchUp); unviewed, it takes over at once and
    // catches up when a view appears.
    void useMode(int mode);

    // Loop step: the new mode's engine analyses at most `maxFrames` of the
    // history. True when it caught up and took over: engine() and
    // engineMode() are the new mode's from now on. When the history no
    // longer holds what the current engine does, the new one starts at the
    // oldest frame it holds, on the record grid, as the live timeline hears.
    bool catchUp(std::uint64_t maxFrames);
    bool catchingUp() const noexcept { return coming != nullptr; }

    // The engine drawn from, and the mode it analyses.
    KvProcessor* engine() const noexcept { return live; }
    int engineMode() const noexcept { return liveMode; }

    // The history frame the engine's frame 0 is.
    std::uint64_t engineOrigin() const noexcept { return liveCursor.origin; }

    std::uint64_t consumedFrames() const noexcept { return consumed; } // frames taken or skipped since the start
    std::uint64_t lastDropped() const noexcept { return lastDroppedCount; } // dropped count at the last resync
    std::uint64_t resetCount() const noexcept { return resets; }           // resyncs since the start
    bool transportSync() const noexcept { return lastTransportSync; }
    bool busAnchored() const noexcept { return busIsAnchored; }

private:
    // Applies every marker that is due; returns the first one still ahead.
    std::optional<CaptureMarker> applyDueMarkers();
    // Places the next frame to be consumed where `marker` puts it: on the bus
    // while anyone listens, and on the host's timeline when `transport`.
    void anchorAt(const CaptureMarker& marker, bool transport);
    void applyTransportAnchor();
    void deliver(std::uint32_t frames); // the chunk to the bus, the history and the engine
    void push(std::uint32_t frames);    // the chunk to the engine
    // The engine starts again at the history's end (a new mode's engine,
    // which has nothing to catch up with then, takes over).
    void engineRestartsAtHistoryEnd();
    void catchUpEngine();
    // Feeds `engine` history frames up to `until` (at most `maxFrames`).
    FeedResult feedFromHistory(KvProcessor* engine, FeedCursor& cursor, std::uint64_t until, std::uint64_t maxFrames);
    // The engine now starts at history frame `origin`, later than before:
    // the live timeline hears where that lies.
    void engineMovedTo(std::uint64_t origin);
    void takeOverComing();

    AudioCapture& capture;
    VisualState& visual;
    TrackSource& source;
    PcmHistory& history;
    Timelines& timelines;

    std::uint64_t consumed = 0;
    std::uint64_t lastDroppedCount = 0;
    std::uint64_t resets = 0;
    bool lastTransportSync = false;
    bool transportAnchorPending = false;
    std::int64_t transportAnchor = 0;
    bool busIsAnchored = false;
    std::int64_t busAnchor = 0;
    std::uint64_t framesSinceBusAnchor = 0;
    bool hadSubscribers = false;
    std::optional<CaptureMarker> lastApplied; // the newest marker applied while current
    bool analysing = true;
    KvProcessor* live = nullptr; // owned
    int liveMode = 0;
    FeedCursor liveCursor;         // in history frames
    KvProcessor* coming = nullptr; // owned: another mode's engine until it caught up
    int comingMode = 0;
    FeedCursor comingCursor;
    std::array<float, kChunkFrames * 2> chunk{};
};

} // namespace kelvane
