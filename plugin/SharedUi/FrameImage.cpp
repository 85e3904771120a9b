#include "SharedUi/FrameImage.h"

#include <algorithm>

namespace kelvane {

#if JUCE_BIG_ENDIAN
#error "The pixel conversion below writes ARGB in little-endian byte order"
#endif

namespace {

bool reusable(const juce::Image& image, int width, int height) {
    return image.isValid() && image.getWidth() == width && image.getHeight() == height &&
           image.getFormat() == juce::Image::ARGB && image.getReferenceCount() == 1;
}

// Straight RGBA to premultiplied ARGB, which sits in memory as blue, green,
// red, alpha.
inline void convertRow(const std::uint8_t* src, std::uint8_t* dst, int pixels) noexcept {
    for (int x = 0; x < pixels; ++x, src += 4, dst += 4) {
        const unsigned r = src[0], g = src[1], b = src[2], a = src[3];
        if (a == 255) {
            dst[0] = static_cast<std::uint8_t>(b);
            dst[1] = static_cast<std::uint8_t>(g);
            dst[2] = static_cast<std::uint8_t>(r);
            dst[3] = 255;
        } else if (a == 0) {
            dst[0] = dst[1] = dst[2] = dst[3] = 0;
        } else {
            dst[0] = static_cast<std::uint8_t>((b * a + 127) >> 8);
            dst[1] = static_cast<std::uint8_t>((g * a + 127) >> 8);
            dst[2] = static_cast<std::uint8_t>((r * a + 127) >> 8);
            dst[3] = static_cast<std::uint8_t>(a);
        }
    }
}

inline void fillOpaqueBlack(std::uint8_t* dst, int pixels) noexcept {
    for (int x = 0; x < pixels; ++x, dst += 4) {
        dst[0] = dst[1] = dst[2] = 0;
        dst[3] = 255;
    }
}

} // namespace

void rgbaToImage(const std::vector<std::uint8_t>& rgba, int width, int height, juce::Image& target) {
    if (width <= 0 || height <= 0) {
        target = juce::Image();
        return;
    }
    if (!reusable(target, width, height))
        target = juce::Image(juce::Image::ARGB, width, height, false, juce::SoftwareImageType());

    juce::Image::BitmapData bits(target, juce::Image::BitmapData::writeOnly);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    const std::size_t rowsPresent = rgba.size() / rowBytes;
    const int lastPixels = static_cast<int>((rgba.size() % rowBytes) / 4);

    for (int y = 0; y < height; ++y) {
        const auto row = static_cast<std::size_t>(y);
        const int present = row < rowsPresent ? width : (row == rowsPresent ? lastPixels : 0);
        const std::uint8_t* src = rgba.data() + row * rowBytes;

        if (bits.pixelFormat == juce::Image::ARGB && bits.pixelStride == 4) {
            std::uint8_t* dst = bits.getLinePointer(y);
            convertRow(src, dst, present);
            fillOpaqueBlack(dst + present * 4, width - present);
            continue;
        }
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = src + x * 4;
            bits.setPixelColour(x, y, x < present ? juce::Colour(p[0], p[1], p[2], p[3]) : juce::Colours::black);
        }
    }
}

} // namespace kelvane
