// Beat and bar lines from a frame's timeline geometry.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "PluginEditor/GridLines.h"

namespace kelvane {
namespace {

LockView grid(int width, int playheadX, double pixelsPerBeat, double beatAtPlayhead, int beatsPerBar = 4) {
    LockView lock;
    lock.active = true;
    lock.grid = true;
    lock.width = width;
    lock.playheadX = playheadX;
    lock.pixelsPerBeat = pixelsPerBeat;
    lock.beatAtPlayhead = beatAtPlayhead;
    lock.beatsPerBar = beatsPerBar;
    return lock;
}

struct Expected {
    float x;
    bool isBar;
    int barNumber;
};

void expectLines(const LockView& lock, const std::vector<Expected>& expected) {
    const auto lines = gridLines(lock);
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(lines[i].x, expected[i].x);
        EXPECT_EQ(lines[i].isBar, expected[i].isBar);
        EXPECT_EQ(lines[i].barNumber, expected[i].barNumber);
    }
}

TEST(GridLines, EveryBeatAcrossTheImageWithBarsAndTheirNumbers) {
    // Play position at column 100, beat 5.5 there, 40 pixels per beat, 4/4:
    // beats 3..10 fall within 0..300.
    expectLines(grid(300, 100, 40.0, 5.5), {{0, false, 1},
                                            {40, true, 2},
                                            {80, false, 2},
                                            {120, false, 2},
                                            {160, false, 2},
                                            {200, true, 3},
                                            {240, false, 3},
                                            {280, false, 3}});
}

TEST(GridLines, BeatsOnBothEdgesAreIncluded) {
    // Beat 0 exactly at x = 0 and beat 4 exactly at x = width.
    expectLines(grid(200, 100, 50.0, 2.0), {{0, true, 1}, {50, false, 1}, {100, false, 1}, {150, false, 1},
                                            {200, true, 2}});
}

TEST(GridLines, BeatsBeforeZeroBelongToBarZeroAndBelow) {
    // Beats -5..-1 with 4 beats per bar: -4 is the bar line of bar 0, -1 is
    // in bar 0 but no bar line, -5 is in bar -1.
    expectLines(grid(200, 200, 50.0, 0.0), {{0, true, 0}, {50, false, 0}, {100, false, 0}, {150, false, 0},
                                            {200, true, 1}});
    expectLines(grid(50, 50, 50.0, -4.0), {{0, false, -1}, {50, true, 0}});
}

TEST(GridLines, FewerThanTwoBeatsPerBarMakeEveryBeatABar) {
    for (int beatsPerBar : {1, 0, -3}) {
        SCOPED_TRACE(beatsPerBar);
        expectLines(grid(100, 0, 50.0, -1.0, beatsPerBar), {{0, true, 0}, {50, true, 1}, {100, true, 2}});
    }
    // Three beats per bar counts bars of three.
    expectLines(grid(100, 0, 25.0, 2.0, 3), {{0, false, 1}, {25, true, 2}, {50, false, 2}, {75, false, 2},
                                             {100, true, 3}});
}

TEST(GridLines, InvalidGeometryGivesNoLines) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        LockView lock;
    };
    LockView inactive = grid(300, 100, 40.0, 1.0);
    inactive.active = false;
    LockView noGrid = grid(300, 100, 40.0, 1.0);
    noGrid.grid = false;
    const Case cases[] = {
        {"not active", inactive},
        {"no beat information", noGrid},
        {"below 2 pixels per beat", grid(300, 100, 1.999, 1.0)},
        {"zero pixels per beat", grid(300, 100, 0.0, 1.0)},
        {"negative pixels per beat", grid(300, 100, -40.0, 1.0)},
        {"NaN pixels per beat", grid(300, 100, nan, 1.0)},
        {"infinite pixels per beat", grid(300, 100, inf, 1.0)},
        {"beat at 1e15", grid(300, 100, 40.0, 1e15)},
        {"beat at -1e15", grid(300, 100, 40.0, -1e15)},
        {"NaN beat", grid(300, 100, 40.0, nan)},
        {"no beat within the image", grid(30, 10, 100.0, 0.5)},
        {"negative width", grid(-10, 0, 2.0, 0.0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(gridLines(c.lock).empty());
    }
    // Exactly 2 pixels per beat is still drawn.
    EXPECT_EQ(gridLines(grid(4, 0, 2.0, 0.0)).size(), 3u);
}

TEST(GridLines, FarBeatsKeepTheirPositionsAndBarNumbers) {
    // The fractional beat still places the lines far from zero.
    const auto lines = gridLines(grid(100, 50, 50.0, 4.0e8 + 0.5));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_FLOAT_EQ(lines[0].x, 25.0f);
    EXPECT_TRUE(lines[0].isBar);
    EXPECT_EQ(lines[0].barNumber, 100'000'001);
    EXPECT_FLOAT_EQ(lines[1].x, 75.0f);
    EXPECT_FALSE(lines[1].isBar);

    // Bar numbers beyond 32 bits stop at the largest one instead of wrapping.
    const auto far = gridLines(grid(100, 50, 50.0, 4.0e14 + 0.5, 1));
    ASSERT_EQ(far.size(), 2u);
    EXPECT_EQ(far[0].barNumber, std::numeric_limits<std::int32_t>::max());
    const auto farBack = gridLines(grid(100, 50, 50.0, -4.0e14 + 0.5, 1));
    ASSERT_EQ(farBack.size(), 2u);
    EXPECT_EQ(farBack[0].barNumber, std::numeric_limits<std::int32_t>::min());
}

} // namespace
} // namespace kelvane
