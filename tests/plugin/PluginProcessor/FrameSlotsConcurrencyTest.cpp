// The frame hand-off with a real producer and consumer thread, and the
// control bridge while the processor is destroyed on another thread. Run
// under ThreadSanitizer as well.
#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "PluginProcessor/ParameterIds.h"
#include "SharedUi/BrightnessMatch.h"
#include "SharedUi/BrightnessTables.h"
#include "SharedUi/FrameImage.h"
#include "support/ProcessorFixture.h"

namespace kelvane {
namespace {

constexpr int kWidth = 96, kHeight = 24;

// Frame k has every pixel (k mod 251, k / 251 mod 251, 17, 255) and its
// LockView carries k, so a torn or mixed-up frame shows.
void fill(Frame& f, std::int64_t k, std::uint64_t generation) {
    f.rgba.resize(static_cast<std::size_t>(kWidth * kHeight * 4));
    for (std::size_t i = 0; i < f.rgba.size(); i += 4) {
        f.rgba[i] = static_cast<std::uint8_t>(k % 251);
        f.rgba[i + 1] = static_cast<std::uint8_t>((k / 251) % 251);
        f.rgba[i + 2] = 17;
        f.rgba[i + 3] = 255;
    }
    rgbaToImage(f.rgba, kWidth, kHeight, f.image);
    f.mode = static_cast<int>(k % 13);
    matchWaveformBrightness(f.image, f.mode, f.matchedImage);
    f.lock = LockView{};
    f.lock.active = true;
    f.lock.position = k;
    f.lock.playheadColumn = static_cast<std::int64_t>(generation);
}

juce::Colour expectedColour(std::int64_t k, bool matched) {
    const int r = static_cast<int>(k % 251), g = static_cast<int>((k / 251) % 251), b = 17;
    if (!matched) return juce::Colour(static_cast<juce::uint8>(r), static_cast<juce::uint8>(g), static_cast<juce::uint8>(b));
    const float gain = brightnessScale(static_cast<int>(k % 13), std::max({r, g, b}));
    return juce::Colour(scaleChannel(r, gain), scaleChannel(g, gain), scaleChannel(b, gain));
}

bool consistent(const juce::Image& image, std::int64_t k, bool matched = false) {
    if (image.getWidth() != kWidth || image.getHeight() != kHeight) return false;
    const juce::Image::BitmapData bits(image, juce::Image::BitmapData::readOnly);
    const juce::Colour expected = expectedColour(k, matched);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (bits.getPixelColour(x, y) != expected) return false;
    return true;
}

// Render thread: publishes frames 1, 2, ... as fast as slots allow, at least
// `count` of them and until the consumer has taken `taken_enough` frames, so
// the hand-off is exercised however the two threads get scheduled. Returns
// the number of the last frame.
constexpr int kTakenEnough = 20;
std::int64_t produce(VisualState& visual, std::int64_t count, const std::atomic<int>& taken,
                     std::atomic<bool>& producing) {
    std::int64_t k = 1;
    for (; k <= count || taken.load() < kTakenEnough;) {
        const auto generation = visual.generation.load();
        const int slot = visual.slots.acquireForWriting();
        if (slot < 0) {
            std::this_thread::yield();
            continue;
        }
        fill(visual.slots[slot], k, generation);
        if (visual.publishFrame(slot, generation, false)) ++k;
    }
    producing.store(false);
    return k - 1;
}

TEST(FrameSlotsConcurrency, ProducerAndConsumerNeverSeeATornOrStaleFrame) {
    VisualState visual;
    constexpr std::int64_t kFrames = 1500;
    std::atomic<bool> producing{true};
    std::atomic<int> taken{0};
    std::int64_t lastProduced = 0;

    std::thread producer([&] { lastProduced = produce(visual, kFrames, taken, producing); });

    // Another thread changes settings now and then, as parameterChanged does.
    std::thread settings([&] {
        for (int change = 0; change < 100 && producing.load(); ++change) {
            visual.generation.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    // Message thread: takes frames as a view does.
    juce::Image image;
    LockView lock;
    std::uint64_t serial = 0, lastSerial = 0;
    std::int64_t lastPosition = 0;
    int received = 0;
    auto take = [&] {
        if (!visual.copyLatest(image, serial, &lock)) return;
        ++received;
        taken.store(received);
        EXPECT_TRUE(consistent(image, lock.position)) << "frame " << lock.position;
        EXPECT_GT(serial, lastSerial);
        EXPECT_GT(lock.position, lastPosition);
        lastSerial = serial;
        lastPosition = lock.position;
    };
    while (producing.load()) take();
    producer.join();
    settings.join();
    // One more frame once the settings are still: it must arrive.
    take();
    const int slot = visual.slots.acquireForWriting();
    ASSERT_GE(slot, 0);
    fill(visual.slots[slot], ++lastProduced, visual.generation.load());
    ASSERT_TRUE(visual.publishFrame(slot, visual.generation.load(), false));
    take();

    EXPECT_GE(received, kTakenEnough);
    EXPECT_EQ(lastPosition, lastProduced);
    EXPECT_EQ(lastSerial, visual.publishedFrames.load());
    for (const auto& frame : visual.slots.frames) EXPECT_EQ(frame.state.load(), Frame::kFree);
}

TEST(FrameSlotsConcurrency, ImagesAViewHoldsAreNeverWrittenAgain) {
    VisualState visual;
    std::atomic<bool> producing{true};
    std::atomic<int> taken{0};
    std::thread producer([&] { produce(visual, 1500, taken, producing); });

    struct Held {
        juce::Image image;
        std::int64_t frame;
        bool matched;
    };
    std::vector<Held> held; // the last few images the view took
    juce::Image image;
    LockView lock;
    std::uint64_t serial = 0;
    int turn = 0;
    while (producing.load()) {
        // The view switches matching as the user does; cached frames are
        // then matched on this thread.
        const bool matched = (++turn / 7) % 2 == 1;
        visual.brightnessSync.store(matched);
        if (!visual.copyLatest(image, serial, &lock)) continue;
        held.push_back({image, lock.position, matched});
        taken.fetch_add(1);
        if (held.size() > 4) held.erase(held.begin());
        for (const auto& h : held) EXPECT_TRUE(consistent(h.image, h.frame, h.matched)) << "frame " << h.frame;
    }
    producer.join();
    EXPECT_FALSE(held.empty());
}

class BridgeConcurrency : public test::ProcessorFixture {};

TEST_F(BridgeConcurrency, DestroyingTheProcessorElsewhereWaitsForACallUnderWay) {
    for (int round = 0; round < 20; ++round) {
        auto processor = makeProcessor();
        auto bridge = processor->controlBridge();
        std::atomic<bool> started{false};
        std::thread host([&] {
            started.store(true);
            processor.reset(); // a host may destroy plug-ins off the message thread
        });
        while (!started.load()) std::this_thread::yield();
        // The message thread keeps using the bridge meanwhile.
        for (int i = 0; i < 200; ++i) bridge->set(ids::zoom, static_cast<float>(i % 5));
        host.join();
        bridge->set(ids::zoom, 1);
    }
}

} // namespace
} // namespace kelvane
