#pragma once
// What the X server shows of a window, child windows (such as an embedded
// plug-in editor) included. No JUCE here.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::testhost {

struct WindowPixels {
    int width = 0, height = 0;
    std::vector<std::uint32_t> argb; // row-major, top row first, 0xffRRGGBB
};

// Reads the area (x, y, width, height) of X window `window` (coordinates
// relative to it) through a connection of its own to the display named by
// DISPLAY. nullopt with `error` set when there is no display or the area is
// not viewable on screen. Any thread.
std::optional<WindowPixels> captureWindow(unsigned long window, int x, int y, int width, int height,
                                          std::string& error);

// The area (0, 0, width, height) of the root window: the whole screen.
std::optional<WindowPixels> captureRootWindow(int width, int height, std::string& error);

} // namespace kelvane::testhost
