// Instances stacking each other in one process, each on its own render
// thread, as a host loads them on several tracks: the stacking instance's
// frames carry a band per other instance at its rate, each band what that
// instance's audio looks like on its own.
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "MultiTrack/LaneStack.h"
#include "MultiTrack/TrackSource.h"
#include "PluginProcessor/ParameterIds.h"
#include "support/DirectRender.h"
#include "support/HostPlayback.h"
#include "support/ProcessorFixture.h"
#include "support/ScriptedPlayHead.h"
#include "support/WaitFor.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 300;
constexpr int kBlock = 512;
constexpr int kBand = 63; // three lanes in a view of 189 rows

// One instance on a track of the host: the processor, the host's play head
// for it and the track's name.
struct Track {
    Track(double rate, const char* name = nullptr) : processor(std::make_unique<KelvaneProcessor>()) {
        processor->setPlayHead(&head);
        if (name != nullptr) processor->updateTrackProperties({juce::String(name), {}});
        processor->prepareToPlay(rate, kBlock);
    }

    // Hands `audio` over in host-sized blocks, as the audio thread does;
    // with `hostStart`, the host plays it from that position.
    void play(const std::vector<float>& audio, std::optional<std::int64_t> hostStart = std::nullopt) {
        test::playInBlocks(*processor, audio, kBlock, head, hostStart);
    }

    TrackSource& source() const { return *processor->trackSource(); }
    VisualState& visual() const { return *processor->visualState(); }

    test::ScriptedPlayHead head; // outlives the processor
    std::unique_ptr<KelvaneProcessor> processor;
};

class LaneStacking : public test::ProcessorFixture {
protected:
    void TearDown() override {
        if (viewer != nullptr) viewer->request(this, 0, 0);
    }

    // A view of `track` asks for frames of kWidth x `height`.
    void showView(Track& track, int height) {
        viewer = track.processor->visualState(); // may outlive the processor, as a view's does
        viewer->request(this, kWidth, height);
    }

    // Turns stacking on in `track` and waits until each of `stacked` has its
    // lane listening and asked its audio thread for a new bus anchor. A
    // first block then starts the stream's markers; the block after it
    // carries the anchor every lane restarts at. `next`: the host position
    // the next block will be played at, if any.
    static void stackAndAnchor(Track& track, std::initializer_list<Track*> stacked,
                               std::optional<std::int64_t> next = std::nullopt) {
        setFromHost(*track.processor, ids::stemMode, 1.0f);
        for (Track* t : stacked) {
            ASSERT_TRUE(test::waitFor(
                [t] { return t->source().subscriberCount() == 1 && t->processor->audioCapture().refreshRequested.load(); },
                20s));
            t->play(kvtest::sine(48000, kBlock, 220.0, 0.3), next ? std::optional(*next - kBlock) : std::nullopt);
        }
    }

    // Takes frames as the view does until one passes `test`; the last in `image` and `lock`.
    template <typename Test>
    bool waitForFrame(Track& track, juce::Image& image, LockView& lock, Test&& test) {
        return test::waitFor(
            [&] {
                std::uint64_t serial = 0;
                track.visual().copyLatest(image, serial, &lock);
                return !image.isNull() && test();
            },
            20s);
    }

    std::shared_ptr<VisualState> viewer;
};

TEST_F(LaneStacking, BandsShowTheOtherInstancesAtTheOwnRateUnderTheOwnLaneUntilStackingIsOff) {
    Track drums(48000.0, "Drums"), bass(48000.0, "Bass"), pad(48000.0), other(44100.0, "Other rate");
    const auto drumsAudio = kvtest::music_like(48000, 96000);
    const auto bassAudio = kvtest::sine(48000, 72000, 110.0, 0.6);
    const auto padAudio = kvtest::music_like(48000, 84000, 31337);
    drums.play(drumsAudio);
    showView(drums, 3 * kBand);
    stackAndAnchor(drums, {&bass, &pad});
    bass.play(bassAudio);
    pad.play(padAudio);
    other.play(kvtest::music_like(44100, 44100));

    const juce::Image expected[] = {test::directRender(48000, drumsAudio, 0, kWidth, kBand),
                                    test::directRender(48000, bassAudio, 0, kWidth, kBand),
                                    test::directRender(48000, padAudio, 0, kWidth, kBand)};
    juce::Image image;
    LockView lock;
    const bool shown = waitForFrame(drums, image, lock, [&] {
        return lock.laneCount == 3 && image.getHeight() == 3 * kBand && test::sameBand(image, expected[0], 0) &&
               test::sameBand(image, expected[1], kBand) && test::sameBand(image, expected[2], 2 * kBand);
    });
    ASSERT_TRUE(shown) << "lanes " << lock.laneCount << ", height " << image.getHeight();
    EXPECT_EQ(lock.laneNames[0], "Drums");
    EXPECT_EQ(lock.laneNames[1], "Bass");
    EXPECT_EQ(lock.laneNames[2], "Track " + std::to_string(pad.source().id + 1));
    EXPECT_EQ(lock.laneNames[3], "");
    EXPECT_EQ(drums.visual().activeLanes.load(), 3);
    EXPECT_EQ(other.source().subscriberCount(), 0);

    // The host renames a track while no audio flows: the labels follow.
    pad.processor->updateTrackProperties({"Pad", {}});
    EXPECT_TRUE(waitForFrame(drums, image, lock, [&] { return lock.laneNames[2] == "Pad"; }));
    EXPECT_TRUE(test::sameBand(image, expected[2], 2 * kBand));

    // Another mode: every band shows it, the lanes analysed again from what they heard.
    drums.processor->selectWaveformMode(7);
    const bool restyled = waitForFrame(drums, image, lock, [&] {
        return test::sameBand(image, test::directRender(48000, drumsAudio, 7, kWidth, kBand), 0) &&
               test::sameBand(image, test::directRender(48000, bassAudio, 7, kWidth, kBand), kBand) &&
               test::sameBand(image, test::directRender(48000, padAudio, 7, kWidth, kBand), 2 * kBand);
    });
    EXPECT_TRUE(restyled);

    // Off again: one lane of the whole height, and nobody listens any more.
    setFromHost(*drums.processor, ids::stemMode, 0.0f);
    const bool single = waitForFrame(drums, image, lock, [&] {
        return lock.laneCount == 0 &&
               test::samePixels(image, test::directRender(48000, drumsAudio, 7, kWidth, 3 * kBand));
    });
    EXPECT_TRUE(single);
    EXPECT_EQ(drums.visual().activeLanes.load(), 0);
    EXPECT_TRUE(test::waitFor([&] { return bass.source().subscriberCount() + pad.source().subscriberCount() == 0; }, 20s));
}

TEST_F(LaneStacking, BandsPlayedInRealTimeEndInDirectRendersOfEachInstancesAudio) {
    // Played as hosts play, each frame moves every band's last picture
    // along by its own columns and converts only the newest ones; after
    // many such frames each band still holds a direct render of its audio.
    for (const int mode : {0, 3}) {
        SCOPED_TRACE(mode);
        Track drums(48000.0, "Drums"), bass(48000.0, "Bass"), pad(48000.0, "Pad");
        drums.processor->selectWaveformMode(mode);
        showView(drums, 3 * kBand);
        stackAndAnchor(drums, {&bass, &pad});
        Track* tracks[] = {&drums, &bass, &pad};
        std::vector<float> audio[3];
        auto due = Clock::now();
        for (std::size_t offset = 0; offset < 36000; offset += kBlock * 4) {
            for (std::size_t t = 0; t < 3; ++t) {
                // Every track its own music; the bass plays a block less each time.
                const std::size_t frames = t == 1 ? kBlock * 3 : kBlock * 4;
                const auto part = kvtest::music_like(48000, frames, t * 1000003 + offset);
                tracks[t]->play(part);
                audio[t].insert(audio[t].end(), part.begin(), part.end());
            }
            due += std::chrono::microseconds(kBlock * 4 * 1'000'000LL / 48000);
            std::this_thread::sleep_until(due);
        }
        const juce::Image expected[] = {test::directRender(48000, audio[0], mode, kWidth, kBand),
                                        test::directRender(48000, audio[1], mode, kWidth, kBand),
                                        test::directRender(48000, audio[2], mode, kWidth, kBand)};
        juce::Image image;
        LockView lock;
        const bool shown = waitForFrame(drums, image, lock, [&] {
            return lock.laneCount == 3 && test::sameBand(image, expected[0], 0) &&
                   test::sameBand(image, expected[1], kBand) && test::sameBand(image, expected[2], 2 * kBand);
        });
        EXPECT_TRUE(shown) << "lanes " << lock.laneCount;
        viewer->request(this, 0, 0);
    }
}

TEST_F(LaneStacking, SevenOtherInstancesAreStackedInTheOrderTheyJoinedAndAnEighthIsNot) {
    Track own(48000.0);
    std::vector<std::unique_ptr<Track>> others;
    for (int i = 0; i < 8; ++i) others.push_back(std::make_unique<Track>(48000.0));
    showView(own, 180);
    setFromHost(*own.processor, ids::stemMode, 1.0f);

    juce::Image image;
    LockView lock;
    ASSERT_TRUE(waitForFrame(own, image, lock, [&] { return lock.laneCount == 8; }));
    // 180 rows for eight lanes: bands of 63 rows.
    EXPECT_EQ(image.getHeight(), 8 * 63);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(lock.laneNames[static_cast<std::size_t>(i) + 1], others[static_cast<std::size_t>(i)]->source().name().toStdString());
    EXPECT_EQ(others[7]->source().subscriberCount(), 0);

    // A place frees up: the eighth gets it.
    others[2].reset();
    ASSERT_TRUE(waitForFrame(own, image, lock, [&] {
        return lock.laneCount == 8 && lock.laneNames[7] == others[7]->source().name().toStdString();
    }));
    EXPECT_EQ(lock.laneNames[3], others[3]->source().name().toStdString());
}

// With the editor closed for a while the lanes let their engines go; opened
// again, they show everything the other instances played meanwhile.
TEST_F(LaneStacking, LanesNobodyViewsComeBackWithEverythingPlayedMeanwhile) {
    Track own(48000.0, "Own"), other(48000.0, "Other");
    const auto ownAudio = kvtest::music_like(48000, 48000);
    own.play(ownAudio);
    showView(own, 2 * kBand);
    stackAndAnchor(own, {&other});
    const auto before = kvtest::music_like(48000, 96000, 4242);
    other.play(std::vector<float>(before.begin(), before.begin() + 96000));
    juce::Image image;
    LockView lock;
    ASSERT_TRUE(waitForFrame(own, image, lock, [&] {
        return test::sameBand(image, test::directRender(48000, {before.begin(), before.begin() + 96000}, 0, kWidth, kBand), kBand);
    }));

    // The editor closes; the other track plays on.
    own.visual().request(this, 0, 0);
    other.play(std::vector<float>(before.begin() + 96000, before.end()));
    std::this_thread::sleep_for(LaneStack::kParkAfter + 500ms);

    showView(own, 2 * kBand);
    const juce::Image all = test::directRender(48000, before, 0, kWidth, kBand);
    EXPECT_TRUE(waitForFrame(own, image, lock, [&] { return lock.laneCount == 2 && test::sameBand(image, all, kBand); }));
    EXPECT_TRUE(test::sameBand(image, test::directRender(48000, ownAudio, 0, kWidth, kBand), 0));
}

// The host's audio thread for one track: music into it in real time until
// destroyed.
class RealtimeAudio {
public:
    explicit RealtimeAudio(Track& track)
        : thread([this, &track] {
              std::size_t offset = 0;
              auto due = Clock::now();
              while (!stop.load()) {
                  track.play(kvtest::music_like(48000, kBlock * 4, offset));
                  offset += kBlock * 4;
                  due += std::chrono::microseconds(kBlock * 4 * 1'000'000LL / 48000);
                  std::this_thread::sleep_until(due);
              }
          }) {}
    ~RealtimeAudio() {
        stop.exchange(true);
        thread.join();
    }

private:
    std::atomic<bool> stop{false};
    std::thread thread;
};

TEST_F(LaneStacking, DestroyingAStackedInstanceWhileItIsDrawnRemovesItsLane) {
    Track own(48000.0, "Own"), kept(48000.0, "Kept");
    showView(own, 189);
    setFromHost(*own.processor, ids::stemMode, 1.0f);
    RealtimeAudio ownAudio(own), keptAudio(kept);

    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        auto going = std::make_unique<Track>(48000.0, "Going");
        auto goingAudio = std::make_unique<RealtimeAudio>(*going);
        juce::Image image;
        LockView lock;
        ASSERT_TRUE(waitForFrame(own, image, lock, [&] { return lock.laneCount == 3 && lock.laneNames[2] == "Going"; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(40 * round));

        // The host stops the track's audio, then deletes the plug-in.
        goingAudio.reset();
        going.reset();
        ASSERT_TRUE(waitForFrame(own, image, lock, [&] { return lock.laneCount == 2 && lock.laneNames[1] == "Kept"; }));
        EXPECT_EQ(own.visual().status.load(), 0);
    }
}

// Some pixel of band `band` in image columns [from, to) is lit.
bool lit(const juce::Image& image, int band, int from, int to) {
    for (int x = from; x < to; ++x)
        for (int y = band * kBand; y < (band + 1) * kBand; ++y)
            if (image.getPixelAt(x, y).getBrightness() > 0.1f) return true;
    return false;
}

TEST_F(LaneStacking, LanesFollowTheOwnLaneOntoTheHostTimelineAndRenderLiveWithoutIt) {
    Track own(48000.0, "Own"), synced(48000.0, "Synced");
    showView(own, 2 * kBand);
    constexpr std::int64_t kHostStart = 96000;
    const auto ownAudio = kvtest::music_like(48000, 96000);
    const auto syncedAudio = kvtest::music_like(48000, 96000, 555);
    own.play(ownAudio, kHostStart);
    stackAndAnchor(own, {&synced}, kHostStart);
    synced.play(syncedAudio, kHostStart);

    // The own lane is live: the anchored lane too, its newest audio at the right edge.
    juce::Image image;
    LockView lock;
    const juce::Image live = test::directRender(48000, syncedAudio, 0, kWidth, kBand);
    ASSERT_TRUE(waitForFrame(own, image, lock, [&] { return lock.laneCount == 2 && test::sameBand(image, live, kBand); }));
    EXPECT_FALSE(lock.active);

    // Transport sync on in the own lane: its frames sit on the host's
    // timeline and the lane is composed around the same play position,
    // where the newest audio of both ends.
    setFromHost(*own.processor, ids::transportSync, 1.0f);
    own.play(kvtest::music_like(48000, 96000), kHostStart + 96000 + 48000);
    synced.play(kvtest::music_like(48000, 96000, 555 + 96000), kHostStart + 96000 + 48000);
    ASSERT_TRUE(waitForFrame(own, image, lock, [&] {
        if (!lock.active || lock.laneCount != 2) return false;
        return !lit(image, 1, lock.playheadX + 3, kWidth) && lit(image, 1, lock.playheadX - 40, lock.playheadX - 5);
    }));
    EXPECT_EQ(lock.playheadX, kWidth / 2);
}

} // namespace
} // namespace kelvane
