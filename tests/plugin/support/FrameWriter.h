#pragma once
// Plays the render thread's part: takes a free slot, fills it with a small
// frame and publishes it, as the render loop does.
#include <cstdint>

#include "PluginProcessor/VisualState.h"
#include "SharedUi/BrightnessMatch.h"
#include "SharedUi/FrameImage.h"

namespace kelvane::test {

struct FrameContent {
    int width = 16, height = 8;
    std::uint8_t r = 40, g = 80, b = 120, a = 255; // every pixel
    int mode = 0;
    std::int64_t position = 0; // stored in the frame's LockView
    bool brightnessSync = false;
};

// Renders into a slot for the given settings generation and freeze state;
// returns the slot published, or -1 when there was no free slot or the frame
// was stale by the time it was finished.
inline int writeFrame(VisualState& v, const FrameContent& c, std::uint64_t generation, bool freeze) {
    const int slot = v.slots.acquireForWriting();
    if (slot < 0) return -1;
    Frame& f = v.slots[slot];
    f.rgba.assign(static_cast<std::size_t>(c.width * c.height * 4), 0);
    for (std::size_t i = 0; i < f.rgba.size(); i += 4) {
        f.rgba[i] = c.r;
        f.rgba[i + 1] = c.g;
        f.rgba[i + 2] = c.b;
        f.rgba[i + 3] = c.a;
    }
    rgbaToImage(f.rgba, c.width, c.height, f.image);
    f.mode = c.mode;
    if (c.brightnessSync)
        matchWaveformBrightness(f.image, c.mode, f.matchedImage);
    else
        f.matchedImage = juce::Image();
    f.lock = LockView{};
    f.lock.active = true;
    f.lock.width = c.width;
    f.lock.position = c.position;
    return v.publishFrame(slot, generation, freeze) ? slot : -1;
}

inline int writeFrame(VisualState& v, const FrameContent& c) {
    return writeFrame(v, c, v.generation.load(), v.freeze.load());
}

inline juce::Colour pixel(const juce::Image& image, int x = 0, int y = 0) { return image.getPixelAt(x, y); }

} // namespace kelvane::test
