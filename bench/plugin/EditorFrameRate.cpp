// editor_frame_rate: measures the editor's frame rate and the message
// thread's time per frame. A real KelvaneProcessor's editor is opened in a
// window on the X display; a thread plays the render thread's part at 30
// frames a second (the demo beat pushed in real time into an engine of its
// own, rendered at the size the view asks for, converted and published into
// the visual state); the message loop runs for the given time. Reports the
// frames that reached the screen per second, the message thread's busy time
// per second and per frame, and the software paint time of one frame.
// Measures only; nothing is asserted.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" editor_frame_rate [--seconds 10] [--width 1200] [--height 300] [--mode 0]
#include <atomic>
#include <chrono>
#include <iostream>
#include <span>
#include <thread>

#include "PluginEditor/KelvaneEditor.h"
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

constexpr std::uint32_t kRate = 44100;
constexpr auto kFramePeriod = microseconds(33'333); // 30 frames a second

struct Options {
    double seconds = 10.0;
    int width = 1200, height = 300;
    int mode = 0;
};

// The render thread's side: audio in real time into an engine, one frame per
// period at the requested size, published like the plug-in's render loop.
class FrameProducer {
public:
    FrameProducer(std::shared_ptr<VisualState> visualState, int engineMode)
        : visual(std::move(visualState)), mode(static_cast<std::uint32_t>(engineMode)), thread([this] { run(); }) {}
    ~FrameProducer() {
        stop.exchange(true);
        thread.join();
    }
    std::uint64_t published() const { return count.load(); }
    std::uint64_t failed() const { return failures.load(); }

private:
    void run() {
        KvProcessor* engine = kv_create(kRate);
        std::vector<float> audio(static_cast<std::size_t>(kRate / 30 + 1) * 2);
        std::uint64_t frame = 0;
        auto due = steady_clock::now();
        while (!stop.load()) {
            demo_signal_chunk(engine, audio, frame);
            if (visual->viewCount.load() > 0) render(engine);
            due += kFramePeriod;
            std::this_thread::sleep_until(due);
        }
        kv_destroy(engine);
    }

    static void demo_signal_chunk(KvProcessor* engine, std::vector<float>& audio, std::uint64_t& frame) {
        const auto frames = static_cast<std::uint32_t>(audio.size() / 2);
        kelvane::demo::demo_signal_block(kRate, frame, std::span<float>(audio));
        kv_push_interleaved(engine, audio.data(), frames, 2);
        frame += frames;
    }

    void render(KvProcessor* engine) {
        const int slot = visual->slots.acquireForWriting();
        if (slot < 0) return;
        kelvane::Frame& f = visual->slots[slot];
        const auto generation = visual->generation.load();
        const int w = visual->requestedWidth.load(), h = visual->requestedHeight.load();
        f.rgba.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
        const KvRenderRequest request{mode, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), 1,
                                      static_cast<double>(h), -1};
        KvRenderInfo info{};
        const int result = kv_render(engine, &request, f.rgba.data(), f.rgba.size(), &info);
        if (result != 0) {
            failures.fetch_add(1);
            visual->discardFrame(slot, result, generation);
            return;
        }
        kelvane::rgbaToImage(f.rgba, w, h, f.image);
        f.matchedImage = juce::Image();
        f.mode = static_cast<int>(mode);
        f.lock = kelvane::LockView{};
        if (visual->publishFrame(slot, generation, visual->freeze.load())) count.fetch_add(1);
    }

    std::shared_ptr<VisualState> visual;
    const std::uint32_t mode;
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> count{0}, failures{0};
    std::thread thread;
};

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const juce::String key(argv[i]), value(argv[i + 1]);
        if (key == "--seconds") o.seconds = value.getDoubleValue();
        else if (key == "--width") o.width = value.getIntValue();
        else if (key == "--height") o.height = value.getIntValue();
        else if (key == "--mode") o.mode = value.getIntValue();
        else return false;
    }
    return argc % 2 == 1 && o.seconds >= 1.0 && o.seconds <= 600.0 && o.width >= 120 && o.width <= 8192 &&
           o.height >= 48 && o.height <= 4320 && o.mode >= 0 && o.mode <= 12;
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
        std::cerr << "usage: editor_frame_rate [--seconds 10] [--width 1200] [--height 300] [--mode 0..12]\n";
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
        const auto visual = processor.visualState();
        std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditorIfNeeded());
        editor->setSize(options.width, options.height);
        editor->addToDesktop(juce::ComponentPeer::windowAppearsOnTaskbar);
        editor->setVisible(true);

        FrameProducer producer(visual, options.mode);
        kelvane::testhost::pumpFor(milliseconds(500)); // settle: first frames, first paints
        const auto shownBefore = visual->displayedSerial.load();
        const auto publishedBefore = producer.published();
        kelvane::testhost::PumpLoad load;
        kelvane::testhost::pumpFor(milliseconds(static_cast<long>(options.seconds * 1000.0)), load);
        const auto shown = visual->displayedSerial.load() - shownBefore;
        const auto published = producer.published() - publishedBefore;

        const double seconds = duration<double>(load.elapsed).count();
        const double busyMs = duration<double, std::milli>(load.busy).count();
        std::cout << "editor " << options.width << " x " << options.height << ", view frames "
                  << visual->requestedWidth.load() << " x " << visual->requestedHeight.load() << ", mode "
                  << options.mode << ", " << juce::String(seconds, 1) << " s\n";
        std::cout << "frames published: " << juce::String(published / seconds, 1) << " per second\n";
        std::cout << "frames shown:     " << juce::String(shown / seconds, 1) << " per second\n";
        std::cout << "message thread:   busy " << juce::String(busyMs / seconds, 2) << " ms per second ("
                  << juce::String(busyMs / seconds / 10.0, 2) << " %), "
                  << juce::String(shown > 0 ? busyMs / static_cast<double>(shown) : 0.0, 3) << " ms per frame shown, "
                  << juce::roundToInt(static_cast<double>(load.messages) / seconds) << " messages per second\n";
        std::cout << "editor paint:     " << juce::String(paintMilliseconds(*editor), 3)
                  << " ms per full repaint (software, offscreen)\n";
        if (producer.failed() > 0) {
            std::cout << "render failures:  " << producer.failed() << " (status " << visual->status.load() << ")\n";
            status = 1;
        }
        editor->removeFromDesktop();
    }
    kelvane::Preferences::directory = juce::File();
    preferencesFolder.deleteRecursively();
    std::cout << "X errors:         " << kelvane::testhost::xErrorCount() << "\n";
    return status;
}
