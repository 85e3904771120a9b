// The toolbar's view settings reach the picture: the real processor's render
// thread draws what the toolbar chose. Loud bursts at a fixed period make the
// time scale visible: the distance between bursts in the frame is the time
// one column covers, so the scroll speed shows directly, in the live lane and
// in the lane locked to the host's timeline; loop pages move the play
// position from the centre to its place on a bar-aligned page.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "PluginEditor/WaveformControls.h"
#include "PluginProcessor/ParameterIds.h"
#include "support/HostPlayback.h"
#include "support/ProcessorFixture.h"
#include "support/ScriptedPlayHead.h"
#include "support/WaitFor.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kWidth = 600, kHeight = 120;
constexpr int kBurstPeriod = 12000; // frames: a quarter of a second, half a beat at 120 bpm
constexpr int kBurstLength = 1200;
// Samples one column covers at zoom 1x and 100 %: a 117 ms record holds 28 rows.
const double kSamplesPerColumn = std::floor(kRate * 117.0 / 1000.0) / 28.0;

// A quiet tone with a loud burst at the start of every period (counted from
// host position `start`).
std::vector<float> bursts(int frames, std::int64_t start = 0) {
    std::vector<float> audio(static_cast<std::size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        const std::int64_t k = start + i;
        const bool loud = k % kBurstPeriod < kBurstLength;
        const double t = static_cast<double>(k) / kRate;
        const float v = static_cast<float>((loud ? 0.9 : 0.04) * std::sin(2.0 * juce::MathConstants<double>::pi * (loud ? 1500.0 : 220.0) * t));
        audio[2 * static_cast<std::size_t>(i)] = v;
        audio[2 * static_cast<std::size_t>(i) + 1] = v;
    }
    return audio;
}

// Columns between neighbouring bursts in the frame, as the median of the
// distances between the centres of the tallest runs of columns.
std::optional<double> burstSpacing(const juce::Image& image) {
    std::vector<int> height(static_cast<std::size_t>(image.getWidth()), 0);
    for (int x = 0; x < image.getWidth(); ++x)
        for (int y = 0; y < image.getHeight(); ++y) height[static_cast<std::size_t>(x)] += image.getPixelAt(x, y).getBrightness() > 0.1f;
    const int top = *std::max_element(height.begin(), height.end());
    std::vector<double> centres;
    for (int x = 0; x < image.getWidth();) {
        if (height[static_cast<std::size_t>(x)] * 3 < top * 2) {
            ++x;
            continue;
        }
        const int from = x;
        while (x < image.getWidth() && height[static_cast<std::size_t>(x)] * 3 >= top * 2) ++x;
        centres.push_back((from + x - 1) / 2.0);
    }
    if (centres.size() < 3) return std::nullopt;
    std::vector<double> gaps;
    // The runs at the image's edges may be cut off: measure between inner ones.
    for (std::size_t i = 2; i + 1 < centres.size(); ++i) gaps.push_back(centres[i] - centres[i - 1]);
    if (gaps.empty()) gaps.push_back(centres[2] - centres[1]);
    std::nth_element(gaps.begin(), gaps.begin() + static_cast<long>(gaps.size() / 2), gaps.end());
    return gaps[gaps.size() / 2];
}

class ToolbarSettings : public test::ProcessorFixture {
protected:
    void SetUp() override {
        processor = makeProcessor();
        processor->setPlayHead(&head);
        toolbar = std::make_unique<WaveformControls>(processor->visualState(), processor->controlBridge(),
                                                     processor->detachedController(), false);
    }
    void TearDown() override {
        toolbar.reset();
        visual().request(this, 0, 0);
    }

    VisualState& visual() { return *processor->visualState(); }

    void start(bool transportSync) {
        if (transportSync) toolbar->performMenuAction(103);
        processor->prepareToPlay(kRate, kBlock);
        visual().request(this, kWidth, kHeight);
    }

    // Hands the audio over in host-sized blocks, the host playing it from
    // `hostStart`; faster than real time, so the render thread is let keep
    // up (the capture ring holds about five seconds).
    void play(const std::vector<float>& audio, std::int64_t hostStart) {
        test::playInBlocks(*processor, audio, kBlock, head, hostStart, kRate, [this](int block) {
            if (block % 128 == 127) waitForDrain();
        });
    }

    void waitForDrain() {
        auto& ring = processor->audioCapture().ring;
        EXPECT_TRUE(test::waitFor([&] { return ring.readableFrames() == 0; }, 20s));
    }

    // The frame the view shows once everything played was analysed and two
    // more frames were published (the second rendered with the settings now).
    juce::Image settledFrame(LockView* lock = nullptr) {
        waitForDrain();
        EXPECT_EQ(visual().droppedFrames.load(), 0u);
        const auto published = visual().publishedFrames.load();
        EXPECT_TRUE(test::waitFor([&] { return visual().publishedFrames.load() >= published + 2; }, 20s));
        juce::Image image;
        std::uint64_t serial = 0;
        LockView ignored;
        visual().copyLatest(image, serial, lock != nullptr ? lock : &ignored);
        return image;
    }

    void setSpeed(int percent) { toolbar->speed().setValue(percent, juce::sendNotificationSync); }

    test::ScriptedPlayHead head; // outlives the processor
    std::unique_ptr<KelvaneProcessor> processor;
    std::unique_ptr<WaveformControls> toolbar;
};

TEST_F(ToolbarSettings, SpeedStretchesOrSqueezesTheLiveLane) {
    start(false);
    play(bursts(static_cast<int>(kRate * 6)), 0);
    for (int percent : {100, 200, 50, 100}) {
        SCOPED_TRACE(testing::Message() << percent << " %");
        setSpeed(percent);
        EXPECT_EQ(visual().speedPct.load(), percent);
        const auto spacing = burstSpacing(settledFrame());
        ASSERT_TRUE(spacing.has_value());
        const double expected = kBurstPeriod / kSamplesPerColumn * percent / 100.0;
        EXPECT_NEAR(*spacing, expected, expected * 0.06);
    }
}

TEST_F(ToolbarSettings, SpeedStretchesOrSqueezesTheTransportLockedLaneAndItsGrid) {
    start(true);
    play(bursts(static_cast<int>(kRate * 6), 96000), 96000);
    double beatAt100 = 0.0;
    for (int percent : {100, 200, 50}) {
        SCOPED_TRACE(testing::Message() << percent << " %");
        setSpeed(percent);
        LockView lock;
        const auto frame = settledFrame(&lock);
        ASSERT_TRUE(lock.active);
        EXPECT_EQ(lock.playheadX, kWidth / 2); // centred: no loop page
        const auto spacing = burstSpacing(frame);
        ASSERT_TRUE(spacing.has_value());
        const double expected = kBurstPeriod / kSamplesPerColumn * percent / 100.0;
        EXPECT_NEAR(*spacing, expected, expected * 0.06);
        // The beat grid scales with the picture.
        if (percent == 100) beatAt100 = lock.pixelsPerBeat;
        EXPECT_NEAR(lock.pixelsPerBeat, beatAt100 * percent / 100.0, 1e-9);
        EXPECT_NEAR(lock.pixelsPerBeat, 2.0 * expected, 1e-6); // two bursts a beat
    }
}

TEST_F(ToolbarSettings, LoopPagesPlaceThePlayPositionOnABarAlignedPageThatFillsTheWidth) {
    start(true);
    // From the start of bar 3 (host position 192,000 at 120 bpm, 4/4), three
    // and a half beats.
    constexpr std::int64_t kPageStart = 192000;
    play(bursts(84000, kPageStart), kPageStart);
    LockView centred;
    settledFrame(&centred);
    ASSERT_TRUE(centred.active);
    EXPECT_EQ(centred.playheadX, kWidth / 2);

    toolbar->performMenuAction(112); // loop pages in bars
    EXPECT_TRUE(visual().loopMode.load());
    toolbar->refresh();
    EXPECT_EQ(toolbar->zoomLevel().getText(), "1 bar");
    LockView lock;
    const auto frame = settledFrame(&lock);
    ASSERT_TRUE(lock.active);
    ASSERT_TRUE(lock.grid);
    // One bar of four beats fills the width as nearly as the speed steps allow.
    EXPECT_LE(4.0 * lock.pixelsPerBeat, kWidth + 1.0);
    EXPECT_GT(4.0 * lock.pixelsPerBeat, kWidth * 0.95);
    // The play position sits where its sample lies on the page.
    const double beatsIntoPage = static_cast<double>(lock.position - kPageStart) / 24000.0;
    EXPECT_GT(beatsIntoPage, 3.0);
    EXPECT_NEAR(lock.playheadX, beatsIntoPage * lock.pixelsPerBeat, 2.0);
    // The page starts where the audio starts: lit from the left edge to the
    // play position, dark beyond it.
    int litLeft = 0, litRight = 0;
    for (int x = 0; x < kWidth; ++x) {
        const bool lit = frame.getPixelAt(x, kHeight / 2).getBrightness() > 0.1f;
        (x < lock.playheadX ? litLeft : litRight) += lit && x != lock.playheadX;
    }
    EXPECT_GT(litLeft, lock.playheadX * 8 / 10);
    EXPECT_EQ(litRight, 0);

    // Zoom out: two bars a page.
    toolbar->zoomBy(1);
    LockView twoBars;
    settledFrame(&twoBars);
    EXPECT_NEAR(8.0 * twoBars.pixelsPerBeat, kWidth, kWidth * 0.05);
    toolbar->refresh();
    EXPECT_EQ(toolbar->zoomLevel().getText(), "2 bars");
}

} // namespace
} // namespace kelvane
