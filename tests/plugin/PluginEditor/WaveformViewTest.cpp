// The waveform view on a real X display (Xvfb under test): frames published
// into the visual state as the render thread publishes them, presented by
// the view and checked in its pixels.
#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "PluginEditor/WaveformView.h"
#include "SharedUi/BrightnessMatch.h"
#include "engine/kv.h"
#include "support/FramePublisher.h"
#include "support/Pixels.h"
#include "test_host/MessagePump.h"
#include "test_host/WindowCapture.h"

namespace kelvane {
namespace {

using test::countPixels;
using test::notBlack;
using test::pixelIs;
using test::publishPicture;
using test::publishSolid;

// A view in a window of its own on the display.
class ShownView {
public:
    ShownView(std::shared_ptr<VisualState> visual, int width, int height) : view(std::move(visual)) {
        view.setBounds(0, 0, width, height);
        view.addToDesktop(0);
        view.setVisible(true);
    }
    ~ShownView() { view.removeFromDesktop(); }

    juce::Image snapshot() { return view.createComponentSnapshot(view.getLocalBounds(), true, 1.0f); }

    WaveformView view;
};

// Each image column has its own colour (column number in red and green);
// the top half is bluish-dark, the bottom half bright blue, so the vertical
// stretch shows as well.
juce::Colour columnColour(int x, int y, int imageHeight) {
    return juce::Colour(static_cast<juce::uint8>(x & 0xff), static_cast<juce::uint8>(40 + (x >> 8) * 50),
                        static_cast<juce::uint8>(y < imageHeight / 2 ? 40 : 200));
}

test::PixelAt columns(int imageHeight) {
    return [imageHeight](int x, int y) { return columnColour(x, y, imageHeight); };
}

LockView locked(int width, int playheadX) {
    LockView lock;
    lock.active = true;
    lock.width = width;
    lock.playheadX = playheadX;
    return lock;
}

const juce::Colour kBlack = juce::Colours::black;

class WaveformViewPixels : public ::testing::Test {
protected:
    std::shared_ptr<VisualState> visual = std::make_shared<VisualState>();
};

TEST_F(WaveformViewPixels, WaitsForAudioUntilTheFirstFrameArrives) {
    ShownView shown(visual, 400, 100);
    shown.view.present();
    auto picture = shown.snapshot();
    EXPECT_GT(countPixels(picture, {140, 40, 120, 20}, test::greyTextLike(juce::Colour(0xff454545))), 20);
    EXPECT_EQ(countPixels(picture, {0, 0, 400, 35}, notBlack), 0);
    EXPECT_EQ(countPixels(picture, {0, 65, 400, 35}, notBlack), 0);

    const auto serial = publishSolid(*visual, 400, 100, juce::Colour(0xff20c040));
    ASSERT_NE(serial, 0u);
    shown.view.present();
    EXPECT_EQ(visual->displayedSerial.load(), serial);
    picture = shown.snapshot();
    for (auto [x, y] : {std::pair{0, 0}, {200, 50}, {399, 99}}) EXPECT_TRUE(pixelIs(picture, x, y, juce::Colour(0xff20c040)));
}

TEST_F(WaveformViewPixels, ScrollingFramesShowTheirNewestColumnsAtTheRightEdge) {
    struct Case {
        const char* name;
        int imageWidth;
        LockView lock;
        int firstShownColumn; // image column at view column `firstViewColumn`
        int firstViewColumn;
    };
    const Case cases[] = {
        {"narrower than the view", 100, {}, 0, 200},
        {"wider than the view", 500, {}, 200, 0},
        {"locked for another width", 500, locked(499, 250), 200, 0},
        {"as wide as the view", 300, {}, 0, 0},
    };
    // Frames come at the view's height; a view outside the render limits
    // (63..512 rows) gets its frames stretched.
    constexpr int kViewWidth = 300, kViewHeight = 60;
    for (const int imageHeight : {kViewHeight, 20})
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(imageHeight);
            ShownView shown(visual, kViewWidth, kViewHeight);
            ASSERT_NE(publishPicture(*visual, c.imageWidth, imageHeight, columns(imageHeight), c.lock), 0u);
            shown.view.present();
            const auto picture = shown.snapshot();
            for (int x = 0; x < kViewWidth; ++x) {
                SCOPED_TRACE(x);
                if (x < c.firstViewColumn) {
                    EXPECT_TRUE(pixelIs(picture, x, 30, kBlack, 0));
                    continue;
                }
                const int column = c.firstShownColumn + x - c.firstViewColumn;
                const juce::Colour top = columnColour(column, 0, imageHeight);
                const juce::Colour bottom = columnColour(column, imageHeight - 1, imageHeight);
                for (int y : {0, 2, 27}) EXPECT_TRUE(pixelIs(picture, x, y, top, 0));
                for (int y : {32, 59}) EXPECT_TRUE(pixelIs(picture, x, y, bottom, 0));
            }
        }
}

TEST_F(WaveformViewPixels, LockedFramesAreCentredWithThePlayPositionMarker) {
    struct Case {
        const char* name;
        int imageWidth;
        int playheadX;
        int x0, sx;         // first view column shown, image column there
        int markerColumn;   // -1: marker outside the shown part
    };
    const Case cases[] = {
        {"wider than the view", 500, 250, 0, 100, 150},
        {"narrower than the view", 100, 30, 100, 0, 130},
        {"marker beyond the shown part", 500, 450, 0, 100, -1},
    };
    constexpr int kViewWidth = 300, kViewHeight = 60, kImageHeight = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShownView shown(visual, kViewWidth, kViewHeight);
        ASSERT_NE(publishPicture(*visual, c.imageWidth, kImageHeight, columns(kImageHeight),
                                 locked(c.imageWidth, c.playheadX)),
                  0u);
        shown.view.present();
        const auto picture = shown.snapshot();
        const int shownColumns = std::min(c.imageWidth, kViewWidth);
        for (int x = 0; x < kViewWidth; ++x) {
            SCOPED_TRACE(x);
            const bool inImage = x >= c.x0 && x < c.x0 + shownColumns;
            const juce::Colour under = inImage ? columnColour(c.sx + x - c.x0, 0, kImageHeight) : kBlack;
            // White at 85 % over the picture.
            const juce::Colour expected = x == c.markerColumn ? under.interpolatedWith(juce::Colours::white, 0.85f)
                                                              : under;
            EXPECT_TRUE(pixelIs(picture, x, 10, expected, x == c.markerColumn ? 2 : 0));
        }
    }
}

TEST_F(WaveformViewPixels, BeatAndBarLinesMoveWithTheShownPart) {
    // An image of 500 columns centred in 300: image columns 100..399 are shown.
    // Beat 1 is at the play position (image column 250), 50 columns per beat,
    // 4/4: beat j lies at image column 50 j + 200, view column 50 j + 100.
    LockView lock = locked(500, 250);
    lock.grid = true;
    lock.pixelsPerBeat = 50.0;
    lock.beatAtPlayhead = 1.0;
    lock.beatsPerBar = 4;

    ShownView shown(visual, 300, 60);
    ASSERT_NE(publishSolid(*visual, 500, 20, kBlack, lock), 0u);
    shown.view.present();
    const auto picture = shown.snapshot();

    const juce::Colour bar(145, 119, 33);   // (0.92, 0.75, 0.21) at 62 % over black
    const juce::Colour beat(17, 40, 46);    // (0.31, 0.71, 0.82) at 22 % over black
    const juce::Colour marker = beat.interpolatedWith(juce::Colours::white, 0.85f); // beat 2 under the marker
    EXPECT_TRUE(pixelIs(picture, 100, 40, bar, 3));
    for (int x : {0, 50, 200, 250}) EXPECT_TRUE(pixelIs(picture, x, 40, beat, 3)) << x;
    EXPECT_TRUE(pixelIs(picture, 150, 40, marker, 3));
    for (int x : {1, 49, 51, 99, 101, 149, 151, 199, 201, 249, 251, 299}) EXPECT_TRUE(pixelIs(picture, x, 40, kBlack, 0));

    // The number of bar 1 beside its line, none elsewhere in the top band.
    EXPECT_GT(countPixels(picture, {104, 2, 40, 13}, test::greyTextLike(juce::Colour(0xff9a9aa0))), 5);
    EXPECT_EQ(countPixels(picture, {1, 2, 49, 13}, notBlack), 0);
    EXPECT_EQ(countPixels(picture, {51, 2, 48, 13}, notBlack), 0);
    EXPECT_EQ(countPixels(picture, {151, 2, 49, 13}, notBlack), 0);
}

TEST_F(WaveformViewPixels, GridLinesStayInsideANarrowImage) {
    // 100 columns centred in a 300-wide view; a beat every 10 columns.
    LockView lock = locked(100, 50);
    lock.grid = true;
    lock.pixelsPerBeat = 10.0;
    ShownView shown(visual, 300, 60);
    ASSERT_NE(publishSolid(*visual, 100, 20, kBlack, lock), 0u);
    shown.view.present();
    const auto picture = shown.snapshot();
    EXPECT_GE(countPixels(picture, {100, 30, 100, 1}, notBlack), 10);
    EXPECT_EQ(countPixels(picture, {0, 0, 100, 60}, notBlack), 0);
    EXPECT_EQ(countPixels(picture, {200, 0, 100, 60}, notBlack), 0);
}

// Opaque frames go straight into the window's back buffer: what the X server
// shows is, pixel for pixel, what JUCE's own fill of the same picture draws
// (given an ARGB copy, which JUCE blends), with the grid, marker and lane
// names over it.
TEST_F(WaveformViewPixels, TheWindowShowsOpaqueFramesAsJucesOwnFillDrawsThem) {
    using namespace std::chrono_literals;
    constexpr int kWidth = 300, kHeight = 60;
    LockView gridded = locked(500, 230);
    gridded.grid = true;
    gridded.pixelsPerBeat = 37.0;
    gridded.beatAtPlayhead = 1.5;
    gridded.beatsPerBar = 4;
    LockView lanes;
    lanes.laneCount = 3;
    lanes.laneNames[0] = "Kick";
    lanes.laneNames[1] = "Bass";
    struct Case {
        const char* name;
        int imageWidth, imageHeight;
        LockView lock;
    };
    const Case cases[] = {
        {"as wide as the view", kWidth, kHeight, {}},
        {"narrower, at the right edge", 171, kHeight, {}},
        {"wider, locked with grid and marker", 500, kHeight, gridded},
        {"shorter, rows stretched", 350, 25, lanes},
        {"taller, rows dropped", kWidth, 130, lanes},
    };
    const auto pixel = [](int x, int y) {
        return juce::Colour(static_cast<juce::uint8>(x * 5 + y), static_cast<juce::uint8>(y * 41 + 7),
                            static_cast<juce::uint8>(x >> 2 ^ y << 3));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShownView shown(visual, kWidth, kHeight);
        ASSERT_NE(publishPicture(*visual, c.imageWidth, c.imageHeight, pixel, c.lock, 0, juce::Image::RGB), 0u);
        shown.view.present();

        juce::Image frame(juce::Image::ARGB, c.imageWidth, c.imageHeight, false);
        for (int y = 0; y < c.imageHeight; ++y)
            for (int x = 0; x < c.imageWidth; ++x) frame.setPixelAt(x, y, pixel(x, y));
        juce::Image expected(juce::Image::ARGB, kWidth, kHeight, true);
        {
            juce::Graphics g(expected);
            paintWaveform(g, kWidth, kHeight, frame, c.lock, 0);
        }
        const auto window = reinterpret_cast<unsigned long>(shown.view.getWindowHandle());
        int differing = -1;
        const auto compare = [&] {
            std::string error;
            const auto pixels = testhost::captureWindow(window, 0, 0, kWidth, kHeight, error);
            if (!pixels) return false;
            differing = 0;
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x)
                    differing += pixels->argb[static_cast<std::size_t>(y * kWidth + x)] !=
                                 (expected.getPixelAt(x, y).getARGB() | 0xff000000u);
            return differing == 0;
        };
        EXPECT_TRUE(testhost::pumpUntil(compare, 10s)) << differing << " pixels differ";
    }
}

TEST_F(WaveformViewPixels, LaneSeparatorsAndNamesForAtMostEightLanes) {
    constexpr int kWidth = 400, kHeight = 240;
    LockView lock;
    lock.laneCount = 12; // 20 pixels per lane
    for (int i = 0; i < 8; ++i) lock.laneNames[static_cast<std::size_t>(i)] = "Track " + std::to_string(i + 1);

    ShownView shown(visual, kWidth, kHeight);
    ASSERT_NE(publishSolid(*visual, kWidth, 24, kBlack, lock), 0u);
    shown.view.present();
    const auto picture = shown.snapshot();
    for (int i = 1; i < 12; ++i) {
        SCOPED_TRACE(i);
        const juce::Colour expected = i < 8 ? juce::Colour(0xff303030) : kBlack;
        EXPECT_TRUE(pixelIs(picture, 300, i * 20, expected, 0));
        EXPECT_TRUE(pixelIs(picture, 300, i * 20 + 1, kBlack, 0));
    }
    const auto nameLike = test::greyTextLike(juce::Colour(0xffb0b0b8).withMultipliedAlpha(0.85f));
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        const int named = countPixels(picture, {4, i * 20 + 2, 160, 12}, nameLike);
        if (i < 8)
            EXPECT_GT(named, 10);
        else
            EXPECT_EQ(countPixels(picture, {0, i * 20 + 1, kWidth, 19}, notBlack), 0);
    }
}

TEST_F(WaveformViewPixels, OneLaneShowsTheHintToAddMoreTracks) {
    constexpr int kWidth = 500, kHeight = 120;
    for (int lanes : {1, 0, 2}) {
        SCOPED_TRACE(lanes);
        LockView lock;
        lock.laneCount = lanes;
        lock.laneNames[0] = "Drums";
        ShownView shown(visual, kWidth, kHeight);
        ASSERT_NE(publishSolid(*visual, kWidth, 30, kBlack, lock), 0u);
        shown.view.present();
        const auto picture = shown.snapshot();
        // One line of text ending 12 pixels above the bottom.
        const int hint = countPixels(picture, {12, kHeight - 30, kWidth - 24, 18},
                                     test::greyTextLike(juce::Colour(0xff8c8c8c)));
        if (lanes == 1)
            EXPECT_GT(hint, 40);
        else
            EXPECT_EQ(hint, 0);
        EXPECT_EQ(countPixels(picture, {0, kHeight - 11, kWidth, 11}, notBlack), 0);
        const int name = countPixels(picture, {4, 2, 160, 12}, notBlack);
        if (lanes == 0)
            EXPECT_EQ(name, 0);
        else
            EXPECT_GT(name, 5);
    }
}

TEST_F(WaveformViewPixels, EngineErrorAtTheSampleRateShowsItsMessageInsteadOfTheFrame) {
    // Mode 7 has no engine at 96 kHz; it has one at 44.1 kHz.
    ASSERT_EQ(kv_mode_status(96000, 7), -2);
    ASSERT_EQ(kv_mode_status(44100, 7), 0);

    ShownView shown(visual, 400, 100);
    const juce::Colour red(0xffe02020);
    ASSERT_NE(publishSolid(*visual, 400, 100, red), 0u);
    shown.view.present();
    ASSERT_TRUE(pixelIs(shown.snapshot(), 200, 50, red));

    // The render thread's failed render at 96 kHz.
    KvProcessor* engine = kv_create(96000);
    ASSERT_NE(engine, nullptr);
    const int slot = visual->slots.acquireForWriting();
    ASSERT_GE(slot, 0);
    Frame& frame = visual->slots[slot];
    frame.rgba.resize(400u * 100u * 4u);
    const KvRenderRequest request{7, 400, 100, 1, 100.0, -1};
    KvRenderInfo info{};
    const int result = kv_render(engine, &request, frame.rgba.data(), frame.rgba.size(), &info);
    kv_destroy(engine);
    EXPECT_EQ(result, -2);
    visual->discardFrame(slot, result, visual->generation.load());
    ASSERT_EQ(visual->status.load(), -2);

    shown.view.present();
    auto picture = shown.snapshot();
    EXPECT_EQ(countPixels(picture, shown.view.getLocalBounds(), [red](juce::Colour c) { return test::near(c, red, 40); }),
              0);
    EXPECT_GT(countPixels(picture, {12, 12, 376, 76}, test::greyTextLike(juce::Colour(0xff808080))), 40);
    EXPECT_EQ(countPixels(picture, {0, 0, 400, 12}, notBlack), 0);

    // The next frame that arrives clears the status and is shown again.
    ASSERT_NE(publishSolid(*visual, 400, 100, red), 0u);
    EXPECT_EQ(visual->status.load(), 0);
    shown.view.present();
    EXPECT_TRUE(pixelIs(shown.snapshot(), 200, 50, red));
}

TEST_F(WaveformViewPixels, BrightnessMatchingTurnedOnBrightensTheFrameOnScreenAtOnce) {
    // A dim mode-0 frame is on screen; matching is switched on and no new
    // frame arrives: the next refresh shows the matched picture.
    const juce::Colour dim(40, 60, 80);
    ShownView shown(visual, 200, 70);
    ASSERT_NE(publishSolid(*visual, 200, 70, dim), 0u);
    shown.view.present();
    ASSERT_TRUE(pixelIs(shown.snapshot(), 100, 35, dim, 0));

    juce::Image one(juce::Image::ARGB, 1, 1, false);
    one.setPixelAt(0, 0, dim);
    const juce::Colour matched = matchWaveformBrightness(one, 0).getPixelAt(0, 0);
    ASSERT_GT(matched.getBlue(), dim.getBlue());

    visual->brightnessSync.exchange(true);
    shown.view.present();
    EXPECT_TRUE(pixelIs(shown.snapshot(), 100, 35, matched, 0));
    visual->brightnessSync.exchange(false);
    shown.view.present();
    EXPECT_TRUE(pixelIs(shown.snapshot(), 100, 35, dim, 0));
}

TEST_F(WaveformViewPixels, AViewThatIsNotShowingAsksForNothingAndTakesNoFrame) {
    const auto serial = publishSolid(*visual, 64, 63, juce::Colours::white);
    ASSERT_NE(serial, 0u);
    {
        WaveformView hidden(visual);
        hidden.setBounds(0, 0, 640, 200); // never on the desktop
        hidden.present();
        EXPECT_EQ(visual->viewCount.load(), 0);
        EXPECT_EQ(visual->requestedWidth.load(), 64);
        EXPECT_EQ(visual->requestedHeight.load(), 63);
        EXPECT_EQ(visual->displayedSerial.load(), 0u);
        EXPECT_EQ(visual->slots.latest.load(), 0); // the frame still waits
    }
    {
        ShownView shown(visual, 640, 200);
        shown.view.present();
        EXPECT_EQ(visual->viewCount.load(), 1);
        EXPECT_EQ(visual->requestedWidth.load(), 640);
        EXPECT_EQ(visual->requestedHeight.load(), 200);
        EXPECT_EQ(visual->displayedSerial.load(), serial);

        shown.view.setSize(1000, 600); // resizing announces the new size at once
        EXPECT_EQ(visual->requestedWidth.load(), 1000);
        EXPECT_EQ(visual->requestedHeight.load(), 512);

        shown.view.setVisible(false);
        shown.view.present();
        EXPECT_EQ(visual->viewCount.load(), 0);
        shown.view.setVisible(true);
        shown.view.present();
        EXPECT_EQ(visual->viewCount.load(), 1);
    }
    // Destroyed while showing: it no longer asks for frames.
    EXPECT_EQ(visual->viewCount.load(), 0);
    EXPECT_EQ(visual->requestedWidth.load(), 64);
}

TEST_F(WaveformViewPixels, AViewInAHiddenParentStopsAskingAtOnce) {
    ASSERT_NE(publishSolid(*visual, 64, 63, juce::Colours::white), 0u);
    juce::Component window;
    WaveformView view(visual);
    window.setOpaque(true);
    window.setBounds(0, 0, 400, 150);
    view.setBounds(0, 50, 400, 100);
    window.addAndMakeVisible(view);
    window.addToDesktop(0);
    window.setVisible(true);
    for (const bool shown : {true, false, true}) {
        SCOPED_TRACE(shown);
        window.setVisible(shown); // the view itself hears nothing of it
        view.present();
        EXPECT_EQ(visual->viewCount.load(), shown ? 1 : 0);
        EXPECT_EQ(visual->requestedWidth.load(), shown ? 400 : 64);
    }
    window.removeFromDesktop();
}

TEST_F(WaveformViewPixels, FramesReachTheScreenWithoutAnyoneCallingPresent) {
    using namespace std::chrono_literals;
    ShownView shown(visual, 320, 80);
    for (juce::uint8 level : {60, 120, 180}) {
        const auto serial = publishSolid(*visual, 320, 80, juce::Colour(level, level, 0));
        ASSERT_NE(serial, 0u);
        EXPECT_TRUE(testhost::pumpUntil([&] { return visual->displayedSerial.load() == serial; }, 20s)) << +level;
        EXPECT_TRUE(pixelIs(shown.snapshot(), 160, 40, juce::Colour(level, level, 0)));
    }
}

TEST_F(WaveformViewPixels, FallbackTimerPresentsWhenTheDisplayGivesNoRefresh) {
    ShownView shown(visual, 320, 80);
    const auto serial = publishSolid(*visual, 320, 80, juce::Colours::orange);
    ASSERT_NE(serial, 0u);
    // No display refresh has reached this view (no messages were dispatched),
    // so the timer's tick presents.
    shown.view.timerCallback();
    EXPECT_EQ(visual->displayedSerial.load(), serial);
    EXPECT_TRUE(pixelIs(shown.snapshot(), 10, 10, juce::Colours::orange));
    // From now on the timer ticks fast enough to show every frame.
    EXPECT_LE(shown.view.getTimerInterval(), 33);
}

} // namespace
} // namespace kelvane
