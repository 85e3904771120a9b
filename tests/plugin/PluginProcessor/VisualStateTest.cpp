// VisualState on one thread: view size requests and the frame hand-off as the
// views see it.
#include <gtest/gtest.h>

#include "PluginProcessor/ParameterIds.h"
#include "support/FrameWriter.h"
#include "support/ProcessorFixture.h"

namespace kelvane {
namespace {

using test::FrameContent;
using test::writeFrame;

TEST(VisualStateRequests, RenderSizeIsTheLargestRequestWithinLimits) {
    VisualState v;
    EXPECT_EQ(v.requestedWidth.load(), 900); // views that never ask get 900 x 180
    EXPECT_EQ(v.requestedHeight.load(), 180);
    EXPECT_EQ(v.viewCount.load(), 0);

    int a = 0, b = 0, c = 0; // three views, identified by address
    struct Step {
        const void* view;
        int width, height;
        int expectWidth, expectHeight, expectViews;
    };
    const Step steps[] = {
        {&a, 1000, 100, 1000, 100, 1},
        {&b, 600, 300, 1000, 300, 2},
        {&a, 0, 0, 600, 300, 1},       // hidden: drops out
        {&c, 10000, 40, 8192, 300, 2},  // clamped width, height below the floor
        {&b, 500, 1000, 8192, 512, 2},  // clamped height
        {&c, -5, 200, 500, 512, 1},     // a non-positive side counts as hidden
        {&b, 10, 10, 64, 63, 1},        // never below 64 x 63
        {&b, 0, 0, 64, 63, 0},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(testing::Message() << s.width << " x " << s.height);
        v.request(s.view, s.width, s.height);
        EXPECT_EQ(v.requestedWidth.load(), s.expectWidth);
        EXPECT_EQ(v.requestedHeight.load(), s.expectHeight);
        EXPECT_EQ(v.viewCount.load(), s.expectViews);
    }
}

class VisualStateFrames : public test::ProcessorFixture {
protected:
    void SetUp() override {
        processor = makeProcessor();
        visual = processor->visualState();
    }
    std::unique_ptr<KelvaneProcessor> processor;
    std::shared_ptr<VisualState> visual;
    juce::Image image;
    std::uint64_t serial = 0;
};

TEST_F(VisualStateFrames, EachFrameIsHandedOverOnce) {
    juce::Image untouched = image;
    EXPECT_FALSE(visual->copyLatest(image, serial, nullptr)); // nothing rendered yet
    EXPECT_TRUE(image.isNull());
    EXPECT_EQ(serial, 0u);

    ASSERT_GE(writeFrame(*visual, {.r = 200, .position = 7}), 0);
    LockView lock;
    EXPECT_TRUE(visual->copyLatest(image, serial, &lock));
    EXPECT_EQ(serial, 1u);
    EXPECT_EQ(visual->displayedSerial.load(), 1u);
    EXPECT_EQ(lock.position, 7);
    EXPECT_EQ(test::pixel(image).getRed(), 200);
    EXPECT_FALSE(visual->copyLatest(image, serial, &lock)); // the same frame again
    EXPECT_EQ(serial, 1u);

    // Two frames before the view looks: only the newer one is shown.
    ASSERT_GE(writeFrame(*visual, {.r = 10, .position = 8}), 0);
    ASSERT_GE(writeFrame(*visual, {.r = 20, .position = 9}), 0);
    EXPECT_TRUE(visual->copyLatest(image, serial, &lock));
    EXPECT_EQ(serial, 3u);
    EXPECT_EQ(lock.position, 9);
    EXPECT_EQ(test::pixel(image).getRed(), 20);
    EXPECT_EQ(visual->publishedFrames.load(), 3u);
}

TEST_F(VisualStateFrames, AChangedLockViewAloneCountsAsAChange) {
    ASSERT_GE(writeFrame(*visual, {.position = 42}), 0);
    EXPECT_TRUE(visual->copyLatest(image, serial, nullptr));
    LockView lock; // the view's own copy, not yet the frame's
    EXPECT_TRUE(visual->copyLatest(image, serial, &lock));
    EXPECT_EQ(lock.position, 42);
    EXPECT_FALSE(visual->copyLatest(image, serial, &lock));
}

TEST_F(VisualStateFrames, AFrameRenderedBeforeAParameterChangeIsNeverShown) {
    ASSERT_GE(writeFrame(*visual, {.r = 1}), 0);
    ASSERT_TRUE(visual->copyLatest(image, serial, nullptr));

    // Finished after the change: refused at publication.
    const auto before = visual->generation.load();
    setFromHost(*processor, ids::zoom, 2);
    EXPECT_EQ(writeFrame(*visual, {.r = 2}, before, false), -1);
    EXPECT_FALSE(visual->copyLatest(image, serial, nullptr));

    // Published, then the change: dropped by the reader.
    ASSERT_GE(writeFrame(*visual, {.r = 3}), 0);
    setFromHost(*processor, ids::zoom, 3);
    EXPECT_FALSE(visual->copyLatest(image, serial, nullptr));
    EXPECT_EQ(test::pixel(image).getRed(), 1);
    EXPECT_EQ(serial, 1u);

    // A fresh frame for the current settings gets through.
    ASSERT_GE(writeFrame(*visual, {.r = 4}), 0);
    EXPECT_TRUE(visual->copyLatest(image, serial, nullptr));
    EXPECT_EQ(test::pixel(image).getRed(), 4);
}

TEST_F(VisualStateFrames, BrightnessMatchingAppliesToTheCachedFrameAtOnce) {
    ASSERT_GE(writeFrame(*visual, {.r = 100, .g = 50, .b = 0, .mode = 0}), 0);
    ASSERT_TRUE(visual->copyLatest(image, serial, nullptr));
    const auto plainSerial = serial;
    EXPECT_EQ(test::pixel(image), juce::Colour(100, 50, 0));

    // Turning matching on changes the generation, but the cached frame is
    // matched anyway; the next rendered frame carries its own matched copy.
    processor->controlBridge()->set(ids::brightnessSync, 1);
    EXPECT_TRUE(visual->copyLatest(image, serial, nullptr));
    EXPECT_EQ(serial, plainSerial);
    const auto matched = test::pixel(image);
    const float gain = (1.0f + 0.8f) / (1.0f + 0.8f * 100.0f / 255.0f);
    EXPECT_EQ(matched.getRed(), juce::roundToInt(100 * gain));
    EXPECT_EQ(matched.getGreen(), juce::roundToInt(50 * gain));
    EXPECT_EQ(matched.getBlue(), 0);
    EXPECT_FALSE(visual->copyLatest(image, serial, nullptr));

    processor->controlBridge()->set(ids::brightnessSync, 0);
    EXPECT_TRUE(visual->copyLatest(image, serial, nullptr));
    EXPECT_EQ(test::pixel(image), juce::Colour(100, 50, 0));
}

TEST_F(VisualStateFrames, WhileFrozenOnlyFrozenFramesAreShown) {
    ASSERT_GE(writeFrame(*visual, {.r = 1}), 0);
    ASSERT_TRUE(visual->copyLatest(image, serial, nullptr));

    setFromHost(*processor, ids::freeze, 1);
    // Rendered without the frozen flag: published by a lagging render, refused by the view.
    const auto generation = visual->generation.load();
    visual->freeze.store(false);
    ASSERT_GE(writeFrame(*visual, {.r = 2}, generation, false), 0);
    visual->freeze.store(true);
    EXPECT_FALSE(visual->copyLatest(image, serial, nullptr));
    EXPECT_EQ(test::pixel(image).getRed(), 1);

    ASSERT_GE(writeFrame(*visual, {.r = 3}, generation, true), 0);
    EXPECT_TRUE(visual->copyLatest(image, serial, nullptr));
    EXPECT_EQ(test::pixel(image).getRed(), 3);
}

TEST_F(VisualStateFrames, TheWriterRunsOutOfSlotsOnlyWhenAllThreeAreTaken) {
    auto& slots = visual->slots;
    const int first = slots.acquireForWriting();
    ASSERT_EQ(first, 0);
    ASSERT_TRUE(visual->publishFrame(first, visual->generation.load(), false));
    const int reading = slots.acquireLatestForReading(); // the view holds slot 0
    ASSERT_EQ(reading, 0);

    const int second = slots.acquireForWriting();
    ASSERT_EQ(second, 1);
    ASSERT_TRUE(visual->publishFrame(second, visual->generation.load(), false)); // slot 1 ready
    const int third = slots.acquireForWriting();
    ASSERT_EQ(third, 2);
    EXPECT_EQ(slots.acquireForWriting(), -1); // writing 2, ready 1, reading 0

    ASSERT_TRUE(visual->publishFrame(third, visual->generation.load(), false)); // drops unread slot 1
    EXPECT_EQ(slots.acquireForWriting(), 1);
    slots.release(1);
    slots.release(reading);
    EXPECT_EQ(slots.acquireLatestForReading(), 2);
    slots.release(2);
    EXPECT_EQ(slots.acquireLatestForReading(), -1);
}

TEST_F(VisualStateFrames, StatusHoldsTheLastCurrentErrorUntilAFrameIsPublished) {
    EXPECT_EQ(visual->status.load(), 0);
    const auto current = visual->generation.load();
    visual->discardFrame(visual->slots.acquireForWriting(), -2, current);
    EXPECT_EQ(visual->status.load(), -2);

    setFromHost(*processor, ids::zoom, 1);
    visual->discardFrame(visual->slots.acquireForWriting(), -3, current); // stale: ignored
    EXPECT_EQ(visual->status.load(), -2);
    for (int slot = 0; slot < FrameSlots::kSlotCount; ++slot)
        EXPECT_EQ(visual->slots.frames[static_cast<std::size_t>(slot)].state.load(), Frame::kFree);

    ASSERT_GE(writeFrame(*visual, {}), 0);
    EXPECT_EQ(visual->status.load(), 0);
}

TEST_F(VisualStateFrames, FramesStayVisibleAfterTheProcessorIsGone) {
    ASSERT_GE(writeFrame(*visual, {.r = 77}), 0);
    processor.reset();
    EXPECT_FALSE(visual->processorAlive.load());
    EXPECT_TRUE(visual->copyLatest(image, serial, nullptr));
    EXPECT_EQ(test::pixel(image).getRed(), 77);
}

} // namespace
} // namespace kelvane
