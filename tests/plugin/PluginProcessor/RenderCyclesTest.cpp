// Deep zoom: the audio's own samples as bars, placed live or on the host's
// timeline, coloured from the engine's one-row columns, and drawn from the
// frozen history while frozen.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "../../support/signals.h"
#include "PluginProcessor/LoopPage.h"
#include "PluginProcessor/RecordGrid.h"
#include "PluginProcessor/RenderCycles.h"

namespace kelvane {
namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::int64_t kSpr = 5616; // frames per record at 48 kHz
constexpr int kWidth = 600, kHeight = 64;
constexpr std::int64_t kPosition = 240000; // host position of a transport-locked lane's audio

using Pixels = std::vector<std::uint8_t>;
struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

Rgb at(const Pixels& image, int width, int x, int y) {
    const auto* p = image.data() + (static_cast<std::size_t>(y) * width + x) * 4;
    EXPECT_EQ(p[3], 255);
    return {p[0], p[1], p[2]};
}

bool black(Rgb c) { return c == Rgb{0, 0, 0}; }

// Rows painted in column x, as [first, last]; {-1, -1} when none.
std::pair<int, int> paintedRows(const Pixels& image, int width, int height, int x) {
    int first = -1, last = -1;
    for (int y = 0; y < height; ++y)
        if (!black(at(image, width, x, y))) {
            if (first < 0) first = y;
            last = y;
        }
    return {first, last};
}

// Full scale, `half` samples up, `half` down.
std::vector<float> square(std::size_t frames, std::size_t half = 2) {
    std::vector<float> out(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) out[2 * i] = out[2 * i + 1] = (i / half) % 2 == 0 ? 1.0f : -1.0f;
    return out;
}

std::vector<float> joined(std::vector<float> a, const std::vector<float>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Floor division as the cycle grid takes it.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// One instance's engine, history and timeline, fed `audio` live or from kPosition on the host's timeline.
class Cycles : public ::testing::Test {
protected:
    ~Cycles() override { kv_destroy(engine); }

    void feed(const std::vector<float>& audio, bool locked, std::uint32_t rate = kRate) {
        kv_destroy(engine);
        engine = kv_create(rate);
        sampleRate = rate;
        history.clear();
        history.beginSegment(locked ? kPosition : 0, locked);
        if (locked) timeline.anchorAt(kPosition);
        more(audio);
    }

    void more(const std::vector<float>& audio) {
        for (std::size_t at = 0; at < audio.size() / 2; at += 2048) {
            const auto n = static_cast<unsigned>(std::min<std::size_t>(2048, audio.size() / 2 - at));
            history.append(audio.data() + at * 2, n);
            ASSERT_EQ(kv_push_interleaved(engine, audio.data() + at * 2, n, 2), 0);
        }
    }

    LaneRender lane(bool locked) {
        LaneRender l;
        l.engine = engine;
        l.timeline = &timeline;
        l.history = &history;
        l.historyEngine = &historyEngine;
        l.sampleRate = sampleRate;
        l.transportLocked = locked;
        l.anchor = &anchor;
        l.scratch = &scratch;
        l.cycles = &cycles;
        return l;
    }

    Pixels render(LaneRender& l, int level, int speed = 100, int mode = 0, LockView* lock = nullptr,
                  const std::int64_t* position = nullptr, int width = kWidth) {
        Pixels image(static_cast<std::size_t>(width) * kHeight * 4, 99);
        EXPECT_EQ(renderView(l, {mode, 0, level, speed, width, kHeight, false}, image.data(), lock, position), 0);
        return image;
    }

    // Q of the cycle grid: column c covers samples from floor(c x spr x 100 / Q).
    static std::int64_t q(int level, int speed) { return static_cast<std::int64_t>(speed) * 28 << level; }
    static std::int64_t columnStart(std::int64_t c, int level, int speed) { return floorDiv(c * kSpr * 100, q(level, speed)); }

    // The grid column at image column 0 of a live render: the newest analysed audio ends at the right edge.
    std::int64_t liveFirstColumn(int level, int speed, int width = kWidth) const {
        KvStats stats{};
        kv_stats(engine, &stats);
        const std::int64_t h = std::max<std::int64_t>(
            0, std::min<std::int64_t>(static_cast<std::int64_t>(stats.analysed_frames),
                                      static_cast<std::int64_t>(stats.total_frames) - kSpr));
        return floorDiv(h * q(level, speed), kSpr * 100) - width;
    }

    KvProcessor* engine = nullptr;
    double sampleRate = kRate;
    PcmHistory history;
    HistoryEngine historyEngine;
    AnalysisTimeline timeline;
    AnchorRecord anchor;
    CycleBuffers cycles;
    Pixels scratch;
};

// The one-row columns an engine fed the same audio draws: engine column e, top to bottom.
struct Colours {
    Colours(const std::vector<float>& audio, int mode) {
        KvProcessor* engine = kv_create(kRate);
        kvtest::push_blocks(engine, audio, 2048);
        width = static_cast<int>(audio.size() / 2 * 28 / kSpr) + 8;
        pixels.resize(static_cast<std::size_t>(width) * kHeight * 4);
        // Every analysed row, the newest at the right edge.
        const KvRenderRequest request = kvtest::request(static_cast<std::uint32_t>(mode), static_cast<std::uint32_t>(width),
                                                        kHeight, 1, static_cast<std::int64_t>(audio.size() / 2));
        KvRenderInfo info{};
        EXPECT_EQ(kv_render(engine, &request, pixels.data(), pixels.size(), &info), 0);
        first = info.first_column;
        kv_destroy(engine);
    }
    Rgb pixel(std::int64_t column, int y) const {
        EXPECT_TRUE(column >= first && column < first + width) << column;
        return at(pixels, width, static_cast<int>(std::clamp<std::int64_t>(column - first, 0, width - 1)), y);
    }
    // The brightest pixel of the column (the first of equals), grey when it is black.
    Rgb bar(std::int64_t column) const {
        Rgb best{200, 200, 200};
        int sum = 0;
        for (int y = 0; y < kHeight; ++y) {
            const Rgb c = pixel(column, y);
            if (c.r + c.g + c.b > sum) sum = c.r + c.g + c.b, best = c;
        }
        return best;
    }
    int width = 0;
    std::int64_t first = 0;
    Pixels pixels;
};

TEST_F(Cycles, AFullScaleSquareFillsTheBandAndSilenceDrawsATwoRowLineInTheColourOfThatMoment) {
    // Two seconds of music, then the signal under test: the view shows its end.
    const auto music = kvtest::music_like(kRate, 2 * kRate);
    for (const bool locked : {false, true}) {
        for (const bool silent : {false, true}) {
            const auto audio = joined(music, silent ? std::vector<float>(kRate * 2, 0.0f) : square(kRate));
            feed(audio, locked);
            const Colours colours(audio, 0);
            for (int level = 1; level <= 4; ++level) {
                SCOPED_TRACE(testing::Message() << (locked ? "transport-locked" : "live") << (silent ? " silence" : " square")
                                                << " level " << level);
                LaneRender l = lane(locked);
                LockView lock;
                const Pixels image = render(l, level, 100, 0, &lock);
                const std::int64_t first = locked ? lock.playheadColumn - lock.playheadX : liveFirstColumn(level, 100);
                const int lastX = locked ? lock.playheadX : kWidth - 1; // audio ends about here
                for (int x = lastX - 60; x < lastX; ++x) {
                    const auto [top, bottom] = paintedRows(image, kWidth, kHeight, x);
                    if (silent) {
                        EXPECT_EQ(top, kHeight / 2 - 1) << x;
                        EXPECT_EQ(bottom, kHeight / 2) << x;
                    } else {
                        EXPECT_EQ(top, 0) << x;
                        EXPECT_EQ(bottom, kHeight - 1) << x;
                    }
                    // Each painted row: the engine's pixel of that row and moment, else the
                    // brightest of its column. Transport-locked, the moment is the timeline's
                    // one-row column, which holds engine column k - round(kPosition / row).
                    const std::int64_t s0 = columnStart(first + x, level, 100);
                    const std::int64_t row =
                        floorDiv(s0 * 28, kSpr) - (locked ? std::llround(kPosition * 28.0 / kSpr) : 0);
                    for (int y = top; y <= bottom; ++y) {
                        const Rgb own = colours.pixel(row, y);
                        ASSERT_EQ(at(image, kWidth, x, y), black(own) ? colours.bar(row) : own) << x << ", " << y;
                    }
                }
                // Nothing drawn after the audio.
                const std::int64_t audioEnd = (locked ? kPosition : 0) + static_cast<std::int64_t>(history.end());
                for (int x = 0; x < kWidth; ++x) {
                    if (columnStart(first + x, level, 100) >= audioEnd) {
                        ASSERT_EQ(paintedRows(image, kWidth, kHeight, x).first, -1) << x;
                    }
                }
            }
        }
    }
}

TEST_F(Cycles, ASineShowsTheNumberOfCyclesTheLevelAndSpeedPutIntoTheView) {
    constexpr double kHz = 60.0;
    feed(kvtest::sine(kRate, 3 * kRate, kHz, 0.9), false);
    struct Case {
        int level, speed;
    };
    for (const Case c : {Case{1, 100}, Case{2, 100}, Case{3, 100}, Case{4, 100}, Case{2, 50}, Case{2, 200}}) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " speed " << c.speed);
        LaneRender l = lane(false);
        const Pixels image = render(l, c.level, c.speed);
        // Upward crossings of the middle by the bars' centres.
        int crossings = 0;
        double previous = 0.0;
        for (int x = 0; x < kWidth; ++x) {
            const auto [top, bottom] = paintedRows(image, kWidth, kHeight, x);
            ASSERT_GE(top, 0) << x;
            const double centre = kHeight / 2.0 - (top + bottom + 1) / 2.0; // up is positive
            if (x > 0 && previous < 0.0 && centre >= 0.0) ++crossings;
            previous = centre;
        }
        const double samplesPerColumn = kSpr * 100.0 / static_cast<double>(q(c.level, c.speed));
        EXPECT_NEAR(crossings, kHz * kWidth * samplesPerColumn / kRate, 1.0);
    }
}

TEST_F(Cycles, WithoutAColourForTheMomentTheBarsAreGrey) {
    constexpr std::uint32_t kLowRate = 22050; // mode 7 does not exist at this rate
    ASSERT_EQ(kv_mode_record_seconds(kLowRate, 7), 0.0);
    for (const bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "transport-locked" : "live");
        feed(kvtest::music_like(kLowRate, kLowRate), locked, kLowRate);
        LaneRender l = lane(locked);
        const Pixels image = render(l, 2, 100, 7);
        int painted = 0;
        for (int x = 0; x < kWidth; ++x)
            for (int y = 0; y < kHeight; ++y) {
                const Rgb c = at(image, kWidth, x, y);
                if (black(c)) continue;
                ASSERT_EQ(c, (Rgb{200, 200, 200})) << x << ", " << y;
                ++painted;
            }
        EXPECT_GT(painted, kWidth);
    }
}

TEST_F(Cycles, TransportLockedTheColumnAtThePlayPositionHoldsItsSampleAndTheGridFollows) {
    // Silence up to the step, full-scale square from it on.
    constexpr std::int64_t kStep = 3 * kRate + 1234;
    feed(joined(std::vector<float>(kStep * 2, 0.0f), square(2 * kRate, 1)), true);

    auto check = [&](LaneRender& l, std::int64_t x, int level, int speed, int width, int expectedX, int tolerance) {
        LockView lock;
        const Pixels image = render(l, level, speed, 0, &lock, &x, width);
        ASSERT_TRUE(lock.active);
        EXPECT_EQ(lock.width, width);
        EXPECT_NEAR(lock.playheadX, expectedX, tolerance);
        EXPECT_EQ(lock.position, x);
        EXPECT_EQ(lock.playheadColumn, floorDiv(x * q(level, speed), kSpr * 100));
        EXPECT_DOUBLE_EQ(lock.samplesPerColumn, kSpr * 100.0 / static_cast<double>(q(level, speed)));
        // At the step (its first sample +1): the column holding it (the play
        // column, or the next one when the play column ends right at it)
        // reaches the top, the one before is flat, the one after is full.
        if (x == kPosition + kStep) {
            EXPECT_LE(columnStart(lock.playheadColumn, level, speed), x);
            const int step = lock.playheadX + (columnStart(lock.playheadColumn + 1, level, speed) > x ? 0 : 1);
            EXPECT_EQ(paintedRows(image, width, kHeight, step).first, 0);
            EXPECT_EQ(paintedRows(image, width, kHeight, step - 1), std::make_pair(kHeight / 2 - 1, kHeight / 2));
            EXPECT_EQ(paintedRows(image, width, kHeight, step + 1), std::make_pair(0, kHeight - 1));
        }
        // 4/4 at 120 bpm, quarter note 0 at host position 0: a beat is 24000 samples.
        EXPECT_TRUE(lock.grid);
        EXPECT_DOUBLE_EQ(lock.pixelsPerBeat, 24000.0 / lock.samplesPerColumn);
        const double playheadSample = static_cast<double>(floorDiv(lock.playheadColumn * kSpr * 100, q(level, speed)));
        EXPECT_NEAR(lock.beatAtPlayhead, playheadSample / 24000.0, 1e-9);
    };

    const TransportSnapshot transport{0, 0.0, 120.0, 4, 4, true, true, true};
    for (int level = 1; level <= 4; ++level) {
        SCOPED_TRACE(testing::Message() << "level " << level);
        LaneRender l = lane(true);
        l.transport = transport;
        check(l, kPosition + kStep, level, level == 3 ? 150 : 100, kWidth, kWidth / 2, 0);
    }

    // A loop page of one beat at 900 columns: deep zoom 2 is chosen, and the
    // play position travels across the page with the host.
    constexpr int kPageWidth = 900;
    constexpr std::int64_t kPageFirst = kPosition + 2 * 24000; // pages start on beats from the host's zero
    for (const double through : {0.0, 0.25, 0.5, 0.9}) {
        SCOPED_TRACE(testing::Message() << through << " through the page");
        TransportSnapshot moving = transport;
        moving.position = kPageFirst + static_cast<std::int64_t>(through * 24000);
        moving.ppqPosition = static_cast<double>(moving.position) / 24000.0;
        const LoopPage page = deriveLoopPage(moving, kRate, true, true, kPageWidth, 0, 2, 100);
        ASSERT_EQ(page.deepZoom, 2);
        ASSERT_EQ(page.pageBeats, 1.0);
        ASSERT_EQ(page.speedPct, 188);
        LaneRender l = lane(true);
        l.transport = moving;
        l.pageBeats = page.pageBeats;
        const double columnsPerPage = 24000.0 / (kSpr * 100.0 / static_cast<double>(q(page.deepZoom, page.speedPct)));
        check(l, moving.position, page.deepZoom, page.speedPct, kPageWidth, static_cast<int>(through * columnsPerPage), 1);
    }
}

TEST_F(Cycles, FrozenLanesAreDrawnFromTheFrozenHistory) {
    const auto before = kvtest::music_like(kRate, 3 * kRate);
    for (const bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "transport-locked" : "live");
        feed(before, locked);
        const std::int64_t x = kPosition + 2 * kRate + 777; // a transport-locked play position, some audio after it
        LaneRender l = lane(locked);
        const Pixels shown = render(l, 2, 100, 0, nullptr, locked ? &x : nullptr);
        const AnchorRecord freezePoint = anchor;
        const std::uint64_t freezeEnd = locked ? static_cast<std::uint64_t>(x - kPosition) : history.end();

        // Audio keeps arriving: louder, and no longer part of the frozen copy.
        const PcmHistory frozen = history.snapshot(freezeEnd);
        more(square(kRate));
        LaneRender f = lane(locked);
        f.history = &frozen;
        f.frozenEnd = static_cast<std::int64_t>(freezeEnd);
        f.anchor = nullptr;
        if (!locked) f.frozenRange = FrozenRange{freezePoint.segmentFirstFrame, freezePoint.enginePosition};
        const Pixels image = render(f, 2, 100, 0, nullptr, locked ? &x : nullptr);

        if (!locked) {
            EXPECT_EQ(image, shown);
            continue;
        }
        // Up to the freeze point as shown; nothing after it.
        for (int col = 0; col < kWidth; ++col) {
            const std::int64_t c = floorDiv(x * q(2, 100), kSpr * 100) - kWidth / 2 + col;
            const std::int64_t s0 = columnStart(c, 2, 100);
            for (int y = 0; y < kHeight; ++y) {
                if (columnStart(c + 1, 2, 100) <= x) {
                    ASSERT_EQ(at(image, kWidth, col, y), at(shown, kWidth, col, y)) << col << ", " << y;
                } else if (s0 >= x) {
                    ASSERT_TRUE(black(at(image, kWidth, col, y))) << col << ", " << y;
                }
            }
        }
    }
}

} // namespace
} // namespace kelvane
