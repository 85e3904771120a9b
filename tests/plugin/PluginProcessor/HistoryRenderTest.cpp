// Columns re-analysed from the PCM history: a rebuilt stretch of a
// transport-locked timeline against an engine fed the same audio directly,
// where the feeding starts, how far around the play position it reaches, and
// which segment each stretch comes from.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "../../support/signals.h"
#include "PluginProcessor/HistoryRender.h"
#include "PluginProcessor/LaneRender.h"
#include "PluginProcessor/RecordGrid.h"

namespace kelvane {
namespace {

// Checks columns that rebuildFromHistory writes into an AnalysisTimeline against a Direct render,
// in which a fresh engine is fed the same PcmHistory frames and rendered once. A Rebuild bundles
// the history, the HistoryEngine and the timeline. Stored column k is compared with direct column
// k - offset, where offsetOf turns the segment's host position, plus any later feed start, into
// whole columns. The tests cover where the feed starts, how wide the rebuilt span is for each
// speed and loop page, which segment each stretch comes from, and the error codes and image size
// from renderHistoryRange and renderFromHistory.
constexpr int kHeight = 63;
using Pixels = std::vector<std::uint8_t>;

// Audio is interleaved stereo, so audio.size() / 2 is the frame count and `at` counts frames. The
// data pointer moves by at * 2 floats, and each append takes at most 4096 frames. A trailing odd
// sample is dropped.
void append(PcmHistory& history, const std::vector<float>& audio) {
    for (std::size_t at = 0; at < audio.size() / 2; at += 4096)
        history.append(audio.data() + at * 2, static_cast<unsigned>(std::min<std::size_t>(4096, audio.size() / 2 - at)));
}

// What an engine fed history frames [from, to) renders, column by column.
class Direct {
public:
    // Feeds frames [from, to) to a new engine in 4096-frame blocks, renders once into an image
    // wide enough for all of them, and keeps the engine column drawn at x = 0 before destroying
    // the engine. A failed read or push is reported through EXPECT and does not stop construction.
    Direct(const PcmHistory& history, std::uint64_t from, std::uint64_t to, double rate, int mode, int rows)
        : height(kHeight) {
        KvProcessor* engine = kv_create(static_cast<std::uint32_t>(rate));
        std::vector<float> frames(2 * 4096);
        for (std::uint64_t f = from; f < to; f += 4096) {
            const std::uint64_t n = std::min<std::uint64_t>(4096, to - f);
            EXPECT_TRUE(history.read(f, n, frames.data()));
            EXPECT_EQ(kv_push_interleaved(engine, frames.data(), static_cast<std::uint32_t>(n), 2), 0);
        }
        // Makes room for every column the fed frames fill, plus 8 spare, so the newest columns
        // fall inside the image. For example, 288000 frames at 100 frames per column give 2880 + 8
        // = 2888 columns.
        width = static_cast<int>(std::ceil(static_cast<double>(to - from) / samplesPerColumn(rate, mode, rows))) + 8;
        pixels.resize(static_cast<std::size_t>(width) * height * 4);
        const KvRenderRequest request = kvtest::request(static_cast<std::uint32_t>(mode), static_cast<std::uint32_t>(width),
                                                        kHeight, static_cast<std::uint32_t>(rows));
        KvRenderInfo info{};
        EXPECT_EQ(kv_render(engine, &request, pixels.data(), pixels.size(), &info), 0);
        // Column indices passed to column() are engine columns, so they are turned into x
        // positions by subtracting this.
        first = info.first_column;
        kv_destroy(engine);
    }

    // Engine column `column`, top to bottom; empty when not rendered.
    Pixels column(std::int64_t column) const {
        Pixels c;
        if (column < first || column >= first + width) return c;
        for (int y = 0; y < height; ++y) {
            const auto* p = pixels.data() + (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(column - first)) * 4;
            c.insert(c.end(), p, p + 4);
        }
        return c;
    }

private:
    int width = 0, height = 0;
    std::int64_t first = 0;
    Pixels pixels;
};

// A null columnData means the store does not hold column k. That gives an empty vector, which the
// size and equality checks then treat as a mismatch.
Pixels stored(TimelineStore& store, std::int64_t column) {
    const std::uint8_t* p = store.columnData(column);
    return p == nullptr ? Pixels{} : Pixels(p, p + kHeight * 4);
}

// Looks only at red, green and blue and ignores alpha. An empty column counts as black.
bool isBlack(const Pixels& column) {
    for (std::size_t i = 0; i < column.size(); i += 4)
        if (column[i] != 0 || column[i + 1] != 0 || column[i + 2] != 0) return false;
    return true;
}

// The store's valid columns, lowest first.
std::vector<std::int64_t> storedColumns(TimelineStore& store, std::int64_t from, std::int64_t to) {
    // Every index in [from, to) is probed, so any column missing inside the stored range shows up
    // as a gap in the result.
    std::vector<std::int64_t> found;
    for (std::int64_t k = from; k < to; ++k)
        if (store.columnData(k) != nullptr) found.push_back(k);
    return found;
}

// Rounds a frame position to the nearest column. With 100 frames per column, position 500001 gives
// floor(5000.01 + 0.5) = 5000, which is the column where that segment's first frame lands on the
// timeline.
std::int64_t offsetOf(std::int64_t position, double spc) {
    return static_cast<std::int64_t>(std::floor(static_cast<double>(position) / spc + 0.5));
}

// request() selects mode, rows and height on the timeline before the rebuild, so the current store
// has the layout the rebuild writes. The final null means no pixel buffer is passed.
struct Rebuild {
    PcmHistory history;
    HistoryEngine engine;
    AnalysisTimeline timeline;

    HistoryRequest request(double rate, int mode, int rows) {
        timeline.select(mode, rows, kHeight);
        return {&engine, &history, rate, mode, rows, kHeight, nullptr};
    }
};

TEST(HistoryRebuild, RebuiltColumnsEqualAnEngineFedTheSegmentFromItsStartApartFromTheFirst) {
    constexpr std::uint32_t kRate = 48000;
    constexpr std::int64_t kPosition = 500001; // on no column boundary
    constexpr int kWidth = 300;
    struct Case {
        int mode, rows;
        int toleratedPixels; // the rekordbox styles draw a pixel or two differently at another render width
    };
    // Each case is a mode and rows pair; only mode 8 is allowed differing pixels.
    for (const Case c : {Case{0, 1, 0}, Case{1, 2, 0}, Case{2, 1, 0}, Case{4, 1, 0}, Case{8, 1, 4}, Case{11, 4, 0}}) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " rows " << c.rows);
        Rebuild r;
        // The first segment is not anchored to the host timeline and must not be drawn. `first`
        // marks, in history frames, where the anchored segment begins.
        r.history.beginSegment(0, false);
        append(r.history, kvtest::music_like(kRate, kRate / 2, 999)); // an earlier, unanchored stretch
        r.history.beginSegment(kPosition, true);
        const std::uint64_t first = r.history.end();
        append(r.history, kvtest::music_like(kRate, 6 * kRate));
        const double spc = samplesPerColumn(kRate, c.mode, c.rows);
        const std::int64_t centre = kPosition + 3 * kRate;

        // The view is centred 3 s into the anchored segment at speed 100, kWidth wide, with no
        // loop page, and frozen at the history's end.
        rebuildFromHistory(r.request(kRate, c.mode, c.rows), r.timeline,
                           {centre, 100, kWidth, false, static_cast<std::int64_t>(r.history.end())});

        // The rebuild is expected to reach half the width plus 80 columns on each side of the
        // centre. The left edge `a` is clamped to kPosition, because nothing before it belongs to
        // this segment. At 100 frames per column the span is (150 + 80) * 100 = 23000 frames.
        const double span = (kWidth / 2 + 80) * spc;
        const double a = std::max<double>(static_cast<double>(centre) - span, kPosition);
        const double b = static_cast<double>(centre) + span;
        // lowest rounds down and beyond rounds up, so the range checks below allow the partly
        // covered edge columns.
        const auto lowest = static_cast<std::int64_t>(std::floor(a / spc));
        const auto beyond = static_cast<std::int64_t>(std::ceil(b / spc));
        const Direct direct(r.history, first, r.history.end(), kRate, c.mode, c.rows);
        const std::int64_t offset = offsetOf(kPosition, spc);

        const auto columns = storedColumns(r.timeline.current, lowest - 1000, beyond + 1000);
        ASSERT_FALSE(columns.empty());
        EXPECT_GE(columns.front(), lowest);
        EXPECT_LT(columns.back(), beyond);
        // play is the column nearest the centre. Every column within half a width of it must be
        // stored, or the view would have holes.
        const auto play = static_cast<std::int64_t>(std::llround(static_cast<double>(centre) / spc));
        for (std::int64_t k = play - kWidth / 2; k < play + kWidth / 2; ++k)
            ASSERT_NE(r.timeline.current.columnData(k), nullptr) << "the view lacks column " << k - play;
        int differing = 0;
        for (const std::int64_t k : columns) {
            // The first rebuilt column is left out of the comparison, as the test name allows.
            if (k == lowest) continue;
            const Pixels column = stored(r.timeline.current, k);
            const Pixels expected = direct.column(k - offset);
            ASSERT_EQ(column.size(), expected.size()) << "column " << k - play;
            // Counts whole pixels that differ, not bytes, against the case's tolerance.
            for (std::size_t i = 0; i < column.size(); i += 4)
                differing += !std::equal(column.begin() + i, column.begin() + i + 4, expected.begin() + i);
        }
        EXPECT_LE(differing, c.toleratedPixels);
    }
}

// Checks that the feed starts at the later of the oldest frame still held and 38 s before the end,
// rounded up to a step of four record lengths. Columns before that point must be black and columns
// after it must match a direct render exactly.
TEST(HistoryRebuild, FeedingStartsAtMostThirtyEightSecondsBackOnTheRecordGridAndNotBeforeTheOldestKeptFrame) {
    struct Case {
        std::uint32_t rate;
        std::uint64_t seconds;
        const char* bound;
    };
    for (const Case c : {Case{44100, 45, "38 s of pre-roll"}, Case{96000, 30, "the history's length"}}) {
        SCOPED_TRACE(c.bound);
        constexpr int kMode = 0, kRows = 16, kWidth = 1200; // the view reaches further back than the feed
        constexpr std::int64_t kPosition = 123457;
        Rebuild r;
        r.history.beginSegment(kPosition, true);
        append(r.history, kvtest::music_like(c.rate, c.seconds * c.rate));
        const std::uint64_t end = r.history.end();
        // Rounding up to a multiple of step puts the feed on the record grid. With a step of 1000,
        // an earliest frame of 308700 gives 309000.
        const std::uint64_t step = 4 * recordFrames(c.rate);
        // The arithmetic is signed so the pre-roll limit can go below zero. For 30 s at 96 kHz it
        // is (30 - 38) * 96000 = -768000, so oldestFrame decides. For 45 s at 44.1 kHz it is 7 *
        // 44100 = 308700.
        const auto preRoll = static_cast<std::int64_t>(end) - static_cast<std::int64_t>(38.0 * c.rate);
        const std::uint64_t earliest = std::max<std::int64_t>(static_cast<std::int64_t>(r.history.oldestFrame()), preRoll);
        const std::uint64_t feedFrom = (earliest + step - 1) / step * step;
        // A non-zero feed start ensures each case really leaves earlier audio undrawn, so the
        // black-column check means something.
        ASSERT_GT(feedFrom, 0u);

        const double spc = samplesPerColumn(c.rate, kMode, kRows);
        const std::int64_t endPosition = kPosition + static_cast<std::int64_t>(end);
        rebuildFromHistory(r.request(c.rate, kMode, kRows), r.timeline,
                           {endPosition, 100, kWidth, false, static_cast<std::int64_t>(end)});

        const Direct direct(r.history, feedFrom, end, c.rate, kMode, kRows);
        // The direct engine starts at feedFrom, so its columns are shifted further by feedFrom
        // expressed in columns: whole records times rows per record, divided by rows per column.
        const std::int64_t offset = offsetOf(kPosition, spc) + static_cast<std::int64_t>(feedFrom * kRowsPerRecord /
                                                                                          (recordFrames(c.rate) * kRows));
        // feedColumn holds the first fed frame. It may be only partly covered, so the loop skips
        // it and checks only the columns on either side.
        const auto feedColumn = static_cast<std::int64_t>(std::floor((kPosition + static_cast<double>(feedFrom)) / spc));
        const auto columns = storedColumns(r.timeline.current, offsetOf(kPosition, spc) - 10, offsetOf(endPosition, spc) + 10);
        ASSERT_GT(columns.size(), 300u);
        int drawn = 0;
        for (const std::int64_t k : columns) {
            const Pixels column = stored(r.timeline.current, k);
            if (k < feedColumn) {
                ASSERT_TRUE(isBlack(column)) << "audio before the feed drawn at " << k - feedColumn;
            } else if (k > feedColumn) {
                ASSERT_EQ(column, direct.column(k - offset)) << k - feedColumn;
                drawn += !isBlack(column);
            }
        }
        EXPECT_GT(drawn, 250);
    }
}

// The rebuilt span on each side of play is (width / 2 + 80) scaled by 100 / speed: 180 columns at
// 100, 360 at 50, 90 at 200. A loop page uses the full width instead of the half, giving 200 + 80
// = 280. Each end may be off by up to two columns.
TEST(HistoryRebuild, TheSpanAroundThePlayPositionFollowsSpeedAndLoopPage) {
    constexpr std::uint32_t kRate = 48000;
    constexpr int kWidth = 200;
    struct Case {
        int speed;
        bool loopPage;
        double halfColumns; // on each side of the play position
    };
    for (const Case c : {Case{100, false, 180}, Case{50, false, 360}, Case{200, false, 90}, Case{100, true, 280}}) {
        SCOPED_TRACE(testing::Message() << "speed " << c.speed << (c.loopPage ? " loop page" : ""));
        Rebuild r;
        r.history.beginSegment(0, true);
        append(r.history, kvtest::music_like(kRate, 10 * kRate));
        const double spc = samplesPerColumn(kRate, 0, 1);
        const std::int64_t centre = 5 * kRate;
        rebuildFromHistory(r.request(kRate, 0, 1), r.timeline,
                           {centre, c.speed, kWidth, c.loopPage, static_cast<std::int64_t>(r.history.end())});

        const auto play = static_cast<std::int64_t>(std::llround(static_cast<double>(centre) / spc));
        const auto columns = storedColumns(r.timeline.current, play - 2000, play + 2000);
        ASSERT_FALSE(columns.empty());
        // If the stored columns are contiguous, last - first + 1 equals their count.
        EXPECT_EQ(columns.back() - columns.front() + 1, static_cast<std::int64_t>(columns.size())) << "a gap";
        EXPECT_NEAR(static_cast<double>(play - columns.front()), c.halfColumns, 2.0);
        EXPECT_NEAR(static_cast<double>(columns.back() - play), c.halfColumns, 2.0);
    }
}

// Both segments are anchored at kPosition, so the newer 2 s sine covers the start of the older 4 s
// music. Past the loop end only the older segment holds audio.
TEST(HistoryRebuild, EachStretchComesFromTheNewestSegmentHoldingItAndLiveTheNewestIsLeftToTheEngine) {
    // The host loops: 4 s played from kPosition, then the same 2 s again.
    constexpr std::uint32_t kRate = 48000;
    constexpr std::int64_t kPosition = 96000;
    constexpr int kWidth = 600;
    const double spc = samplesPerColumn(kRate, 0, 1);
    Rebuild r;
    r.history.beginSegment(kPosition, true);
    append(r.history, kvtest::music_like(kRate, 4 * kRate));
    const std::uint64_t second = r.history.end();
    r.history.beginSegment(kPosition, true);
    append(r.history, kvtest::sine(kRate, 2 * kRate, 440.0, 0.8));
    const std::uint64_t end = r.history.end();
    // The two direct renders share one offset because both segments start at kPosition on the host
    // timeline.
    const Direct older(r.history, 0, second, kRate, 0, 1);
    const Direct newer(r.history, second, end, kRate, 0, 1);
    const std::int64_t offset = offsetOf(kPosition, spc);
    const std::int64_t loopEnd = offsetOf(kPosition + 2 * kRate, spc); // about where the newer one ends

    struct Case {
        const char* name;
        std::int64_t frozenEnd;
    };
    for (const Case c : {Case{"live", -1}, Case{"frozen", static_cast<std::int64_t>(end)}}) {
        SCOPED_TRACE(c.name);
        AnalysisTimeline& t = r.timeline;
        // Both stores are cleared so the second case cannot pass on columns left by the first.
        t.current.reset();
        t.previous.reset();
        // Where the live updates of the newer segment have got to.
        t.newestPosition = kPosition + 2 * kRate - 5616;
        // A frozen end of -1 means live, with the newer segment still being updated by the live
        // engine.
        rebuildFromHistory(r.request(kRate, 0, 1), t, {t.newestPosition, 100, kWidth, false, c.frozenEnd});

        const auto columns = storedColumns(t.current, offset - 1000, loopEnd + 1000);
        ASSERT_FALSE(columns.empty());
        int fromOlder = 0, fromNewer = 0;
        for (const std::int64_t k : columns) {
            const Pixels column = stored(t.current, k);
            // A column counts as after the newer segment's live stretch once its right edge, (k +
            // 1) * spc, is more than spc + 1 frames past newestPosition.
            const bool afterNewer = static_cast<double>(k + 1) * spc > static_cast<double>(t.newestPosition) + spc + 1;
            if (c.frozenEnd < 0) { ASSERT_TRUE(afterNewer) << "the live engine's stretch rebuilt at " << k - loopEnd; }
            // Columns from 30 before the loop end to 1 after it are not checked, leaving slack at
            // the boundary. Columns on either side must match their own segment's direct render
            // exactly.
            if (afterNewer && k > loopEnd + 1) {
                ASSERT_EQ(column, older.column(k - offset)) << k - loopEnd;
                ++fromOlder;
            } else if (k < loopEnd - 30) {
                ASSERT_EQ(column, newer.column(k - offset)) << k - loopEnd;
                ++fromNewer;
            }
        }
        EXPECT_GT(fromOlder, 100);
        // Only the frozen case must rebuild the newer segment. In the live case that stretch is
        // left to the engine.
        if (c.frozenEnd >= 0) { EXPECT_GT(fromNewer, 100); }
    }
}

TEST(HistoryRender, NoEngineOrAudioGoneGivesMinusThreeAndAskedForItTheColumnCountFollowsTheAudio) {
    PcmHistory history;
    history.beginSegment(0, false);
    // The history receives one second more than its capacity, so frame 0 is no longer held, and a
    // request that starts there must fail.
    append(history, kvtest::music_like(48000, PcmHistory::kCapacity + 48000));
    HistoryEngine engine;
    Pixels pixels;
    KvRenderInfo info{};
    struct Case {
        const char* name;
        double rate;
        std::uint64_t from;
    };
    // The first case relies on its name: at 4 kHz there is no engine. The second asks for frames
    // from 0, which are older than the oldest frame kept.
    for (const Case c : {Case{"no engine at 4 kHz", 4000.0, history.end() - 4096},
                         Case{"frames older than the history", 48000.0, 0}}) {
        SCOPED_TRACE(c.name);
        const HistoryRequest request{&engine, &history, c.rate, 0, 1, kHeight, &pixels};
        EXPECT_EQ(renderHistoryRange(request, c.from, history.end(), 100, -1, info), -3);
    }
    // A segment that no longer starts in the history renders nothing.
    const HistoryRequest request{&engine, &history, 48000.0, 0, 1, kHeight, &pixels};
    EXPECT_EQ(renderFromHistory(request, 12345, 48000, 100), kNoHistoryColumn);

    // Asked for it, a render takes as many columns as the fed audio fills, and 64 more.
    int columns = 0;
    ASSERT_EQ(renderHistoryRange(request, history.end() - 96000, history.end(), 10, -1, info, &columns), 0);
    // The requested 96000 frames fill ceil(96000 / spc) columns, and the render adds 64 more. The
    // pixel buffer is resized to exactly that many columns at kHeight RGBA rows.
    EXPECT_EQ(columns, static_cast<int>(std::ceil(96000 / samplesPerColumn(48000, 0, 1))) + 64);
    EXPECT_EQ(pixels.size(), static_cast<std::size_t>(columns) * kHeight * 4);
    EXPECT_EQ(info.first_column, static_cast<std::int64_t>((96000 - 5616) * 28 / 5616) - columns);
}

} // namespace
} // namespace kelvane
