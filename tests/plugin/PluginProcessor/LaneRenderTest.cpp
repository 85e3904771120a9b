// One lane band: live, transport-locked around the play position, and
// frozen, against direct engine renders and hand-made column stores.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "../../support/signals.h"
#include "PluginProcessor/LaneRender.h"

namespace kelvane {
namespace {

// Drives renderLane and renderView through a LaneRender that the fixture connects to its own
// history, history engine and scratch buffer, and compares images column by column. fillCoded
// fills a frozen, transport-locked timeline with coded columns: red and green give the index and
// blue gives a varying brightness, so any displayed column decodes back to the stored one it came
// from. Other tests compare live lanes with direct engine renders and the beat grid, the error
// fallback for a mode the rate lacks, frozen views rebuilt from a history snapshot, and
// columnGeometry's zoom and speed mapping.
constexpr std::uint32_t kRate = 48000;
constexpr int kHeight = 63;

using Pixels = std::vector<std::uint8_t>;

// Pixel (x, y) of a width-wide RGBA image starts at byte (y * width + x) * 4.
Pixels columnAt(const Pixels& image, int width, int x) {
    Pixels c;
    for (int y = 0; y < kHeight; ++y) {
        const auto* p = image.data() + (static_cast<std::size_t>(y) * width + x) * 4;
        c.insert(c.end(), p, p + 4);
    }
    return c;
}

// Also requires alpha 255, so a buffer still holding its fill value of 1 or 7 fails the check.
bool isBlack(const Pixels& column) {
    for (std::size_t i = 0; i < column.size(); i += 4)
        if (column[i] != 0 || column[i + 1] != 0 || column[i + 2] != 0 || column[i + 3] != 255) return false;
    return true;
}

// A stored column that says which one it is (red, green) and has a
// brightness that goes up and down along the timeline (blue).
Pixels codedColumn(std::int64_t k) {
    // Red is the low byte of k and green the next byte, so decode recovers k up to 65535. Blue is
    // (k * 53) % 101 + 50, which lies in 50..150: k = 1 gives 103 and k = 2 gives 55.
    Pixels c(kHeight * 4);
    const auto u = static_cast<std::uint64_t>(k);
    for (int y = 0; y < kHeight; ++y) {
        c[y * 4] = static_cast<std::uint8_t>(u & 255);
        c[y * 4 + 1] = static_cast<std::uint8_t>((u >> 8) & 255);
        c[y * 4 + 2] = static_cast<std::uint8_t>((k * 53) % 101 + 50);
        c[y * 4 + 3] = 255;
    }
    return c;
}

std::int64_t decode(const Pixels& column) { return column[0] + 256 * column[1]; }

// Sums red, green and blue, so the index bytes count toward brightness. This predicts which stored
// column a display column covering several of them shows.
int brightness(std::int64_t k) {
    const Pixels c = codedColumn(k);
    return c[0] + c[1] + c[2];
}

// Divides through double and floors, so negative quotients round toward minus infinity, unlike
// integer `/`.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return static_cast<std::int64_t>(std::floor(double(a) / double(b))); }

class LaneRenderTest : public ::testing::Test {
protected:
    // The lane shares the fixture's history, history engine and scratch buffer. Engine, transport
    // and frozen settings are set by each test.
    LaneRender lane(AnalysisTimeline& t) {
        LaneRender l;
        l.timeline = &t;
        l.history = &history;
        l.historyEngine = &historyEngine;
        l.sampleRate = kRate;
        l.scratch = &scratch;
        return l;
    }

    // A frozen, transport-locked timeline holding coded columns 0..count-1.
    void fillCoded(AnalysisTimeline& t, std::int64_t count) {
        t.select(0, 1, kHeight);
        for (std::int64_t k = 0; k < count; ++k) t.current.store(k, codedColumn(k).data());
        t.hasColumns = true;
        t.newestColumn = count - 1;
        // The newest position is the frame where the last coded column starts, rounded to a whole
        // frame.
        t.newestPosition = std::llround(static_cast<double>(count - 1) * spc);
    }

    const double spc = samplesPerColumn(kRate, 0, 1);
    PcmHistory history;
    HistoryEngine historyEngine;
    Pixels scratch;
};

TEST_F(LaneRenderTest, ThePlayColumnSitsInTheMiddleAndSpeedMapsStoredColumnsToTheDisplay) {
    constexpr std::int64_t kStored = 2000, kPlay = 900;
    AnalysisTimeline t;
    fillCoded(t, kStored);
    struct Case {
        int speed, width;
    };
    for (const Case c : {Case{100, 100}, Case{100, 101}, Case{150, 120}, Case{50, 120}, Case{200, 64}}) {
        SCOPED_TRACE(testing::Message() << "speed " << c.speed << " width " << c.width);
        LaneRender l = lane(t);
        l.transportLocked = true;
        // frozenEnd of 0 together with the transport lock makes this the frozen lane that
        // fillCoded describes.
        l.frozenEnd = 0;
        const std::int64_t position = std::llround(kPlay * spc);
        // Filling with 1 means a pixel the render never wrote fails both decode and isBlack.
        Pixels image(static_cast<std::size_t>(c.width) * kHeight * 4, 1);
        LockView lock;
        ASSERT_EQ(renderLane(l, 0, 1, c.speed, c.width, kHeight, image.data(), &lock, &position), 0);

        EXPECT_TRUE(lock.active);
        EXPECT_EQ(lock.playheadX, c.width / 2);
        EXPECT_EQ(lock.playheadColumn, kPlay);
        EXPECT_EQ(lock.position, position);
        EXPECT_FALSE(lock.grid);

        // The play column scaled by speed / 100, rounded down below 100 and up otherwise. At speed
        // 150, 900 gives 1350; at 50 it gives 450.
        const std::int64_t scaledPlay = c.speed < 100 ? floorDiv(kPlay * c.speed, 100) : -floorDiv(-kPlay * c.speed, 100);
        std::vector<int> uses(kStored, 0);
        for (int j = 0; j < c.width; ++j) {
            const Pixels shown = columnAt(image, c.width, j);
            // g is display column j on the scaled timeline, with play at width / 2.
            const std::int64_t g = scaledPlay - c.width / 2 + j;
            // The brightest of the stored columns the display column covers;
            // those stored after the freeze point count as dark.
            std::int64_t expected = floorDiv(g * 100, c.speed);
            if (c.speed < 100)
                for (std::int64_t k = expected + 1; k < -floorDiv(-(g + 1) * 100, c.speed) && k <= kPlay; ++k)
                    if (expected > kPlay || brightness(k) > brightness(expected)) expected = k;
            if (expected > kPlay) {
                EXPECT_TRUE(isBlack(shown)) << j;
                continue;
            }
            ASSERT_EQ(decode(shown), expected) << j;
            ++uses[static_cast<std::size_t>(expected)];
        }
        if (c.speed == 150) {
            // At speed 150 each stored column near play should fill one or two display columns,
            // never none or three.
            for (std::int64_t k = kPlay - 30; k <= kPlay; ++k) EXPECT_TRUE(uses[k] == 1 || uses[k] == 2) << k;
        }
        if (c.speed == 100) {
            EXPECT_EQ(decode(columnAt(image, c.width, c.width / 2)), kPlay);
        }
    }
}

TEST_F(LaneRenderTest, LiveUpdatesStoreTheNewestColumnsOnTheHostTimelineWithTheBeatGrid) {
    KvProcessor* engine = kv_create(kRate);
    ASSERT_NE(engine, nullptr);
    AnalysisTimeline t;
    constexpr std::int64_t kAnchor = -100000; // audio that starts before the host's zero
    t.anchorAt(kAnchor);
    // The anchor rounded to the nearest column. Timeline columns are engine columns shifted by
    // this.
    const std::int64_t offset = static_cast<std::int64_t>(std::floor(kAnchor / spc + 0.5));

    std::size_t pushed = 0;
    // Two rounds of 2 s and then 1 s more audio on the same timeline, so the second round checks
    // that the stored columns keep up with new audio.
    for (const std::size_t seconds : {2, 1}) {
        SCOPED_TRACE(seconds);
        const auto audio = kvtest::music_like(kRate, seconds * kRate, pushed);
        ASSERT_EQ(kvtest::push_blocks(engine, audio), 0);
        pushed += seconds * kRate;

        LaneRender l = lane(t);
        l.engine = engine;
        l.transportLocked = true;
        // Places the host kAnchor + 4800 frames in, at beat 8, 120 bpm, 3/4, which gives the beat
        // grid checked below.
        l.transport = {kAnchor + 4800, 8.0, 120.0, 3, 4, true, true, true};
        constexpr int kWidth = 301;
        Pixels image(kWidth * kHeight * 4);
        LockView lock;
        ASSERT_EQ(renderLane(l, 0, 1, 100, kWidth, kHeight, image.data(), &lock, nullptr), 0);

        // The newest column is at the play position, nothing after it.
        KvStats stats{};
        ASSERT_EQ(kv_stats(engine, &stats), 0);
        // A 66-column direct render whose last column, 65, is the engine's newest. Image column
        // kWidth / 2 - k must equal direct column 65 - k.
        Pixels direct(66 * kHeight * 4);
        const KvRenderRequest request = kvtest::request(0, 66, kHeight);
        KvRenderInfo info{};
        ASSERT_EQ(kv_render(engine, &request, direct.data(), direct.size(), &info), 0);
        EXPECT_EQ(t.newestEngineColumn, info.first_column + 65);
        EXPECT_EQ(t.newestColumn, t.newestEngineColumn + offset);
        EXPECT_EQ(t.lastEngineTotal, stats.total_frames);
        EXPECT_EQ(lock.playheadX, kWidth / 2);
        EXPECT_EQ(lock.playheadColumn, t.newestColumn);
        EXPECT_EQ(lock.position, std::llround(static_cast<double>(t.newestColumn) * spc));
        for (int k = 0; k < 66; ++k)
            ASSERT_EQ(columnAt(image, kWidth, kWidth / 2 - k), columnAt(direct, 66, 65 - k)) << k;
        // Everything right of the playhead must be black, and the leftmost column must show audio,
        // so the stored history reaches across the left half.
        for (int x = kWidth / 2 + 1; x < kWidth; ++x) ASSERT_TRUE(isBlack(columnAt(image, kWidth, x))) << x;
        EXPECT_FALSE(isBlack(columnAt(image, kWidth, 0)));

        // 3/4 at 120 bpm: a beat is half a second.
        EXPECT_TRUE(lock.grid);
        EXPECT_EQ(lock.beatsPerBar, 3);
        // At 120 bpm and 48 kHz a beat is 24000 frames.
        EXPECT_DOUBLE_EQ(lock.pixelsPerBeat, 24000.0 / spc);
        const double o = static_cast<double>(t.newestColumn);
        // The host beat plus the frames from the transport position to the newest column, counted
        // in beats. The factor 4 * 0.25 is 1.
        EXPECT_DOUBLE_EQ(lock.beatAtPlayhead, (8.0 + (spc * o - (kAnchor + 4800)) / 24000.0) * 4 * 0.25);
    }
    kv_destroy(engine);
}

TEST_F(LaneRenderTest, AModeTheRateLacksFallsBackToTheLiveRenderAndItsError) {
    constexpr std::uint32_t kLowRate = 22050;
    // The rate has no record length for mode 7. renderView must return kv_render's negative
    // result, store no columns and leave the lock inactive.
    ASSERT_EQ(kv_mode_record_seconds(kLowRate, 7), 0.0);
    KvProcessor* engine = kv_create(kLowRate);
    ASSERT_EQ(kvtest::push_blocks(engine, kvtest::music_like(kLowRate, kLowRate)), 0);
    Pixels direct(200 * kHeight * 4), image(200 * kHeight * 4);
    const KvRenderRequest request = kvtest::request(7, 200, kHeight);
    KvRenderInfo info{};
    const int expected = kv_render(engine, &request, direct.data(), direct.size(), &info);
    ASSERT_LT(expected, 0);

    AnalysisTimeline t;
    t.anchorAt(0);
    LaneRender l = lane(t);
    l.engine = engine;
    l.sampleRate = kLowRate;
    l.transportLocked = true;
    const ViewParams params{7, 0, 0, 100, 200, kHeight, false};
    LockView lock;
    EXPECT_EQ(renderView(l, params, image.data(), &lock, nullptr), expected);
    EXPECT_FALSE(t.hasColumns);
    EXPECT_FALSE(lock.active);
    kv_destroy(engine);
}

TEST_F(LaneRenderTest, AFrozenLiveLaneRendersWhatTheViewShowedAtTheFreezePointFromTheHistory) {
    KvProcessor* engine = kv_create(kRate);
    history.clear();
    history.beginSegment(0, false);
    // Feeding history and engine the same audio keeps them in step up to the freeze point.
    auto feed = [&](const std::vector<float>& audio) {
        history.append(audio.data(), static_cast<unsigned>(audio.size() / 2));
        ASSERT_EQ(kvtest::push_blocks(engine, audio, 2048), 0);
    };
    feed(kvtest::music_like(kRate, 3 * kRate));

    constexpr int kWidth = 240;
    struct Case {
        int zoom, speed;
    };
    const Case cases[] = {{0, 100}, {0, 150}, {1, 75}, {4, 50}};
    AnalysisTimeline t;
    std::vector<Pixels> live;
    std::vector<AnchorRecord> anchors;
    for (const Case c : cases) {
        LaneRender l = lane(t);
        l.engine = engine;
        // Each live render fills the anchor with its segment's first frame and the engine position
        // it reached. The only segment starts at frame 0.
        AnchorRecord anchor;
        l.anchor = &anchor;
        Pixels image(kWidth * kHeight * 4);
        ASSERT_EQ(renderView(l, {0, c.zoom, 0, c.speed, kWidth, kHeight, false}, image.data(), nullptr, nullptr), 0);
        ASSERT_TRUE(anchor.valid);
        EXPECT_EQ(anchor.segmentFirstFrame, 0u);
        live.push_back(image);
        anchors.push_back(anchor);
    }
    const std::uint64_t freezeEnd = history.end();
    // Audio after the freeze still reaches the engine, but the snapshot keeps the history only up
    // to freezeEnd. The frozen render must ignore the later audio and reproduce live[i] exactly.
    feed(kvtest::music_like(kRate, kRate, 3 * kRate)); // audio keeps arriving
    const PcmHistory frozen = history.snapshot(freezeEnd);

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << "zoom " << cases[i].zoom << " speed " << cases[i].speed);
        AnalysisTimeline ft;
        LaneRender l = lane(ft);
        l.engine = engine;
        l.history = &frozen;
        l.frozenEnd = static_cast<std::int64_t>(freezeEnd);
        // The anchor saved from the live render tells the frozen render which segment to use and
        // how far the live view had reached.
        l.frozenRange = FrozenRange{anchors[i].segmentFirstFrame, anchors[i].enginePosition};
        Pixels image(kWidth * kHeight * 4);
        ASSERT_EQ(renderView(l, {0, cases[i].zoom, 0, cases[i].speed, kWidth, kHeight, false}, image.data(), nullptr,
                             nullptr),
                  0);
        EXPECT_EQ(image, live[i]);
    }

    // Nothing was shown yet at the freeze point: black.
    AnalysisTimeline ft;
    LaneRender l = lane(ft);
    // With an empty range, no engine and an image filled with 7, every pixel must be overwritten
    // with opaque black.
    l.frozenRange = FrozenRange{0, 0};
    Pixels image(kWidth * kHeight * 4, 7);
    ASSERT_EQ(renderView(l, {0, 0, 0, 100, kWidth, kHeight, false}, image.data(), nullptr, nullptr), 0);
    for (int x = 0; x < kWidth; ++x) ASSERT_TRUE(isBlack(columnAt(image, kWidth, x)));
    kv_destroy(engine);
}

// columnGeometry gives 2^zoom rows per column, with zoom clamped to 0..4 and speed to 50..200.
// Below 100 % it takes one more zoom step and doubles the speed: zoom 2 at 75 gives 8 rows at 150.
// At zoom 4 there is no deeper step, so 50 stays 50 at 16 rows.
TEST(ColumnGeometry, BelowFullSpeedOneMoreZoomStepIsTakenExceptAtTheDeepestZoom) {
    struct Case {
        int zoom, speed, rows, outSpeed;
    };
    const Case cases[] = {{0, 100, 1, 100}, {0, 50, 2, 100}, {2, 75, 8, 150}, {4, 50, 16, 50},
                          {3, 200, 8, 200}, {9, 10, 16, 50},  {-1, 300, 1, 200}};
    for (const Case c : cases) {
        const ColumnGeometry g = columnGeometry(c.zoom, c.speed);
        EXPECT_EQ(g.rowsPerColumn, c.rows) << c.zoom << " " << c.speed;
        EXPECT_EQ(g.speedPct, c.outSpeed) << c.zoom << " " << c.speed;
    }
}

} // namespace
} // namespace kelvane
