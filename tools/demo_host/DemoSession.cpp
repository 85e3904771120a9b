/*
 * Runs the whole demo: checks the display and the bundle, asks the engine which modes it can
 * render at the rate, and runs the multi-track demo. It then loads one plug-in instance, plays
 * audio through it in real time with its editor open, and saves a screenshot per mode. After the
 * first round it detaches the waveform and captures the screen. Failures are counted in `failed`
 * and do not stop later steps, and `error` is reused for each step's message.
 */
#include "DemoSession.h"

#include <iostream>
#include <optional>

#include "FloatingWindowDemo.h"
#include "ModeSelection.h"
#include "MultiTrackDemo.h"
#include "test_host/EditorWindow.h"
#include "test_host/HostedPlugin.h"
#include "test_host/MessagePump.h"
#include "test_host/RealtimePlayer.h"
#include "test_host/ScreenCapture.h"
#include "test_host/XErrorTrap.h"

namespace kelvane::demohost {

namespace {

using namespace std::chrono;

// Editors narrower than this are widened to kDemoWidth so the style box can be clicked.
constexpr int kMinWidthForStyleBox = 502; // narrower editors show a compact toolbar
constexpr int kDemoWidth = 900;

juce::File screenshotFile(const DemoOptions& options, int mode) {
    return options.outDir.getChildFile("demo-editor-mode" + juce::String(mode) + ".png");
}

milliseconds perMode(const DemoOptions& options) {
    // Truncates to whole milliseconds: 3.0 s gives 3000 ms.
    return milliseconds(static_cast<long>(options.secondsPerMode * 1000.0));
}

void printLoad(const char* what, const testhost::PumpLoad& load) {
    const double seconds = duration<double>(load.elapsed).count();
    // Skips the report when no time was measured, avoiding a division by zero; 1.5 s busy of 3 s
    // prints 50.0 %.
    if (seconds <= 0.0) return;
    std::cout << what << ": message thread busy " << juce::String(100.0 * duration<double>(load.busy).count() / seconds, 1)
              << " % of " << juce::String(seconds, 1) << " s, " << juce::roundToInt(static_cast<double>(load.messages) / seconds)
              << " messages/s\n";
}

} // namespace

int runDemo(const DemoOptions& options) {
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr) {
        std::cerr << "kelvane-demo-host: no display (run it under xvfb-run when there is none)\n";
        return 1;
    }
    if (!options.bundle.isDirectory()) {
        std::cerr << "kelvane-demo-host: no plug-in bundle at " << options.bundle.getFullPathName() << "\n";
        return 1;
    }

    juce::String error;
    // Indexed by mode number; a status of 0 means the engine has a renderer for that mode at this
    // rate.
    const auto statuses = engineModeStatuses(options.bundle, options.rate, error);
    if (!statuses) {
        std::cerr << "kelvane-demo-host: " << error << "\n";
        return 1;
    }
    std::vector<int> modes;
    for (int mode : options.modes) {
        const int status = (*statuses)[static_cast<std::size_t>(mode)];
        if (status == 0)
            modes.push_back(mode);
        else
            std::cout << "mode " << mode << ": the engine has no renderer at " << options.rate << " Hz (status "
                      << status << "), skipped\n";
    }

    testhost::PluginHost host;
    // First, while no other instance is loaded: three tracks, one stacking the others.
    int failed = runMultiTrackDemo(options, host) ? 0 : 1;

    auto plugin = host.load(options.bundle, options.rate, options.block, error);
    if (plugin == nullptr) {
        std::cerr << "kelvane-demo-host: " << error << "\n";
        return 1;
    }
    const auto description = plugin->getPluginDescription();
    std::cout << "loaded " << description.name << " " << description.version << " from "
              << options.bundle.getFullPathName() << " at " << options.rate << " Hz, blocks of " << options.block
              << "\n";
    if (!plugin->hasEditor()) {
        std::cerr << "kelvane-demo-host: the plug-in has no editor\n";
        return 1;
    }

    plugin->prepareToPlay(options.rate, options.block);
    // Clamped to one or two channels, so a plug-in reporting no inputs is still fed mono.
    const int channels = std::max(1, std::min(2, plugin->getTotalNumInputChannels()));
    testhost::PumpLoad load;
    {
        testhost::RealtimePlayer player(options.rate, options.block, channels,
                                        [&plugin](float* const* data, int count, int frames) {
                                            // The buffer refers to the player's channel pointers;
                                            // the plug-in processes them in place with an empty
                                            // MIDI buffer.
                                            juce::AudioBuffer<float> buffer(data, count, frames);
                                            juce::MidiBuffer midi;
                                            plugin->processBlock(buffer, midi);
                                        });
        testhost::EditorWindow window("Kelvane demo", std::unique_ptr<juce::AudioProcessorEditor>(
                                                          plugin->createEditorIfNeeded()));
        auto& editor = window.editor();
        // Wide enough for the toolbar's style box.
        if (editor.getWidth() < kMinWidthForStyleBox) editor.setSize(kDemoWidth, editor.getHeight());
        testhost::pumpFor(milliseconds(500)); // the editor shows its toolbar
        testhost::PopupMenuPicker picker;

        bool first = true;
        // Runs at least one round; with --watch it repeats until the window is closed.
        do {
            for (int mode : modes) {
                if (window.closeRequested()) break;
                // The first round chooses each mode in the style box with the
                // pointer, as a user does; watching, later rounds leave the
                // pointer alone and change the parameters as automation does.
                juce::String label;
                if (first) {
                    label = chooseInStyleBox(editor, *plugin, mode, picker, error);
                    // A mode not chosen in the style box counts as a failure and gets neither
                    // playing time nor a screenshot.
                    if (label.isEmpty()) {
                        std::cerr << "mode " << mode << ": not chosen in the style box: " << error << "\n";
                        ++failed;
                        continue;
                    }
                } else {
                    label = selectMode(*plugin, mode);
                }
                // The same `load` accumulates across every mode and round, so the final report
                // covers all playing time.
                testhost::pumpFor(perMode(options), load);
                // After the first round the loop only keeps playing, so no files are overwritten.
                if (!first) continue; // watching: no more screenshots
                const juce::File file = screenshotFile(options, mode);
                const auto shot = testhost::captureOnScreen(editor, error);
                if (shot && testhost::writePng(*shot, file)) {
                    std::cout << "mode " << mode << " (" << label << "): " << file.getFullPathName() << "\n";
                } else {
                    std::cerr << "mode " << mode << " (" << label << "): no screenshot: "
                              << (shot ? juce::String("cannot write ") + file.getFullPathName() : error) << "\n";
                    ++failed;
                }
            }
            if (first && !window.closeRequested()) {
                // The waveform in its own window, pinned along the top of the
                // screen, over the editor moved down out of its way.
                window.setTopLeftPosition(100, 400);
                testhost::pumpFor(milliseconds(300));
                const juce::File file = options.outDir.getChildFile("demo-desktop-pinned.png");
                juce::String reason;
                std::optional<juce::Image> shot;
                // The chain stops at the first failing step. An empty `reason` then means only the
                // PNG write failed.
                if (detachAndPinToTop(editor, reason) && (shot = testhost::captureScreen(reason)) &&
                    testhost::writePng(*shot, file)) {
                    std::cout << "floating window pinned to the top: " << file.getFullPathName() << "\n";
                } else {
                    std::cerr << "floating window: " << (reason.isNotEmpty() ? reason : "cannot write " + file.getFullPathName())
                              << "\n";
                    ++failed;
                }
            }
            first = false;
        } while (options.watch && !window.closeRequested());

        // Seconds come from frames actually played divided by the rate.
        std::cout << "played " << juce::String(player.framesPlayed() / options.rate, 1) << " s of audio in real time, "
                  << player.lateBlocks() << " late blocks\n";
    }
    printLoad("editor open", load);
    plugin->releaseResources();
    plugin.reset();
    std::cout << "X errors: " << testhost::xErrorCount() << "\n";
    // Any counted failure, from the multi-track demo, a mode or the floating window, makes the
    // exit code 1.
    return failed == 0 ? 0 : 1;
}

} // namespace kelvane::demohost
