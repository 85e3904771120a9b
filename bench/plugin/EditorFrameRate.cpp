// editor_frame_rate: measures the editor's frame rate, the message thread's
// time per frame and the render thread's share of a core. A real
// KelvaneProcessor plays the demo beat in real time (a thread calls
// processBlock as a host's audio thread does); its own render thread analyses
// it and publishes frames at the size the editor's view asks for; the editor
// is open in a window on the X display and the message loop runs for the
// given time. Reports frames published and shown per second, the render
// thread's CPU time (drain, analysis, rendering, conversion) per second and
// per published frame, the message thread's busy time, the software paint
// time of one frame and what the toolbar's 30 refreshes a second cost while
// nothing changes. Measures only; nothing is asserted.
//
// With `--audio off` nothing plays and no render thread runs: the editor sits
// still, and the message thread's time is what an idle editor costs.
//
// `--warmup` (0.5 s) is how long the audio plays before the measurement:
// while the engine's 40-second window and the history first fill, the render
// thread also takes the page faults of their growing memory; 50 s measure
// an instance in its steady state.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" editor_frame_rate [--seconds 10] [--width 1200] [--height 300] [--mode 0]
//                                                             [--audio on|off] [--warmup 0.5]
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <optional>
#include <set>
#include <span>
#include <thread>

#include "PluginEditor/KelvaneEditor.h"
#include "ProcessStats.h"
#include "PluginProcessor/KelvaneProcessor.h"
#include "PluginProcessor/Preferences.h"
#include "SharedUi/FrameImage.h"
#include "engine/kv.h"
#include "test_host/BareXServer.h"
#include "test_host/MessagePump.h"
#include "test_host/XErrorTrap.h"
#include "tools/demo/demo_signal.h"

namespace {

using namespace std::chrono;
using kelvane::VisualState;
using kelvane::bench::threadCpu;
using kelvane::bench::threadIds;

constexpr std::uint32_t kRate = 44100;
constexpr auto kFramePeriod = microseconds(33'333); // 30 frames a second

struct Options {
    double seconds = 10.0;
    int width = 1200, height = 300;
    int mode = 0;
    bool audio = true;
    double warmup = 0.5;
};

// The host's audio thread: the demo beat into processBlock in real time.
class AudioPlayer {
public:
    explicit AudioPlayer(juce::AudioProcessor& p) : processor(p), thread([this] { run(); }) {}
    ~AudioPlayer() {
        stop.exchange(true);
        thread.join();
    }

private:
    void run() {
        constexpr int kBlock = 512;
        juce::AudioBuffer<float> buffer(2, kBlock);
        juce::MidiBuffer midi;
        std::vector<float> audio(kBlock * 2);
        std::uint64_t frame = 0;
        auto due = steady_clock::now();
        while (!stop.load()) {
            kelvane::demo::demo_signal_block(kRate, frame, std::span<float>(audio));
            for (int i = 0; i < kBlock; ++i) {
                buffer.setSample(0, i, audio[2 * static_cast<std::size_t>(i)]);
                buffer.setSample(1, i, audio[2 * static_cast<std::size_t>(i) + 1]);
            }
            processor.processBlock(buffer, midi);
            frame += kBlock;
            due += microseconds(kBlock * 1'000'000LL / kRate);
            std::this_thread::sleep_until(due);
        }
    }

    juce::AudioProcessor& processor;
    std::atomic<bool> stop{false};
    std::thread thread;
};

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const juce::String key(argv[i]), value(argv[i + 1]);
        if (key == "--seconds") o.seconds = value.getDoubleValue();
        else if (key == "--width") o.width = value.getIntValue();
        else if (key == "--height") o.height = value.getIntValue();
        else if (key == "--mode") o.mode = value.getIntValue();
        else if (key == "--audio" && (value == "on" || value == "off")) o.audio = value == "on";
        else if (key == "--warmup") o.warmup = value.getDoubleValue();
        else return false;
    }
    return argc % 2 == 1 && o.seconds >= 1.0 && o.seconds <= 600.0 && o.warmup >= 0.0 && o.warmup <= 600.0 && o.width >= 120 && o.width <= 8192 &&
           o.height >= 48 && o.height <= 4320 && o.mode >= 0 && o.mode <= 12;
}

// Time of one toolbar refresh while nothing changes, in microseconds.
double restingRefreshMicroseconds(kelvane::WaveformControls& toolbar) {
    constexpr int kRounds = 30000;
    toolbar.refresh(); // whatever changed is shown; from here on nothing does
    const auto start = steady_clock::now();
    for (int i = 0; i < kRounds; ++i) toolbar.refresh();
    return duration<double, std::micro>(steady_clock::now() - start).count() / kRounds;
}

// Software paint time of the whole editor at its size, offscreen.
double paintMilliseconds(juce::Component& editor) {
    juce::Image target(juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
    constexpr int kRounds = 200;
    const auto start = steady_clock::now();
    for (int i = 0; i < kRounds; ++i) {
        juce::Graphics g(target);
        editor.paintEntireComponent(g, true);
    }
    return duration<double, std::milli>(steady_clock::now() - start).count() / kRounds;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::cerr << "usage: editor_frame_rate [--seconds 10] [--width 1200] [--height 300] [--mode 0..12] [--audio on|off] [--warmup 0.5]\n";
        return 2;
    }
    kelvane::testhost::provideWindowManagerAtoms();
    const juce::ScopedJuceInitialiser_GUI juceInit;
    kelvane::testhost::installXErrorHandler();
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr) {
        std::cerr << "editor_frame_rate: no display (run it under xvfb-run)\n";
        return 1;
    }
    // Keep the user's preferences out of it.
    const juce::File preferencesFolder = juce::File::createTempFile("kelvane-bench-preferences");
    kelvane::Preferences::directory = preferencesFolder;

    int status = 0;
    {
        KelvaneProcessor processor;
        processor.selectWaveformMode(options.mode);
        const auto threadsBefore = threadIds();
        if (options.audio) processor.prepareToPlay(kRate, 512); // starts the render thread
        std::string renderThread;
        for (const auto& id : threadIds())
            if (threadsBefore.count(id) == 0) renderThread = id;
        const auto visual = processor.visualState();
        std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditorIfNeeded());
        editor->setSize(options.width, options.height);
        editor->addToDesktop(juce::ComponentPeer::windowAppearsOnTaskbar);
        editor->setVisible(true);

        std::optional<AudioPlayer> player;
        if (options.audio) player.emplace(processor);
        // Settle: first frames, first paints (and, when asked, the engine's window filled).
        kelvane::testhost::pumpFor(milliseconds(static_cast<long>(options.warmup * 1000.0)));
        const auto shownBefore = visual->displayedSerial.load();
        const auto publishedBefore = visual->publishedFrames.load();
        const auto renderCpuBefore = threadCpu(renderThread);
        kelvane::testhost::PumpLoad load;
        kelvane::testhost::pumpFor(milliseconds(static_cast<long>(options.seconds * 1000.0)), load);
        const double messageCpuMs = duration<double, std::milli>(load.busyCpu).count();
        const auto shown = visual->displayedSerial.load() - shownBefore;
        const auto published = visual->publishedFrames.load() - publishedBefore;
        const double renderCpuMs = duration<double, std::milli>(threadCpu(renderThread) - renderCpuBefore).count();

        const double seconds = duration<double>(load.elapsed).count();
        const double busyMs = duration<double, std::milli>(load.busy).count();
        std::cout << "editor " << options.width << " x " << options.height << ", view frames "
                  << visual->requestedWidth.load() << " x " << visual->requestedHeight.load() << ", mode "
                  << options.mode << ", " << juce::String(seconds, 1) << " s\n";
        std::cout << "frames published: " << juce::String(published / seconds, 1) << " per second\n";
        std::cout << "frames shown:     " << juce::String(shown / seconds, 1) << " per second\n";
        std::cout << "render thread:    " << juce::String(renderCpuMs / seconds / 10.0, 2) << " % of one core, "
                  << juce::String(published > 0 ? renderCpuMs / static_cast<double>(published) : 0.0, 3)
                  << " ms CPU per frame published (drain and analysis included)\n";
        std::cout << "message thread:   busy " << juce::String(busyMs / seconds, 2) << " ms per second ("
                  << juce::String(busyMs / seconds / 10.0, 2) << " %), "
                  << juce::String(shown > 0 ? busyMs / static_cast<double>(shown) : 0.0, 3) << " ms per frame shown, "
                  << juce::roundToInt(static_cast<double>(load.messages) / seconds) << " messages per second\n";
        // CPU time rather than wall time: on a loaded machine the thread also
        // waits for a core while it handles a message.
        std::cout << "message thread:   " << juce::String(messageCpuMs / seconds, 2) << " ms CPU per second in handlers ("
                  << juce::String(messageCpuMs / seconds / 10.0, 3) << " % of a core)\n";
        std::cout << "editor paint:     " << juce::String(paintMilliseconds(*editor), 3)
                  << " ms per full repaint (software, offscreen)\n";
        if (auto* kelvaneEditor = dynamic_cast<KelvaneEditor*>(editor.get())) {
            const double us = restingRefreshMicroseconds(kelvaneEditor->toolbar());
            std::cout << "toolbar at rest:  " << juce::String(us, 3) << " us per refresh, "
                      << juce::String(us * 30.0, 1) << " us per second at 30 refreshes ("
                      << juce::String(us * 30.0 / 10'000.0, 4) << " % of a core)\n";
        }
        if (const int engineStatus = visual->status.load(); engineStatus != 0) {
            std::cout << "engine status:    " << engineStatus << "\n";
            status = 1;
        }
        editor->removeFromDesktop();
        editor.reset();
        processor.releaseResources();
    }
    kelvane::Preferences::directory = juce::File();
    preferencesFolder.deleteRecursively();
    std::cout << "X errors:         " << kelvane::testhost::xErrorCount() << "\n";
    return status;
}
