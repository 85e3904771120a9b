#include "FloatingWindowDemo.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "test_host/MessagePump.h"
#include "test_host/PointerInput.h"
#include "test_host/TopLevelWindows.h"

namespace kelvane::demohost {

namespace {

using namespace std::chrono_literals;

constexpr const char* kWindowName = "Kelvane - Waveform";
constexpr int kButton = 28;        // toolbar button slot
constexpr int kToolbarRowY = 16;   // middle of the toolbar row in the editor and the window

std::optional<testhost::ScreenBounds> floatingWindow() {
    const auto window = testhost::findWindowTitled(kWindowName);
    return window ? testhost::screenBounds(*window) : std::nullopt;
}

} // namespace

bool detachAndPinToTop(juce::Component& editor, juce::String& error) {
    std::string message;
    // The editor's toolbar: right-aligned in the title strip, at most 504
    // wide; the detach button is its last one.
    const int width = editor.getWidth();
    const int toolbarRight = std::max(width, 514) - 509 + std::min(width, 514) - 10;
    const auto detach = editor.getScreenPosition() + juce::Point<int>(toolbarRight - kButton / 2, kToolbarRowY);
    if (!testhost::clickAt(detach.x, detach.y, false, message)) {
        error = message;
        return false;
    }
    std::optional<testhost::ScreenBounds> window;
    if (!testhost::pumpUntil([&] { return (window = floatingWindow()).has_value(); }, 5s)) {
        error = "the floating window did not open";
        return false;
    }
    testhost::pumpFor(300ms);
    window = floatingWindow();

    // Dragged by the waveform (its left part, clear of the toolbar) to near the top.
    const int grabX = window->x + std::min(100, window->width / 4), grabY = window->y + window->height / 2;
    const int lift = std::max(0, window->y - 40);
    if (!testhost::dragPointer(grabX, grabY, grabX, grabY - lift, 12, [] { testhost::pumpFor(20ms); }, message)) {
        error = message;
        return false;
    }
    testhost::pumpFor(300ms);
    window = floatingWindow();
    if (!window) {
        error = "the floating window went away";
        return false;
    }

    // The toolbar shows while the pointer is over the window; its pin button
    // sits left of the reattach button at the right end.
    const int right = window->height < 53 ? window->width - 20 : window->width - 3;
    const int pinX = window->x + right - kButton - kButton / 2, pinY = window->y + std::min(kToolbarRowY, window->height / 2);
    if (!testhost::movePointer(pinX, pinY, message)) {
        error = message;
        return false;
    }
    testhost::pumpFor(300ms);
    if (!testhost::clickAt(pinX, pinY, false, message)) {
        error = message;
        return false;
    }
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    const auto area = display != nullptr ? display->userArea : juce::Rectangle<int>();
    const bool pinned = testhost::pumpUntil(
        [&] {
            window = floatingWindow();
            return window && window->y == area.getY() && window->width == std::min(area.getWidth(), 8192);
        },
        5s);
    if (!pinned) error = "the floating window was not pinned to the top edge";
    // Out of the way, so the toolbar hides for the picture.
    testhost::movePointer(area.getCentreX(), area.getBottom() - 10, message);
    testhost::pumpFor(500ms);
    return pinned;
}

} // namespace kelvane::demohost
