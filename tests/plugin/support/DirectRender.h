#pragma once
// What the engine alone shows of some audio: a fresh engine fed the audio
// through the flat interface and rendered live, as the reference that
// frames from the render thread are compared with.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include "../../support/signals.h"
#include "SharedUi/FrameImage.h"
#include "engine/kv.h"

namespace kelvane::test {

// RGBA pixels of a live render of `audio` (interleaved stereo).
inline std::vector<std::uint8_t> directRgba(std::uint32_t rate, const std::vector<float>& audio, int mode, int width,
                                            int height) {
    KvProcessor* engine = kv_create(rate);
    EXPECT_NE(engine, nullptr);
    EXPECT_EQ(kvtest::push_blocks(engine, audio, 2048), 0);
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    const KvRenderRequest request = kvtest::request(static_cast<std::uint32_t>(mode), static_cast<std::uint32_t>(width),
                                                    static_cast<std::uint32_t>(height));
    KvRenderInfo info{};
    EXPECT_EQ(kv_render(engine, &request, rgba.data(), rgba.size(), &info), 0);
    kv_destroy(engine);
    return rgba;
}

// The same as an image, as the view gets frames (without brightness matching).
inline juce::Image directRender(std::uint32_t rate, const std::vector<float>& audio, int mode, int width, int height) {
    juce::Image image;
    rgbaToImage(directRgba(rate, audio, mode, width, height), width, height, image, juce::Image::RGB);
    return image;
}

// Rows [top, top + height) of `frame` (a band of a stacked frame) against
// the whole of `expected`.
inline ::testing::AssertionResult sameBand(const juce::Image& frame, const juce::Image& expected, int top) {
    if (frame.isNull() || expected.isNull()) return ::testing::AssertionFailure() << "no image";
    if (frame.getWidth() != expected.getWidth() || top + expected.getHeight() > frame.getHeight())
        return ::testing::AssertionFailure() << "sizes differ: " << frame.getWidth() << " x " << frame.getHeight()
                                             << " against " << expected.getWidth() << " x " << expected.getHeight();
    int differing = 0;
    for (int y = 0; y < expected.getHeight(); ++y)
        for (int x = 0; x < expected.getWidth(); ++x)
            differing += frame.getPixelAt(x, top + y) != expected.getPixelAt(x, y);
    if (differing == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << differing << " pixels differ";
}

inline ::testing::AssertionResult samePixels(const juce::Image& a, const juce::Image& b) {
    if (!a.isNull() && !b.isNull() && a.getBounds() != b.getBounds())
        return ::testing::AssertionFailure() << "sizes differ";
    return sameBand(a, b, 0);
}

} // namespace kelvane::test
