#pragma once
// The render thread's side of the frame hand-off, for any picture: takes a
// free slot, fills it pixel by pixel with a LockView of our choosing and
// publishes it for the current settings.
#include <cstdint>
#include <functional>

#include <juce_graphics/juce_graphics.h>

#include "PluginProcessor/VisualState.h"
#include "SharedUi/FrameImage.h"

namespace kelvane::test {

using PixelAt = std::function<juce::Colour(int x, int y)>;

// Returns the serial published, or 0 when no slot was free. `format` RGB is
// the render thread's opaque frame (without brightness matching).
inline std::uint64_t publishPicture(VisualState& v, int width, int height, const PixelAt& pixel,
                                    const LockView& lock = {}, int mode = 0,
                                    juce::Image::PixelFormat format = juce::Image::ARGB) {
    const int slot = v.slots.acquireForWriting();
    if (slot < 0) return 0;
    Frame& f = v.slots[slot];
    f.rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const juce::Colour c = pixel(x, y);
            std::uint8_t* p = f.rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
            p[0] = c.getRed();
            p[1] = c.getGreen();
            p[2] = c.getBlue();
            p[3] = c.getAlpha();
        }
    rgbaToImage(f.rgba, width, height, f.image, format);
    f.matchedImage = juce::Image();
    f.mode = mode;
    f.lock = lock;
    return v.publishFrame(slot, v.generation.load(), v.freeze.load()) ? f.serial : 0;
}

// One colour everywhere.
inline std::uint64_t publishSolid(VisualState& v, int width, int height, juce::Colour colour,
                                  const LockView& lock = {}) {
    return publishPicture(v, width, height, [colour](int, int) { return colour; }, lock);
}

} // namespace kelvane::test
