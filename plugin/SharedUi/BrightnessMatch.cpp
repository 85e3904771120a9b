#include "SharedUi/BrightnessMatch.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "SharedUi/BrightnessTables.h"

namespace kelvane {

#if JUCE_BIG_ENDIAN
#error "The ARGB fast path below reads pixels in little-endian byte order"
#endif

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

// ceil(2^32 / a): c * 255 / a == (c * 255 * reciprocal[a]) >> 32 exactly for
// every c * 255 below 2^16, since the rounding error stays below 1 / a.
constexpr std::array<std::uint64_t, 256> kReciprocal = [] {
    std::array<std::uint64_t, 256> table{};
    for (std::uint64_t a = 1; a < 256; ++a) table[a] = ((std::uint64_t{1} << 32) + a - 1) / a;
    return table;
}();

// min(255, c * 255 / a) without a division; a is 1..254.
inline std::uint32_t unpremultiply(std::uint32_t c, std::uint32_t a) noexcept {
    return std::min(0xffu, static_cast<std::uint32_t>((std::uint64_t{c * 0xffu} * kReciprocal[a]) >> 32));
}

// One premultiplied ARGB pixel (in memory blue, green, red, alpha). Opaque
// pixels are one table lookup per channel; translucent ones are unpremultiplied,
// matched and premultiplied again with the same integer steps as JUCE's
// getPixelColour and setPixelColour.
inline std::uint32_t matchArgbPixel(std::uint32_t v, const std::uint8_t* rows) noexcept {
    const std::uint32_t a = v >> 24;
    std::uint32_t b = v & 0xffu, g = (v >> 8) & 0xffu, r = (v >> 16) & 0xffu;
    if (a == 0xffu) {
        // No branch on m: row 0 maps black to black and row 255 is the identity.
        const std::uint8_t* row = rows + std::max({b, g, r}) * 256u;
        return 0xff000000u | (std::uint32_t{row[r]} << 16) | (std::uint32_t{row[g]} << 8) | row[b];
    }
    if (a == 0u) return v;
    b = unpremultiply(b, a);
    g = unpremultiply(g, a);
    r = unpremultiply(r, a);
    const std::uint32_t m = std::max({b, g, r});
    if (m == 0u) return v;
    const std::uint8_t* row = rows + m * 256u;
    b = (row[b] * a + 0x7fu) >> 8;
    g = (row[g] * a + 0x7fu) >> 8;
    r = (row[r] * a + 0x7fu) >> 8;
    return (a << 24) | (r << 16) | (g << 8) | b;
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

    const std::uint8_t* rows = channels[static_cast<std::size_t>(mode)][0].data();
    const std::uint8_t* src = from.getLinePointer(y);
    std::uint8_t* dst = bits.getLinePointer(y);
    int x = 0;
#if defined(__SSE2__)
    // Four opaque pixels that are each black or at full brightness stay as
    // they are; frames are mostly such background.
    const __m128i alphaMask = _mm_set1_epi32(static_cast<int>(0xff000000u));
    const __m128i lowByte = _mm_set1_epi32(0xff);
    for (; x + 4 <= width; x += 4, src += 16, dst += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i opaque = _mm_cmpeq_epi32(_mm_and_si128(v, alphaMask), alphaMask);
        const __m128i m = _mm_and_si128(_mm_max_epu8(_mm_max_epu8(v, _mm_srli_epi32(v, 8)), _mm_srli_epi32(v, 16)), lowByte);
        const __m128i unchanged = _mm_and_si128(
            opaque, _mm_or_si128(_mm_cmpeq_epi32(m, _mm_setzero_si128()), _mm_cmpeq_epi32(m, lowByte)));
        if (_mm_movemask_epi8(unchanged) == 0xffff) {
            if (src != dst) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v);
            continue;
        }
        for (int i = 0; i < 16; i += 4) {
            std::uint32_t p;
            std::memcpy(&p, src + i, 4);
            p = matchArgbPixel(p, rows);
            std::memcpy(dst + i, &p, 4);
        }
    }
#endif
    for (; x < width; ++x, src += 4, dst += 4) {
        std::uint32_t p;
        std::memcpy(&p, src, 4);
        p = matchArgbPixel(p, rows);
        std::memcpy(dst, &p, 4);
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
