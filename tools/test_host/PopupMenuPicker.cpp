#include "test_host/PopupMenuPicker.h"

#include <chrono>
#include <optional>
#include <set>
#include <string>

#include "test_host/MessagePump.h"
#include "test_host/PointerInput.h"
#include "test_host/WindowCapture.h"

namespace kelvane::testhost {

namespace {

using namespace std::chrono_literals;

constexpr int kMinMenuHeight = 40;           // smaller pop-ups are tooltips
constexpr auto kSettle = 350ms;              // menus ignore a click this soon after they open
constexpr int kStepOverHeading = 6;          // pixels; items are taller than this
constexpr std::uint32_t kHighlight = 0xe8e8e8; // a lit menu item's background
constexpr int kColourTolerance = 10;

bool isHighlight(std::uint32_t argb) {
    for (int shift : {0, 8, 16}) {
        const int a = static_cast<int>((argb >> shift) & 0xff), b = static_cast<int>((kHighlight >> shift) & 0xff);
        if (std::abs(a - b) > kColourTolerance) return false;
    }
    return true;
}

std::set<unsigned long> windowIds() {
    std::string error;
    std::set<unsigned long> ids;
    for (const auto& w : screenWindows(error)) ids.insert(w.id);
    return ids;
}

// The pop-up that appeared since `before`: the largest new override-redirect window.
std::optional<ScreenWindow> newPopup(const std::set<unsigned long>& before) {
    std::string error;
    std::optional<ScreenWindow> found;
    for (const auto& w : screenWindows(error))
        if (w.overrideRedirect && before.count(w.id) == 0 && w.height >= kMinMenuHeight &&
            (!found || w.width * w.height > found->width * found->height))
            found = w;
    return found;
}

bool stillShown(unsigned long id) {
    std::string error;
    for (const auto& w : screenWindows(error))
        if (w.id == id) return true;
    return false;
}

// The lit rows of the pop-up, read down a column near its right edge (clear
// of the items' text).
std::optional<juce::Range<int>> litRowsAround(const ScreenWindow& menu, int y) {
    std::string error;
    const int column = menu.width - 8;
    const auto strip = captureWindow(menu.id, column, 0, 1, menu.height, error);
    if (!strip) return std::nullopt;
    const auto lit = [&](int row) { return isHighlight(strip->argb[static_cast<std::size_t>(row)]); };
    if (y < 0 || y >= menu.height || !lit(y)) return std::nullopt;
    int top = y, bottom = y;
    while (top > 0 && lit(top - 1)) --top;
    while (bottom + 1 < menu.height && lit(bottom + 1)) ++bottom;
    return juce::Range<int>(top, bottom + 1);
}

// Points at row `y` of the pop-up and waits for the item there to light up.
std::optional<juce::Range<int>> hover(const ScreenWindow& menu, int y) {
    std::string error;
    if (!movePointer(menu.x + menu.width / 2, menu.y + y, error)) return std::nullopt;
    std::optional<juce::Range<int>> band;
    pumpUntil([&] { return (band = litRowsAround(menu, y)).has_value(); }, 150ms);
    return band;
}

} // namespace

bool PopupMenuPicker::pick(juce::Point<int> opener, int index, juce::String& error) {
    const auto before = windowIds();
    std::string message;
    if (!clickAt(opener.x, opener.y, false, message)) {
        error = message;
        return false;
    }
    std::optional<ScreenWindow> menu;
    if (!pumpUntil([&] { return (menu = newPopup(before)).has_value(); }, 5s)) {
        error = "no pop-up appeared";
        return false;
    }
    const auto opened = std::chrono::steady_clock::now();

    // Items found earlier are checked again before use; new ones are found by
    // walking down from the last one known, stepping over headings.
    std::optional<juce::Range<int>> target;
    if (index < static_cast<int>(rows.size())) {
        const auto& known = rows[static_cast<std::size_t>(index)];
        target = hover(*menu, known.getStart() + known.getLength() / 2);
        if (target != known) {
            rows.clear(); // the layout changed: look again
            target.reset();
        }
    }
    int y = rows.empty() ? 2 : rows.back().getEnd() + 1;
    while (!target && y < menu->height) {
        if (const auto band = hover(*menu, y); band && (rows.empty() || band->getStart() >= rows.back().getEnd())) {
            rows.push_back(*band);
            if (static_cast<int>(rows.size()) == index + 1) target = band;
            y = band->getEnd() + 1;
        } else {
            y += kStepOverHeading;
        }
    }
    if (!target) {
        error = "the pop-up has no item " + juce::String(index);
        return false;
    }
    pumpUntil([&] { return std::chrono::steady_clock::now() > opened + kSettle; }, kSettle + 100ms);
    if (!clickAt(menu->x + menu->width / 2, menu->y + target->getStart() + target->getLength() / 2, false, message)) {
        error = message;
        return false;
    }
    if (!pumpUntil([&] { return !stillShown(menu->id); }, 5s)) {
        error = "the pop-up stayed open after the click";
        return false;
    }
    return true;
}

} // namespace kelvane::testhost
