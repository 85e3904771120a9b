#include "SharedUi/BrightnessMatch.h"

#include <algorithm>
#include <cstring>

#include "SharedUi/BrightnessTables.h"

namespace kelvane {

namespace {

int clampMode(int mode) { return std::clamp(mode, 0, kBrightnessModeCount - 1); }

// Any pixel format, any alpha: through unpremultiplied colours.
void matchColourPixel(juce::Image::BitmapData& bits, int x, int y, int mode) {
    const juce::Colour colour = bits.getPixelColour(x, y);
    const int r = colour.getRed(), g = colour.getGreen(), b = colour.getBlue();
    const int m = std::max({r, g, b});
    if (m == 0) return;
    const float gain = brightnessScale(mode, m);
    bits.setPixelColour(x, y, juce::Colour(scaleChannel(r, gain), scaleChannel(g, gain), scaleChannel(b, gain),
                                           colour.getAlpha()));
}

// Reads row y of `from` (same size and format as `bits`) and writes the matched
// row into `bits`; `from` may be `bits` itself.
void matchRow(const juce::Image::BitmapData& from, juce::Image::BitmapData& bits, int y, int mode,
              const BrightnessChannelTable& channels) {
    const int width = bits.width;
    if (bits.pixelFormat != juce::Image::ARGB || bits.pixelStride != 4) {
        if (&from != &bits)
            std::memcpy(bits.getLinePointer(y), from.getLinePointer(y),
                        static_cast<std::size_t>(width) * static_cast<std::size_t>(bits.pixelStride));
        for (int x = 0; x < width; ++x) matchColourPixel(bits, x, y, mode);
        return;
    }

    const auto& rows = channels[static_cast<std::size_t>(mode)];
    const std::uint8_t* src = from.getLinePointer(y);
    std::uint8_t* dst = bits.getLinePointer(y);
    for (int x = 0; x < width; ++x, src += 4, dst += 4) {
        const std::uint8_t c0 = src[0], c1 = src[1], c2 = src[2], a = src[3];
        if (a == 255) {
            // Opaque: premultiplied equals straight, one lookup per channel.
            const auto& row = rows[std::max({c0, c1, c2})];
            dst[0] = row[c0];
            dst[1] = row[c1];
            dst[2] = row[c2];
            dst[3] = 255;
        } else {
            dst[0] = c0;
            dst[1] = c1;
            dst[2] = c2;
            dst[3] = a;
            if ((c0 | c1 | c2) != 0) matchColourPixel(bits, x, y, mode);
        }
    }
}

void matchInPlace(juce::Image& image, int mode) {
    const auto& channels = brightnessChannels();
    juce::Image::BitmapData bits(image, juce::Image::BitmapData::readWrite);
    for (int y = 0; y < bits.height; ++y) matchRow(bits, bits, y, mode, channels);
}

} // namespace

juce::Image matchWaveformBrightness(const juce::Image& source, int mode) {
    if (source.isNull()) return {};
    juce::Image copy = source.createCopy();
    matchInPlace(copy, clampMode(mode));
    return copy;
}

void matchWaveformBrightness(const juce::Image& source, int mode, juce::Image& target) {
    if (source.isNull()) {
        target = juce::Image();
        return;
    }
    // Rows are copied byte for byte, so the formats must agree.
    const bool reuse = target.isValid() && target.getWidth() == source.getWidth() &&
                       target.getHeight() == source.getHeight() && target.getFormat() == juce::Image::ARGB &&
                       source.getFormat() == juce::Image::ARGB && target.getReferenceCount() == 1;
    if (!reuse) {
        target = matchWaveformBrightness(source, mode);
        return;
    }
    const auto& channels = brightnessChannels();
    const juce::Image::BitmapData from(source, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData bits(target, juce::Image::BitmapData::readWrite);
    const int clamped = clampMode(mode);
    for (int y = 0; y < bits.height; ++y) matchRow(from, bits, y, clamped, channels);
}

} // namespace kelvane
