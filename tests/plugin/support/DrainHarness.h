#pragma once
// Plays the render thread's part against a real processor (prepared, its
// analysis thread stopped): the processor's own PcmHistory and a CaptureDrain
// with its engine for `mode`, driven pass by pass in the render loop's order.
// Timeline notifications are recorded.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "PluginProcessor/CaptureDrain.h"
#include "PluginProcessor/KelvaneProcessor.h"
#include "engine/kv.h"

namespace kelvane::test {

struct TimelineEvent {
    enum Kind { kSyncChanged, kAnchored, kRestarted } kind;
    std::int64_t value; // the new sync setting, or the anchor position
    bool operator==(const TimelineEvent&) const = default;
};

inline void PrintTo(const TimelineEvent& e, std::ostream* os) {
    static const char* const names[] = {"sync changed", "anchored", "restarted"};
    *os << names[e.kind] << " " << e.value;
}

class RecordingTimelines : public CaptureDrain::Timelines {
public:
    void transportSyncChanged(bool on) override { events.push_back({TimelineEvent::kSyncChanged, on ? 1 : 0}); }
    void transportAnchored(std::int64_t position) override { events.push_back({TimelineEvent::kAnchored, position}); }
    void streamRestarted() override { events.push_back({TimelineEvent::kRestarted, 0}); }
    std::vector<TimelineEvent> events;
};

class DrainHarness {
public:
    explicit DrainHarness(KelvaneProcessor& p, int mode = 0)
        : processor(p), drain(p.audioCapture(), *p.visualState(), *p.trackSource(), startHistory(p), mode, timelines) {
        EXPECT_NE(drain.engine(), nullptr);
    }
    DrainHarness(const DrainHarness&) = delete;
    DrainHarness& operator=(const DrainHarness&) = delete;

    // One pass of the render loop, up to its drain: frames taken from the ring.
    std::uint64_t pass() {
        drain.resynchroniseAfterDrops();
        drain.followSubscribers();
        drain.followTransportSync();
        return drain.drain();
    }

    // As the render thread starts: an empty history with one open segment.
    static PcmHistory& startHistory(KelvaneProcessor& p) {
        p.pcmHistory().clear();
        p.pcmHistory().beginSegment(0, false);
        return p.pcmHistory();
    }

    PcmHistory& history() { return processor.pcmHistory(); }

    // Every frame the history holds, interleaved.
    std::vector<float> historyFrames() {
        const auto first = history().oldestFrame();
        std::vector<float> out(static_cast<std::size_t>(history().end() - first) * 2);
        EXPECT_TRUE(history().read(first, history().end() - first, out.data()));
        return out;
    }

    std::uint64_t engineFrames() const {
        KvStats stats{};
        EXPECT_EQ(kv_stats(drain.engine(), &stats), 0);
        return stats.total_frames;
    }

    KelvaneProcessor& processor;
    RecordingTimelines timelines;
    CaptureDrain drain;
};

} // namespace kelvane::test
