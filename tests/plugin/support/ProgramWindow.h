#pragma once
// The editor in the window of another program (a host, the standalone
// application), as the X server shows it.
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "support/EditorShot.h"
#include "support/Subprocess.h"
#include "test_host/ScreenCapture.h"
#include "test_host/TopLevelWindows.h"
#include "test_host/WindowCapture.h"

namespace kelvane::test {

// Waits, while `program` runs and at most 30 s, for its window titled
// `title` to show the editor whose view passes `viewTest`; returns that
// window. The last screenshot (the editor, or the whole window while no
// editor is found in it) is written to `shotFile`.
// A screenshot of the editor in `window`; the whole window while no editor
// is found in it (`found` tells which); invalid when the window cannot be read.
inline juce::Image editorShot(unsigned long window, bool& found) {
    found = false;
    const auto size = testhost::windowSize(window);
    std::string error;
    const auto pixels = size ? testhost::captureWindow(window, 0, 0, size->width, size->height, error) : std::nullopt;
    if (!pixels) return {};
    const auto whole = toImage(*pixels);
    const auto area = findEditor(whole);
    found = area.has_value();
    return area ? whole.getClippedImage(*area) : whole;
}

inline std::optional<unsigned long> waitForEditorWindow(BackgroundProcess& program, const std::string& title,
                                                        bool (*viewTest)(const juce::Image&),
                                                        const juce::File& shotFile) {
    juce::Image shot;
    std::optional<unsigned long> shown;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!shown && std::chrono::steady_clock::now() < end && program.running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto window = testhost::findWindowTitled(title);
        if (!window) continue;
        bool found = false;
        const auto image = editorShot(*window, found);
        if (!image.isValid()) continue;
        shot = image;
        if (found && showsTitleStrip(shot) && viewTest(shot)) shown = window;
    }
    if (shot.isValid()) testhost::writePng(shot, shotFile);
    return shown;
}

// Asks `window` to close, as a window manager's close button does, until
// `program` ends (a request that arrives while it is busy starting may be
// lost, as a click would be); its exit code, or nullopt after `timeout`.
inline std::optional<int> closeAndWait(BackgroundProcess& program, unsigned long window,
                                       std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        testhost::requestClose(window);
        if (const auto code = program.waitForExit(std::chrono::seconds(3))) return code;
    }
    return std::nullopt;
}

} // namespace kelvane::test
