#pragma once
// The beat and bar lines of a frame placed on the host's timeline.
#include <cstdint>
#include <vector>

#include "PluginProcessor/LockView.h"

namespace kelvane {

struct GridLine {
    float x = 0.0f;             // horizontal position, image pixels
    bool isBar = false;         // first beat of a bar
    std::int32_t barNumber = 0; // 1-based bar that contains the beat
};

// Every beat from the left edge of the image (x = 0) to its right edge
// (x = lock.width), left to right. Empty unless the lock is active with a
// valid grid, at least 2 pixels per beat (finite) and a beat position below
// 1e15 in magnitude. Any thread.
std::vector<GridLine> gridLines(const LockView& lock);

} // namespace kelvane
