// A lane fed by a source on the bus, packet by packet, on one thread: when
// its analysis restarts, where its columns land on the host's timeline, and
// what it shows while frozen.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "MultiTrack/TrackBus.h"
#include "MultiTrack/TrackLane.h"
#include "support/DirectRender.h"

namespace kelvane {
namespace {

constexpr double kRate = 48000.0;
constexpr std::uint32_t kPacket = TrackPacket::kMaxFrames;

// Another instance's end of the bus: a source publishing audio as its
// render thread does, each chunk appended to its history first.
struct Publisher {
    Publisher() { source->setSampleRate(kRate); }
    ~Publisher() { TrackBus::leave(source); }

    // `packets` packets of `music` from frame `first` on, positions from `position`.
    void publish(std::uint32_t epoch, std::int64_t position, bool anchored, std::size_t first, int packets) {
        const float* audio = music.data() + 2 * first;
        for (int k = 0; k < packets; ++k) {
            const float* chunk = audio + std::size_t{2} * kPacket * k;
            history.append(chunk, kPacket);
            source->publish(epoch, position + std::int64_t{k} * kPacket, anchored, chunk, kPacket);
        }
    }

    // Frames [first, last) of the one signal every publisher plays.
    static std::vector<float> musicBetween(std::size_t first, std::size_t last) {
        return {music.begin() + 2 * static_cast<std::ptrdiff_t>(first), music.begin() + 2 * static_cast<std::ptrdiff_t>(last)};
    }
    static std::vector<float> musicUntil(std::size_t n) { return musicBetween(0, n); }

    static inline const std::vector<float> music = kvtest::music_like(48000, 96 * kPacket);
    std::shared_ptr<TrackSource> source = TrackBus::join();
    PcmHistory history{source->audio()};
};

// Lets a lane catching up with another mode finish; false when it takes
// suspiciously many slices.
bool catchUpFully(TrackLane& lane) {
    for (int slice = 0; slice < 20; ++slice)
        if (lane.catchUp(65536)) return true;
    return false;
}

// What every lane render needs besides the lane.
struct RenderSupport {
    HistoryEngine historyEngine;
    std::vector<std::uint8_t> scratch;

    LaneRender prepare(TrackLane& lane, bool ownLocked, int mode = 0, int* drawn = nullptr) {
        LaneRender r;
        r.historyEngine = &historyEngine;
        r.scratch = &scratch;
        const int m = lane.prepareRender(r, ownLocked, mode);
        if (drawn != nullptr) *drawn = m;
        return r;
    }

    // The lane, asked to show `mode` live in a 400 x 63 band, draws it as an
    // engine that heard `audio` alone draws it.
    ::testing::AssertionResult draws(TrackLane& lane, int mode, const std::vector<float>& audio) {
        const auto [drawn, pixels] = render(lane, mode, 400, 63);
        if (drawn != mode) return ::testing::AssertionFailure() << "drawn in mode " << drawn;
        if (pixels != test::directRgba(48000, audio, mode, 400, 63)) return ::testing::AssertionFailure() << "other pixels";
        return ::testing::AssertionSuccess();
    }

    // The lane asked to show `mode` live: the mode it is drawn in and its pixels.
    std::pair<int, std::vector<std::uint8_t>> render(TrackLane& lane, int mode, int width, int height) {
        lane.useMode(mode);
        int drawn = -1;
        LaneRender r = prepare(lane, false, mode, &drawn);
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
        EXPECT_EQ(renderView(r, ViewParams{drawn, 0, 0, 100, width, height, false}, pixels.data(), nullptr, nullptr), 0);
        return {drawn, pixels};
    }
};

TEST(TrackLane, ARateTheEngineRefusesLeavesTheSourceUnsubscribed) {
    Publisher publisher;
    {
        TrackLane refused(publisher.source, 4000.0, 0);
        EXPECT_FALSE(refused.hasEngine());
        EXPECT_EQ(publisher.source->subscriberCount(), 0);
        EXPECT_EQ(refused.drain(64), 0);

        TrackLane lane(publisher.source, kRate, 0);
        EXPECT_TRUE(lane.hasEngine());
        EXPECT_EQ(publisher.source->subscriberCount(), 1);
    }
    EXPECT_EQ(publisher.source->subscriberCount(), 0);
}

struct PacketStep {
    std::uint32_t epoch;
    bool anchored;
    std::int64_t position;
};

struct RestartCase {
    const char* name;
    std::vector<PacketStep> steps;
    std::uint64_t invalidations;
    std::uint64_t restarts;
};

void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.name; }

class LaneRestarts : public ::testing::TestWithParam<RestartCase> {};

// Each packet of a step is drained before the next step is published.
TEST_P(LaneRestarts, FollowTheEpochsAndTheAnchoringOfThePackets) {
    const RestartCase& c = GetParam();
    Publisher publisher;
    TrackLane lane(publisher.source, kRate, 0);
    std::size_t frame = 0;
    for (const PacketStep& step : c.steps) {
        publisher.publish(step.epoch, step.position, step.anchored, frame, 2);
        frame += 2 * kPacket;
        EXPECT_EQ(lane.drain(64), static_cast<int>(2 * kPacket));
    }
    const AnalysisTimeline& t = lane.liveTimeline();
    EXPECT_EQ(t.invalidations, c.invalidations);
    EXPECT_EQ(t.resetCount, c.restarts);
    // The analysis restarted where the newest stretch sits on the timeline.
    const PacketStep& last = c.steps.back();
    const auto& segments = lane.liveHistory().segments();
    ASSERT_FALSE(segments.empty());
    EXPECT_EQ(t.anchorPosition, segments.back().position);
    EXPECT_EQ(segments.back().anchored, last.anchored);
    EXPECT_EQ(segments.size(), c.restarts);
    EXPECT_EQ(lane.liveHistory().end(), frame);
}

INSTANTIATE_TEST_SUITE_P(
    TrackLane, LaneRestarts,
    ::testing::Values(
        RestartCase{"StreamThroughout", {{1, false, 0}, {1, false, 4096}, {1, false, 8192}}, 0, 1},
        // The other instance turns transport sync on: it starts a new epoch at host positions.
        RestartCase{"StreamThenHost", {{1, false, 0}, {1, false, 4096}, {2, true, 96000}, {2, true, 100096}}, 1, 2},
        RestartCase{"HostThenStream", {{1, true, 96000}, {2, false, 4096}}, 1, 2},
        // The host jumps: new epochs, still on the host's timeline.
        RestartCase{"HostJumps", {{1, true, 96000}, {2, true, 480000}, {3, true, 0}}, 0, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// Column x of a band rendered `width` wide has some lit pixel.
bool columnLit(const std::vector<std::uint8_t>& pixels, int width, int height, int x) {
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* p = pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
        if (p[0] + p[1] + p[2] > 60) return true;
    }
    return false;
}

// The publisher drops packets a slow lane did not take: the lane starts a
// new stretch of its history once, and its picture loses nothing (the
// analysis reads the source's store, not the packets): it is the picture of
// a lane that took every packet, the dropped stretch drawn where it was.
TEST(TrackLane, APublisherOverflowRestartsTheLaneOnceAndLosesNothingOfItsPicture) {
    Publisher publisher;
    TrackLane steady(publisher.source, kRate, 0), slow(publisher.source, kRate, 0);
    RenderSupport support;
    constexpr std::int64_t kStart = 480000; // host samples
    const auto at = [](int packet) { return kStart + std::int64_t{packet} * kPacket; };

    // The slow lane stops draining: packets 64 to 69 do not fit its feed.
    for (int k = 0; k < 70; ++k) {
        publisher.publish(1, at(k), true, static_cast<std::size_t>(k) * kPacket, 1);
        steady.drain(64);
    }
    EXPECT_EQ(slow.drain(64), static_cast<int>(64 * kPacket));
    EXPECT_EQ(slow.drain(64), 0);
    const std::uint64_t resets = slow.liveTimeline().resetCount;

    publisher.publish(1, at(70), true, 70 * kPacket, 10);
    EXPECT_EQ(slow.drain(64), static_cast<int>(10 * kPacket));
    steady.drain(64);
    const auto& segments = slow.liveHistory().segments();
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments.back(), (PcmHistory::Segment{70 * kPacket, at(70), true, PcmHistory::kOpen}));
    EXPECT_EQ(slow.liveTimeline().resetCount, resets);
    EXPECT_EQ(slow.liveTimeline().invalidations, 0u);

    constexpr int kWidth = 1600, kHeight = 63; // the play position at 800: back to packet 2
    const ViewParams params{0, 0, 0, 100, kWidth, kHeight, false};
    const std::int64_t position = at(80);
    const auto picture = [&](TrackLane& lane) {
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kWidth) * kHeight * 4);
        LaneRender r = support.prepare(lane, true);
        EXPECT_EQ(renderView(r, params, pixels.data(), nullptr, &position), 0);
        return pixels;
    };
    const auto pixels = picture(slow);
    EXPECT_EQ(pixels, picture(steady));

    // Image column of a host position: the play position sits at width / 2.
    const double spc = samplesPerColumn(kRate, 0, 1);
    const auto xOf = [&](std::int64_t p) {
        return static_cast<int>(std::floor(static_cast<double>(p) / spc) - std::llround(static_cast<double>(position) / spc)) +
               kWidth / 2;
    };
    const auto litIn = [&](std::int64_t from, std::int64_t to) {
        int lit = 0, total = 0;
        for (int x = std::max(0, xOf(from) + 1); x < std::min(kWidth, xOf(to)); ++x, ++total)
            lit += columnLit(pixels, kWidth, kHeight, x);
        return std::pair{lit, total};
    };
    const auto dropped = litIn(at(64), at(70));
    ASSERT_EQ(dropped.second, xOf(at(70)) - xOf(at(64)) - 1); // inside the picture
    EXPECT_GT(dropped.first, dropped.second * 3 / 4);
}

TEST(TrackLane, FrozenItShowsTheRecordedFrameAndLiveAgainEverythingSince) {
    Publisher publisher;
    TrackLane lane(publisher.source, kRate, 0);
    RenderSupport support;
    constexpr int kWidth = 400, kHeight = 63;
    const ViewParams params{0, 0, 0, 100, kWidth, kHeight, false};
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kWidth) * kHeight * 4);
    const auto render = [&] {
        LaneRender r = support.prepare(lane, false);
        EXPECT_EQ(renderView(r, params, pixels.data(), nullptr, nullptr), 0);
        return pixels;
    };

    publisher.publish(1, 0, false, 0, 30);
    lane.drain(64);
    const auto shown = render();
    EXPECT_EQ(shown, test::directRgba(48000, Publisher::musicUntil(30 * kPacket), 0, kWidth, kHeight));
    lane.record(17);

    publisher.publish(1, 30 * kPacket, false, 30 * kPacket, 20);
    lane.drain(64);
    render();
    lane.record(18);

    // The view showed frame 17 when freeze began.
    lane.enterFreeze(17);
    publisher.publish(1, 50 * kPacket, false, 50 * kPacket, 5);
    lane.drain(64);
    EXPECT_EQ(render(), shown);

    lane.leaveFreeze();
    EXPECT_EQ(render(), test::directRgba(48000, Publisher::musicUntil(55 * kPacket), 0, kWidth, kHeight));
}

// The lane's engine analyses one mode's family; another mode is analysed
// from the lane's history, in slices, and drawn once it caught up, exactly
// as an engine that analysed everything all along would draw it.
TEST(TrackLane, AnotherModeIsAnalysedFromTheHistoryAndDrawnOnceCaughtUp) {
    Publisher publisher;
    TrackLane lane(publisher.source, kRate, 0);
    RenderSupport support;
    publisher.publish(1, 0, false, 0, 30);
    lane.drain(64);

    EXPECT_EQ(support.render(lane, 7, 400, 63).first, 0); // not caught up: still drawn as before
    EXPECT_TRUE(lane.catchingUp());
    EXPECT_FALSE(lane.catchUp(10000));
    publisher.publish(1, 30 * kPacket, false, 30 * kPacket, 5); // audio keeps arriving meanwhile
    lane.drain(64);
    ASSERT_TRUE(catchUpFully(lane));
    EXPECT_FALSE(lane.catchingUp());
    EXPECT_TRUE(support.draws(lane, 7, Publisher::musicUntil(35 * kPacket)));

    // The stream restarts while another mode catches up: the new mode's
    // analysis starts again there too, and catches up with what followed.
    EXPECT_EQ(support.render(lane, 2, 400, 63).first, 7);
    EXPECT_TRUE(lane.catchingUp());
    publisher.publish(2, 0, false, 40 * kPacket, 20);
    lane.drain(64);
    ASSERT_TRUE(catchUpFully(lane));
    EXPECT_TRUE(support.draws(lane, 2, Publisher::musicBetween(40 * kPacket, 60 * kPacket)));
}

// Nobody views the lane: it lets its engine go while its history keeps
// following; viewed again, it draws everything it heard meanwhile.
TEST(TrackLane, ParkedItAnalysesTheHistoryAgainWhenViewed) {
    Publisher publisher;
    TrackLane lane(publisher.source, kRate, 0);
    RenderSupport support;
    publisher.publish(1, 0, false, 0, 20);
    lane.drain(64);
    lane.park();
    EXPECT_TRUE(lane.isParked());
    publisher.publish(1, 20 * kPacket, false, 20 * kPacket, 20);
    lane.drain(64);
    EXPECT_TRUE(lane.isParked());

    lane.useMode(0);
    EXPECT_TRUE(lane.catchingUp());
    ASSERT_TRUE(catchUpFully(lane));
    EXPECT_FALSE(lane.isParked());
    EXPECT_TRUE(support.draws(lane, 0, Publisher::musicUntil(40 * kPacket)));

    // A restart while parked: viewed again, only what followed it is drawn.
    lane.park();
    publisher.publish(2, 0, false, 40 * kPacket, 10);
    lane.drain(64);
    lane.useMode(2);
    ASSERT_TRUE(catchUpFully(lane));
    EXPECT_TRUE(support.draws(lane, 2, Publisher::musicBetween(40 * kPacket, 50 * kPacket)));
}

// Lanes of several instances that draw one source in one mode share its
// analysis: one that joins later shows the whole stretch at once.
TEST(TrackLane, LanesDrawingASourceInTheSameModeShareItsAnalysis) {
    Publisher publisher;
    RenderSupport support;
    TrackLane first(publisher.source, kRate, 0);
    publisher.publish(1, 0, false, 0, 20);
    first.drain(64);

    TrackLane later(publisher.source, kRate, 0);
    publisher.publish(1, 20 * kPacket, false, 20 * kPacket, 5);
    first.drain(64);
    later.drain(64);
    EXPECT_TRUE(support.draws(first, 0, Publisher::musicUntil(25 * kPacket)));
    EXPECT_TRUE(support.draws(later, 0, Publisher::musicUntil(25 * kPacket)));
    EXPECT_EQ(publisher.source->analysis(kRate, 0), publisher.source->analysis(kRate, 0));
    EXPECT_NE(publisher.source->analysis(kRate, 0), publisher.source->analysis(kRate, 2));
}

} // namespace
} // namespace kelvane
