// The editor opened and closed over and over in process while the audio
// thread plays and the processor's render thread delivers frames.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "PluginEditor/KelvaneEditor.h"
#include "support/ProcessorFixture.h"
#include "test_host/MessagePump.h"
#include "test_host/XErrorTrap.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;

constexpr double kRate = 44100.0;
constexpr int kBlock = 512;

// Calls processBlock as a host's audio thread does, in real time, until stopped.
class AudioThread {
public:
    // The worker thread starts as soon as the constructor runs, and it is declared after blocks
    // and stop, so both atomics are already initialised when its loop first reads them.
    explicit AudioThread(juce::AudioProcessor& processor)
        : thread([this, &processor] {
              juce::AudioBuffer<float> buffer(2, kBlock);
              juce::MidiBuffer midi;
              float phase = 0.0f;
              auto due = std::chrono::steady_clock::now(); // in real time, as a host plays
              while (!stop.load()) {
                  // phase carries over from block to block, so each channel is one continuous sine
                  // or cosine rather than restarting every 512 samples.
                  for (int i = 0; i < kBlock; ++i, phase += 0.03f) {
                      buffer.setSample(0, i, 0.5f * std::sin(phase));
                      buffer.setSample(1, i, 0.5f * std::cos(phase));
                  }
                  processor.processBlock(buffer, midi);
                  blocks.fetch_add(1);
                  // Each block advances an absolute deadline by 512 * 1'000'000 / 44100 = 11609 µs
                  // (integer division), and sleep_until waits for that deadline, so time spent in
                  // processBlock does not add up into drift.
                  due += std::chrono::microseconds(kBlock * 1'000'000LL / static_cast<long long>(kRate));
                  std::this_thread::sleep_until(due);
              }
          }) {}
    // stop is checked only once per block, so the join can wait up to one block period plus one
    // processBlock call.
    ~AudioThread() {
        stop.exchange(true);
        thread.join();
    }
    std::atomic<long> blocks{0};

private:
    std::atomic<bool> stop{false};
    std::thread thread;
};

class EditorLifecycle : public test::ProcessorFixture {};

TEST_F(EditorLifecycle, OpensAndClosesCleanlyWhileAudioPlaysAndFramesArrive) {
    // Baseline of X errors trapped so far; the test passes only if the count has not changed when
    // it ends.
    const int xErrors = testhost::xErrorCount();
    auto processor = makeProcessor();
    processor->prepareToPlay(kRate, kBlock);
    // visual is still read after the processor is destroyed, to check processorAlive.
    auto visual = processor->visualState();
    {
        // This scope ends before releaseResources, and the destructor joins the thread, so
        // processBlock has stopped by the time resources are released.
        AudioThread audio(*processor);
        for (int round = 0; round < 12; ++round) {
            SCOPED_TRACE(round);
            std::unique_ptr<juce::AudioProcessorEditor> editor(processor->createEditorIfNeeded());
            ASSERT_NE(editor, nullptr);
            // Each round opens at a new size: round 0 is 400x120 and round 11 is 840x230.
            editor->setSize(400 + 40 * round, 120 + 10 * round);
            editor->addToDesktop(0);
            editor->setVisible(true);
            // Frames of the editor's own size reach its view.
            const auto before = visual->displayedSerial.load();
            // Waits, while pumping messages, for at least three frames newer than before to be
            // displayed, giving up after 30 s.
            EXPECT_TRUE(testhost::pumpUntil([&] { return visual->displayedSerial.load() > before + 2; }, 30s));
            EXPECT_EQ(visual->viewCount.load(), 1);
            // The view is inset one pixel on each side, so round 1 (440 wide) expects a request of
            // 438.
            EXPECT_EQ(visual->requestedWidth.load(), 400 + 40 * round - 2);
            // Rounds 2, 5, 8 and 11 shrink the editor just before it closes, so teardown happens
            // right after a resize.
            if (round % 3 == 2) {
                editor->setSize(300, 100);
                testhost::pumpFor(20ms);
            }
            editor->removeFromDesktop();
            editor.reset();
            EXPECT_EQ(visual->viewCount.load(), 0);
            EXPECT_EQ(processor->getActiveEditor(), nullptr);
        }
        EXPECT_GT(audio.blocks.load(), 0);
    }
    processor->releaseResources();
    // The last editor was deleted inside the loop, so no editor can outlive the processor here.
    processor.reset(); // after the last editor
    EXPECT_FALSE(visual->processorAlive.load());
    EXPECT_EQ(testhost::xErrorCount(), xErrors);
}

} // namespace
} // namespace kelvane
