#pragma once
// One of the three frame slots passed from the render thread to the views.
#include <atomic>
#include <cstdint>
#include <vector>

#include <juce_graphics/juce_graphics.h>

#include "PluginProcessor/LockView.h"

namespace kelvane {

struct Frame {
    enum State : int { kFree = 0, kWriting = 1, kReady = 2, kReading = 3 };

    // Ownership of everything below passes only through this (see FrameSlots).
    std::atomic<int> state{kFree};

    std::vector<std::uint8_t> rgba; // render thread only: engine pixels (straight RGBA, top row first) to convert
    juce::Image image;              // rgba converted for drawing
    juce::Image matchedImage;       // brightness-matched copy, null when matching is off
    int mode = 0;                   // engine mode the frame was rendered in
    std::uint64_t serial = 0;       // from VisualState::publishedFrames
    std::uint64_t generation = 0;   // settings generation it was rendered for
    LockView lock;
    bool frozen = false;            // rendered while freeze was on
};

} // namespace kelvane
