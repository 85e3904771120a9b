// The processor's render thread on a real thread: audio handed in block by
// block as a host does, frames taken as the view takes them, and their pixels
// compared with a direct render of the same audio.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <cmath>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../../support/signals.h"
#include "PluginProcessor/ParameterIds.h"
#include "PluginProcessor/RecordGrid.h"
#include "SharedUi/FrameImage.h"
#include "support/HostPlayback.h"
#include "support/DirectRender.h"
#include "support/ProcessorFixture.h"
#include "support/ScriptedPlayHead.h"
#include "support/WaitFor.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 300, kHeight = 120;
constexpr int kBlock = 512;

template <typename Done>
bool waitUntil(Done&& done, std::chrono::milliseconds timeout = 20s) {
    return test::waitFor(done, timeout);
}

juce::Image directRender(std::uint32_t rate, const std::vector<float>& audio, int mode, int width = kWidth) {
    return test::directRender(rate, audio, mode, width, kHeight);
}

using test::samePixels;

bool anyLit(const juce::Image& image) {
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y).getBrightness() > 0.1f) return true;
    return false;
}

class RenderThread : public test::ProcessorFixture {
protected:
    void TearDown() override {
        if (processor) processor->visualState()->request(this, 0, 0);
    }

    void start(double rate) {
        if (!processor) processor = makeProcessor();
        processor->prepareToPlay(rate, kBlock);
    }

    VisualState& visual() { return *processor->visualState(); }
    void showView() { visual().request(this, kWidth, kHeight); }
    void hideView() { visual().request(this, 0, 0); }

    // Hands `audio` over in host-sized blocks, as the audio thread does;
    // with `hostStart`, the host plays it from that position.
    void play(const std::vector<float>& audio, std::optional<std::int64_t> hostStart = std::nullopt) {
        test::playInBlocks(*processor, audio, kBlock, head, hostStart, 48000.0);
    }

    // Waits until the render thread took everything captured and published
    // two more frames, the second rendered after the last of it.
    bool settle(std::chrono::milliseconds timeout = 20s) {
        auto& ring = processor->audioCapture().ring;
        if (!waitUntil([&] { return ring.readableFrames() == 0; }, timeout)) return false;
        const auto published = visual().publishedFrames.load();
        return waitUntil([&] { return visual().publishedFrames.load() >= published + 2; }, timeout);
    }

    // The frame the view would show now, as the view takes it.
    juce::Image shown(std::uint64_t* serialOut = nullptr) {
        juce::Image image;
        std::uint64_t serial = 0;
        visual().copyLatest(image, serial, nullptr);
        if (serialOut != nullptr) *serialOut = serial;
        return image;
    }

    test::ScriptedPlayHead head; // outlives the processor
    std::unique_ptr<KelvaneProcessor> processor;
};

TEST_F(RenderThread, PublishedFramesShowExactlyWhatTheEngineRendersFromTheSameAudio) {
    start(48000.0);
    showView();
    const auto audio = kvtest::music_like(48000, 96000);
    play(audio);
    ASSERT_TRUE(settle());
    const juce::Image frame = shown();
    EXPECT_TRUE(anyLit(frame));
    EXPECT_TRUE(samePixels(frame, directRender(48000, audio, 0)));
    EXPECT_EQ(visual().status.load(), 0);
    EXPECT_EQ(visual().activeLanes.load(), 0);

    // Other modes: the old mode's picture until the new mode's engine has
    // analysed the history, then the new mode's picture of the same audio,
    // with whatever came meanwhile.
    struct Change {
        int mode;
        std::size_t moreFrames; // played right after the change
    };
    const Change changes[] = {{7, 0}, {3, 48000}, {12, 0}, {0, 24000}, {10, 0}};
    std::vector<float> all = audio;
    int shownMode = 0;
    for (const Change& c : changes) {
        SCOPED_TRACE(c.mode);
        const juce::Image before = directRender(48000, all, shownMode);
        processor->selectWaveformMode(c.mode);
        if (c.moreFrames > 0) {
            const auto more = kvtest::music_like(48000, c.moreFrames, all.size() / 2);
            play(more);
            all.insert(all.end(), more.begin(), more.end());
        }
        const juce::Image after = directRender(48000, all, c.mode);
        bool onlyOldOrNew = true;
        EXPECT_TRUE(waitUntil([&] {
            const juce::Image now = shown();
            if (samePixels(now, after)) return true;
            onlyOldOrNew = onlyOldOrNew && (c.moreFrames > 0 || samePixels(now, before));
            return false;
        }));
        EXPECT_TRUE(onlyOldOrNew);
        EXPECT_EQ(visual().status.load(), 0);
        shownMode = c.mode;
    }
}

TEST_F(RenderThread, PlayedInRealTimeEveryModesFramesEndInADirectRenderOfAllTheAudio) {
    // Live at speed 100 each frame moves the last picture along and draws
    // only its newest columns (in the modes whose older columns settle);
    // frames moved along many times still hold what a direct render does.
    for (const int mode : {0, 3, 7, 12}) {
        SCOPED_TRACE(mode);
        if (processor) hideView();
        processor = makeProcessor();
        processor->selectWaveformMode(mode);
        start(48000.0);
        showView();
        std::vector<float> all;
        auto due = Clock::now();
        for (std::size_t offset = 0; offset < 24000; offset += kBlock * 4) { // half a second, as a host plays it
            const auto part = kvtest::music_like(48000, kBlock * 4, offset);
            play(part);
            all.insert(all.end(), part.begin(), part.end());
            due += std::chrono::microseconds(kBlock * 4 * 1'000'000LL / 48000);
            std::this_thread::sleep_until(due);
        }
        ASSERT_TRUE(settle());
        EXPECT_TRUE(samePixels(shown(), directRender(48000, all, mode)));
    }
}

TEST_F(RenderThread, NoFramesWhileNoViewIsShowingButTheAudioIsStillAnalysed) {
    start(48000.0);
    const auto audio = kvtest::music_like(48000, 48000);
    play(audio);
    ASSERT_TRUE(waitUntil([&] { return processor->audioCapture().ring.readableFrames() == 0; }));
    std::this_thread::sleep_for(150ms); // several render opportunities
    EXPECT_EQ(visual().publishedFrames.load(), 0u);

    showView();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(samePixels(shown(), directRender(48000, audio, 0)));
}

TEST_F(RenderThread, FreezeKeepsTheShownFrameWhileAudioFlowsAndResumesLiveAfterwards) {
    start(48000.0);
    showView();
    const auto before = kvtest::music_like(48000, 48000);
    play(before);
    ASSERT_TRUE(settle());
    std::uint64_t frozenSerial = 0;
    const juce::Image frozenFrame = shown(&frozenSerial);
    ASSERT_TRUE(samePixels(frozenFrame, directRender(48000, before, 0)));

    setFromHost(*processor, ids::freeze, 1.0f);
    const auto during = kvtest::music_like(48000, 72000, 48000);
    play(during);
    ASSERT_TRUE(waitUntil([&] { return processor->audioCapture().ring.readableFrames() == 0; }));
    std::this_thread::sleep_for(150ms);
    std::uint64_t serial = 0;
    EXPECT_TRUE(samePixels(shown(&serial), frozenFrame));
    EXPECT_EQ(serial, frozenSerial);

    // Unfrozen, the view shows everything, including what arrived meanwhile.
    setFromHost(*processor, ids::freeze, 0.0f);
    ASSERT_TRUE(settle());
    std::vector<float> all = before;
    all.insert(all.end(), during.begin(), during.end());
    EXPECT_TRUE(samePixels(shown(&serial), directRender(48000, all, 0)));
    EXPECT_GT(serial, frozenSerial);
}

TEST_F(RenderThread, FreezingFreezesTheFrameTheViewShowsEvenWhenNewerOnesWereRendered) {
    start(48000.0);
    showView();
    const auto shownAudio = kvtest::music_like(48000, 48000);
    play(shownAudio);
    ASSERT_TRUE(settle());
    std::uint64_t shownSerial = 0;
    shown(&shownSerial); // the view takes this frame, then looks away

    play(kvtest::music_like(48000, 48000, 48000));
    ASSERT_TRUE(settle()); // newer frames rendered, none taken
    ASSERT_GT(visual().publishedFrames.load(), shownSerial);

    // Frozen, then the view gets narrower: the frozen picture is rendered
    // again at the new width, from the audio the shown frame held.
    setFromHost(*processor, ids::freeze, 1.0f);
    const auto published = visual().publishedFrames.load();
    visual().request(this, 200, kHeight);
    ASSERT_TRUE(waitUntil([&] { return visual().publishedFrames.load() > published; }));
    std::uint64_t serial = 0;
    const juce::Image frozenFrame = shown(&serial);
    EXPECT_GT(serial, shownSerial);
    EXPECT_TRUE(samePixels(frozenFrame, directRender(48000, shownAudio, 0, 200)));
}

TEST_F(RenderThread, LostCaptureRestartsTheEngineSoOnlyTheNewAudioIsShown) {
    start(48000.0);
    showView();
    play(kvtest::music_like(48000, 48000));
    ASSERT_TRUE(settle());
    const auto generation = visual().generation.load();

    // As the audio thread reports frames the ring refused.
    visual().droppedFrames.fetch_add(100);
    ASSERT_TRUE(waitUntil([&] { return visual().generation.load() > generation; }));
    const auto after = kvtest::sine(48000, 24000, 440.0, 0.5);
    play(after);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(samePixels(shown(), directRender(48000, after, 0)));
}

TEST_F(RenderThread, ASampleRateChangeRestartsWithANewEngineAndAnEmptyHistory) {
    start(44100.0);
    showView();
    play(kvtest::music_like(44100, 44100));
    ASSERT_TRUE(settle());

    start(96000.0);
    const auto after = kvtest::music_like(96000, 48000, 777);
    play(after);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(samePixels(shown(), directRender(96000, after, 0)));

    // A mode the rate lacks: the engine's error becomes the status, no frames.
    KvProcessor* engine = kv_create(96000);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kWidth) * kHeight * 4);
    const KvRenderRequest request = kvtest::request(7, kWidth, kHeight);
    KvRenderInfo info{};
    const int error = kv_render(engine, &request, pixels.data(), pixels.size(), &info);
    kv_destroy(engine);
    ASSERT_NE(error, 0);
    processor->selectWaveformMode(7);
    ASSERT_TRUE(waitUntil([&] { return visual().status.load() == error; }));
    const auto before = visual().publishedFrames.load();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(visual().publishedFrames.load(), before);
    processor->selectWaveformMode(0);

    // A rate the engine refuses: no engine, status 1, no frames.
    start(4000.0);
    const auto published = visual().publishedFrames.load();
    ASSERT_TRUE(waitUntil([&] { return visual().status.load() == 1; }));
    play(kvtest::music_like(4000, 4000));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(visual().publishedFrames.load(), published);
    EXPECT_FALSE(processor->isAnalysing());
}

TEST_F(RenderThread, DestroyingTheProcessorWhileItRendersIsClean) {
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        processor = makeProcessor();
        start(round % 2 == 0 ? 44100.0 : 48000.0);
        showView();
        std::atomic<bool> stop{false};
        std::thread audio([&] { // in real time, as a host plays
            std::size_t offset = 0;
            auto due = Clock::now();
            while (!stop.load()) {
                play(kvtest::music_like(44100, kBlock * 4, offset));
                offset += kBlock * 4;
                due += std::chrono::microseconds(kBlock * 4 * 1'000'000LL / 44100);
                std::this_thread::sleep_until(due);
            }
        });
        ASSERT_TRUE(waitUntil([&] { return visual().publishedFrames.load() > 0; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(7 * round));
        stop.exchange(true);
        audio.join(); // the host stops the audio before it deletes the plug-in
        auto state = processor->visualState();
        processor.reset();
        EXPECT_FALSE(state->processorAlive.load());
        EXPECT_EQ(state->activeLanes.load(), 0);
        state->request(this, 0, 0);
    }
}

TEST_F(RenderThread, WithTransportSyncFramesSitOnTheHostTimelineWithTheBeatGrid) {
    processor = makeProcessor();
    processor->setPlayHead(&head);
    setFromHost(*processor, ids::transportSync, 1.0f);
    start(48000.0);
    showView();
    constexpr std::int64_t kHostStart = 96000; // two seconds into the song
    play(kvtest::music_like(48000, 96000), kHostStart);
    ASSERT_TRUE(settle());

    juce::Image image;
    std::uint64_t serial = 0;
    LockView lock;
    visual().copyLatest(image, serial, &lock);
    ASSERT_TRUE(lock.active);
    EXPECT_EQ(lock.width, kWidth);
    EXPECT_EQ(lock.playheadX, kWidth / 2);
    const double spc = lock.samplesPerColumn;
    EXPECT_DOUBLE_EQ(spc, std::floor(48000 * 117.0 / 1000.0) / 28.0);
    EXPECT_EQ(lock.position, std::llround(static_cast<double>(lock.playheadColumn) * spc));
    // The newest analysed audio sits at the play position, within the last record.
    EXPECT_LE(lock.position, kHostStart + 96000);
    EXPECT_GE(lock.position, kHostStart + 96000 - 2 * 5616);
    // 4/4 at 120 bpm from the song's start: a beat every 24000 samples.
    EXPECT_TRUE(lock.grid);
    EXPECT_EQ(lock.beatsPerBar, 4);
    EXPECT_DOUBLE_EQ(lock.pixelsPerBeat, 24000.0 / spc);
    EXPECT_NEAR(lock.beatAtPlayhead, spc * static_cast<double>(lock.playheadColumn) / 24000.0, 1e-9);
    // The picture ends at the play position: nothing to the right of it yet.
    for (int x = kWidth / 2 + 1; x < kWidth; ++x) ASSERT_EQ(image.getPixelAt(x, kHeight / 2), juce::Colours::black) << x;
    EXPECT_TRUE(anyLit(image));
}

TEST_F(RenderThread, TransportLockedInAnotherModeTheFrameIsThatOfAnInstanceThatAnalysedItFromTheStart) {
    // What a view on the host's timeline shows of some audio in `mode`:
    // its frame and where it sits, once `ready` holds.
    struct Locked {
        juce::Image image;
        LockView lock;
    };
    const auto audio = kvtest::music_like(48000, 4 * 48000);
    constexpr std::int64_t kHostStart = 96000;
    auto playLocked = [&](int mode) {
        if (processor) hideView();
        processor = makeProcessor();
        processor->setPlayHead(&head);
        setFromHost(*processor, ids::transportSync, 1.0f);
        processor->selectWaveformMode(mode);
        start(48000.0);
        showView();
        play(audio, kHostStart);
        EXPECT_TRUE(settle());
    };
    auto latest = [&] {
        Locked l;
        std::uint64_t serial = 0;
        visual().copyLatest(l.image, serial, &l.lock);
        return l;
    };

    for (const int mode : {3, 12}) {
        SCOPED_TRACE(mode);
        playLocked(mode);
        const Locked reference = latest();
        ASSERT_TRUE(reference.lock.active);
        ASSERT_TRUE(anyLit(reference.image));

        playLocked(0);
        const Locked before = latest();
        ASSERT_TRUE(before.lock.active);
        processor->selectWaveformMode(mode);
        EXPECT_TRUE(waitUntil([&] {
            const Locked now = latest();
            return samePixels(now.image, reference.image) && now.lock == reference.lock;
        }));
        EXPECT_EQ(before.lock.position, reference.lock.position);
    }
}

// Every column from the left edge to the play position shows audio; with
// `darkAfter`, none after it does.
::testing::AssertionResult complete(const juce::Image& image, const LockView& lock, bool darkAfter) {
    if (!lock.active) return ::testing::AssertionFailure() << "not on the timeline";
    auto lit = [&](int x) {
        for (int y = 0; y < image.getHeight(); ++y)
            if (image.getPixelAt(x, y) != juce::Colours::black) return true;
        return false;
    };
    for (int x = 0; x <= lock.playheadX; ++x)
        if (!lit(x)) return ::testing::AssertionFailure() << "column " << x << " of " << lock.playheadX << " is black";
    if (darkAfter)
        for (int x = lock.playheadX + 2; x < image.getWidth(); ++x)
            if (lit(x)) return ::testing::AssertionFailure() << "column " << x << " after the play position is drawn";
    return ::testing::AssertionSuccess();
}

TEST_F(RenderThread, AfterAZoomOrHeightChangeTransportLockedAndFrozenTheNextFrameIsComplete) {
    processor = makeProcessor();
    processor->setPlayHead(&head);
    setFromHost(*processor, ids::transportSync, 1.0f);
    start(48000.0);
    showView();
    play(kvtest::music_like(48000, 4 * 48000), 96000);
    ASSERT_TRUE(settle());
    const double row = 5616.0 / 28.0; // samples per analysis row at 48 kHz

    // The first frame the view gets of the new geometry: `height` rows, `spc` samples per column.
    auto frameOf = [&](int height, double spc, LockView& lock) {
        juce::Image image;
        const bool seen = waitUntil([&] {
            std::uint64_t serial = 0;
            visual().copyLatest(image, serial, &lock);
            return image.isValid() && image.getHeight() == height && lock.samplesPerColumn == spc;
        });
        EXPECT_TRUE(seen) << height << " rows, " << spc << " samples per column";
        return image;
    };

    struct Step {
        const char* what;
        std::function<void()> change;
        int height;
        double spc;
        bool deepZoom;
    };
    const Step steps[] = {
        {"zoom 2x", [&] { setFromHost(*processor, ids::zoom, 1.0f); }, kHeight, 2 * row, false},
        {"taller", [&] { visual().request(this, kWidth, 150); }, 150, 2 * row, false},
        {"frozen", [&] { setFromHost(*processor, ids::freeze, 1.0f); }, 150, 2 * row, false},
        {"frozen, zoom 4x", [&] { setFromHost(*processor, ids::zoom, 2.0f); }, 150, 4 * row, false},
        {"frozen, lower", [&] { visual().request(this, kWidth, 100); }, 100, 4 * row, false},
        {"frozen, deep zoom 2",
         [&] {
             visual().deepZoom.exchange(2);
             setFromHost(*processor, ids::zoom, 0.0f);
         },
         100, row / 4, true},
        // Deep zoom exists only at "1x".
        {"frozen, deep zoom 2 at zoom 2x", [&] { setFromHost(*processor, ids::zoom, 1.0f); }, 100, 2 * row, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        LockView lock;
        const juce::Image image = frameOf(step.height, step.spc, lock);
        ASSERT_TRUE(image.isValid());
        EXPECT_EQ(lock.playheadX, kWidth / 2);
        EXPECT_TRUE(complete(image, lock, !step.deepZoom));
    }
}

// Plays `audio` no faster than the render thread drains it: a quarter of
// the capture ring at a time.
void playPaced(KelvaneProcessor& processor, test::ScriptedPlayHead& head, const std::vector<float>& audio) {
    constexpr std::size_t kStep = CaptureRing::kFrames / 4;
    auto& ring = processor.audioCapture().ring;
    for (std::size_t at = 0; at < audio.size() / 2; at += kStep) {
        ASSERT_TRUE(waitUntil([&] { return ring.readableFrames() == 0; }));
        const std::size_t end = std::min(audio.size() / 2, at + kStep);
        const std::vector<float> part(audio.begin() + static_cast<std::ptrdiff_t>(2 * at),
                                      audio.begin() + static_cast<std::ptrdiff_t>(2 * end));
        test::playInBlocks(processor, part, kBlock, head);
    }
    ASSERT_TRUE(waitUntil([&] { return ring.readableFrames() == 0; }));
}

TEST_F(RenderThread, AnUnviewedInstanceKeepsAllItsAudioInTheHistoryAndAViewSeesAllOfIt) {
    start(48000.0);
    const auto audio = kvtest::music_like(48000, 150000);
    playPaced(*processor, head, audio);
    EXPECT_EQ(visual().droppedFrames.load(), 0u);

    // Shown later, the first frame holds every frame played meanwhile.
    showView();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(samePixels(shown(), directRender(48000, audio, 0)));
    hideView();

    // The history (which the deep zoom, freezing and other instances' lanes
    // read) got every frame while nobody looked.
    const auto more = kvtest::music_like(48000, 30000, 150000);
    playPaced(*processor, head, more);
    processor->releaseResources();
    const PcmHistory& history = processor->pcmHistory();
    ASSERT_EQ(history.end(), 180000u);
    std::vector<float> kept(2 * 180000);
    ASSERT_TRUE(history.read(0, 180000, kept.data()));
    std::vector<float> all = audio;
    all.insert(all.end(), more.begin(), more.end());
    EXPECT_EQ(kept, all);
}

TEST_F(RenderThread, LongerThanTheHistoryHoldsALaterEngineStartsFromTheHistoryOnTheRecordGrid) {
    // More audio than the history keeps. An engine that starts later (the
    // first view after an unviewed spell, or another mode's) starts from
    // the oldest frame kept, a whole number of four-record groups after
    // frame 0 (where its columns lie as they would have at every zoom).
    constexpr std::size_t kExtra = 100000;
    const std::size_t total = PcmHistory::kCapacity + kExtra;
    const auto audio = kvtest::music_like(48000, total);
    const std::size_t group = 4 * recordFrames(48000.0);
    const std::size_t restart = (kExtra + group - 1) / group * group;
    const std::vector<float> kept(audio.begin() + static_cast<std::ptrdiff_t>(2 * restart), audio.end());

    for (const bool viewedWhilePlaying : {false, true}) {
        SCOPED_TRACE(viewedWhilePlaying ? "viewed while playing" : "unviewed while playing");
        if (processor) hideView();
        processor = makeProcessor();
        processor->selectWaveformMode(0); // not the style the last row chose
        start(48000.0);
        if (viewedWhilePlaying) showView();
        playPaced(*processor, head, audio);
        EXPECT_EQ(visual().droppedFrames.load(), 0u);
        // Analysing the whole history at once is slow under sanitizers.
        showView();
        ASSERT_TRUE(settle(180s));
        if (!viewedWhilePlaying) {
            EXPECT_TRUE(samePixels(shown(), directRender(48000, kept, 0)));
        }

        processor->selectWaveformMode(3);
        const juce::Image expected = directRender(48000, kept, 3);
        EXPECT_TRUE(waitUntil([&] { return samePixels(shown(), expected); }, 180s));
    }
}

// Voluntary context switches of thread `tid` of this process so far.
long voluntarySwitches(const std::string& tid) {
    std::ifstream status("/proc/self/task/" + tid + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    return -1;
}

std::set<std::string> threadIds() {
    std::set<std::string> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ids.insert(entry.path().filename().string());
    return ids;
}

TEST_F(RenderThread, TheRenderThreadWakesOnlyOnTheFrameGridAndRarelyWhileNobodyViews) {
    // A first start also starts whatever helper threads the libraries start
    // on first use; the second start adds the render thread alone.
    start(48000.0);
    processor->releaseResources();
    const auto before = threadIds();
    start(48000.0);
    std::vector<std::string> started;
    for (const auto& id : threadIds())
        if (before.count(id) == 0) started.push_back(id);
    ASSERT_EQ(started.size(), 1u);
    const std::string tid = started.front();
    const auto wakesDuring = [&](std::chrono::milliseconds span) {
        const long first = voluntarySwitches(tid);
        std::this_thread::sleep_for(span);
        return voluntarySwitches(tid) - first;
    };

    // A view and no audio: at most one wake per frame of 30 a second (a
    // thread polling every millisecond would wake about 600 times).
    showView();
    play(kvtest::music_like(48000, 4800));
    ASSERT_TRUE(settle());
    EXPECT_LE(wakesDuring(600ms), 40);
    EXPECT_GT(visual().publishedFrames.load(), 0u);

    // Nobody views it and no audio comes: a few looks a second.
    hideView();
    std::this_thread::sleep_for(300ms);
    EXPECT_LE(wakesDuring(1000ms), 8);

    // A view appearing is served at once, with all the audio that came meanwhile.
    const auto audio = kvtest::music_like(48000, 24000, 4800);
    play(audio);
    showView();
    ASSERT_TRUE(settle());
    auto all = kvtest::music_like(48000, 4800);
    all.insert(all.end(), audio.begin(), audio.end());
    EXPECT_TRUE(samePixels(shown(), directRender(48000, all, 0)));
}

TEST_F(RenderThread, ReleaseResourcesStopsTheThreadAndPrepareStartsIt) {
    start(44100.0);
    EXPECT_TRUE(processor->isAnalysing());
    processor->releaseResources();
    EXPECT_FALSE(processor->isAnalysing());
    start(44100.0);
    EXPECT_TRUE(processor->isAnalysing());
}

} // namespace
} // namespace kelvane
