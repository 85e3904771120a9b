/*
 * Copies a column range of an opaque RGB image straight into a software renderer's target image,
 * outside JUCE's general image fill. It returns false, having drawn nothing, when any condition
 * fails. It reads the renderer's protected saved state through a member pointer, requires a pure
 * translation and a rectangle-list clip, and then walks each clip rectangle row by row. Rows
 * become ARGB (with SSSE3 shuffles when the CPU has them), or RGB bytes are copied into an RGB
 * target.
 */
#include "PluginEditor/FrameBlit.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
// Compiled only for x86 targets; whether it runs is decided at run time.
#define KELVANE_FRAME_BLIT_SSSE3 1
#endif

#if JUCE_BIG_ENDIAN
#error "The row copy below writes ARGB in little-endian byte order"
#endif

namespace kelvane {

namespace {

using SavedState = juce::RenderingHelpers::SoftwareRendererSavedState;
using RectangleListRegion = juce::RenderingHelpers::ClipRegions<SavedState>::RectangleListRegion;

// The renderer keeps its current state (target image, transform, clip) in a
// protected member; a pointer to that member, formed in a derived class,
// reads it from any renderer. Never instantiated.
struct StateAccess final : juce::LowLevelGraphicsSoftwareRenderer {
    static SavedState& current(juce::LowLevelGraphicsSoftwareRenderer& renderer) noexcept {
        // The member pointer is formed inside the derived class, where the protected member is
        // reachable, and then applied to any renderer.
        return *(renderer.*(&StateAccess::stack));
    }
};

// RGB pixels (blue, green, red in memory) to opaque ARGB (blue, green, red,
// 255), the value JUCE's fill stores for an RGB source: four pixels from
// three 4-byte loads.
void rgbRowToArgbScalar(const std::uint8_t* src, std::uint8_t* dst, int pixels) noexcept {
    int x = 0;
    for (; x + 4 <= pixels; x += 4, src += 12, dst += 16) {
        std::uint32_t w[3];
        std::memcpy(w, src, 12);
        // The little-endian words hold B0 G0 R0 B1 | G1 R1 B2 G2 | R2 B3 G3 R3. So pixel 1 is (w0
        // >> 24) for B1, joined with w1 << 8 for G1 and R1, and the alpha bits then overwrite the
        // top byte.
        const std::uint32_t p[4] = {w[0] | 0xff000000u, (w[0] >> 24) | (w[1] << 8) | 0xff000000u,
                                    (w[1] >> 16) | (w[2] << 16) | 0xff000000u, (w[2] >> 8) | 0xff000000u};
        std::memcpy(dst, p, 16);
    }
    // The last 0 to 3 pixels, one byte at a time.
    for (; x < pixels; ++x, src += 3, dst += 4) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
        dst[3] = 0xff;
    }
}

#if KELVANE_FRAME_BLIT_SSSE3
// The same, sixteen pixels (48 bytes) at a time with byte shuffles.
__attribute__((target("ssse3"))) void rgbRowToArgbSsse3(const std::uint8_t* src, std::uint8_t* dst,
                                                         int pixels) noexcept {
    // Indices -1 zero the fourth byte of each pixel, which the OR with alpha then sets to 255.
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xff000000u));
    int x = 0;
    for (; x + 16 <= pixels; x += 16, src += 48, dst += 64) {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
        const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32));
        const __m128i p0 = _mm_shuffle_epi8(v0, spread);
        // Byte 12 of the 48 starts pixel 4; the second shuffle starts at byte 24 (pixel 8), and
        // the shift starts at byte 36 (pixel 12).
        const __m128i p1 = _mm_shuffle_epi8(_mm_alignr_epi8(v1, v0, 12), spread);
        const __m128i p2 = _mm_shuffle_epi8(_mm_alignr_epi8(v2, v1, 8), spread);
        const __m128i p3 = _mm_shuffle_epi8(_mm_srli_si128(v2, 4), spread);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_or_si128(p0, alpha));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_or_si128(p1, alpha));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32), _mm_or_si128(p2, alpha));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 48), _mm_or_si128(p3, alpha));
    }
    // Fewer than 16 pixels remain for the scalar loop.
    rgbRowToArgbScalar(src, dst, pixels - x);
}
#endif

void rgbRowToArgb(const std::uint8_t* src, std::uint8_t* dst, int pixels) noexcept {
#if KELVANE_FRAME_BLIT_SSSE3
    // The CPU check runs once per process.
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3) return rgbRowToArgbSsse3(src, dst, pixels);
#endif
    rgbRowToArgbScalar(src, dst, pixels);
}

void rgbRowToRgb(const std::uint8_t* src, std::uint8_t* dst, int pixels, int dstStride) noexcept {
    // A packed RGB target takes the whole row in one copy.
    if (dstStride == 3) {
        std::memcpy(dst, src, static_cast<std::size_t>(pixels) * 3);
        return;
    }
    for (int x = 0; x < pixels; ++x, src += 3, dst += dstStride) std::memcpy(dst, src, 3);
}

} // namespace

bool copyOpaqueColumns(juce::Graphics& g, const juce::Image& image, int x0, int sx, int cw) {
    // (An image fill repeats the image beyond its edges.)
    if (image.isNull() || image.getFormat() != juce::Image::RGB || sx < 0 || cw < 0 || sx + cw > image.getWidth())
        return false;
    auto* renderer = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*>(&g.getInternalContext());
    if (renderer == nullptr) return false;
    SavedState& state = StateAccess::current(*renderer);
    // A pure translation maps each source pixel to exactly one device pixel.
    if (!state.transform.isOnlyTranslated || state.image.isNull()) return false;
    const juce::Image::PixelFormat targetFormat = state.image.getFormat();
    if (targetFormat != juce::Image::ARGB && targetFormat != juce::Image::RGB) return false;
    // A null clip means nothing is visible, so nothing is drawn and the call still succeeds.
    if (state.clip == nullptr) return true; // nothing visible
    const auto* region = dynamic_cast<const RectangleListRegion*>(state.clip.get());
    if (region == nullptr) return false;

    const juce::Image::BitmapData from(image, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData to(state.image, juce::Image::BitmapData::readWrite);
    // The loops below step 3 bytes per source pixel and write 4 bytes per ARGB pixel, so any other
    // layout is refused.
    if (from.pixelStride != 3 || (targetFormat == juce::Image::ARGB && to.pixelStride != 4) ||
        (targetFormat == juce::Image::RGB && to.pixelStride < 3))
        return false;

    // In device pixels (the target's): the columns shown, and where their
    // source starts.
    const juce::Point<int> origin = state.transform.offset;
    const juce::Rectangle<int> shown = juce::Rectangle<int>(x0, 0, cw, image.getHeight()) + origin;
    const juce::Rectangle<int> target = shown.getIntersection(state.image.getBounds());
    // With x0 10, an origin of 5,20 and sx 100, sourceX is 85: device x 15 reads source column
    // 100, and device row 20 reads source row 0.
    const int sourceX = sx - x0 - origin.x, sourceY = -origin.y; // source = device + these

    for (const juce::Rectangle<int>& clipped : region->clip) {
        // Each clip rectangle is limited to the shown columns inside the target image, so every
        // pointer stays within both bitmaps.
        const juce::Rectangle<int> part = clipped.getIntersection(target);
        if (part.isEmpty()) continue;
        for (int y = part.getY(); y < part.getBottom(); ++y) {
            const std::uint8_t* src = from.getPixelPointer(part.getX() + sourceX, y + sourceY);
            std::uint8_t* dst = to.getPixelPointer(part.getX(), y);
            if (targetFormat == juce::Image::ARGB)
                rgbRowToArgb(src, dst, part.getWidth());
            else
                rgbRowToRgb(src, dst, part.getWidth(), to.pixelStride);
        }
    }
    return true;
}

} // namespace kelvane
