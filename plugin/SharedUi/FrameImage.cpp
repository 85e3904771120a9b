/*
 * Converts straight-alpha RGBA engine pixels into JUCE images, either as premultiplied ARGB or as
 * RGB drawn over black. SSE2 and SSSE3 fast paths fall back to scalar loops that round the same
 * way. rgbaToImage converts whole frames and pads missing pixels with opaque black. moveRgbBands,
 * and moveRgbImage as its one-band case, copies the shifted part of each row from a previous RGB
 * image and converts only the newly drawn columns. Both write into the target in place only when
 * reusable accepts it, and otherwise allocate a new software image.
 */
#include "SharedUi/FrameImage.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
// Marks the SSSE3 routine for compiling with a per-function target attribute;
// convertRowOverBlackFast then picks it at run time only if the processor reports SSSE3.
#define KELVANE_FRAME_IMAGE_SSSE3 1
#endif

namespace kelvane {

#if JUCE_BIG_ENDIAN
#error "The pixel conversion below writes ARGB in little-endian byte order"
#endif

namespace {

// A reference count of 1 means no other Image shares these pixels, so writing them in place
// changes no image held elsewhere.
bool reusable(const juce::Image& image, int width, int height, juce::Image::PixelFormat format) {
    return image.isValid() && image.getWidth() == width && image.getHeight() == height &&
           image.getFormat() == format && image.getReferenceCount() == 1;
}

// Straight RGBA to premultiplied ARGB, which sits in memory as blue, green,
// red, alpha.
inline std::uint32_t premultipliedArgb(std::uint32_t v) noexcept {
    // v is little-endian RGBA: red in the low byte, alpha in the high one.
    const std::uint32_t a = v >> 24;
    // Opaque: green and alpha stay, red (low byte) and blue (third byte) swap. For example
    // 0xff332211 becomes 0xff112233, stored as 33 22 11 ff.
    if (a == 0xffu) return (v & 0xff00ff00u) | ((v & 0xffu) << 16) | ((v >> 16) & 0xffu);
    // Fully transparent pixels become all zero, whatever their colour bytes held.
    if (a == 0u) return 0u;
    const std::uint32_t r = v & 0xffu, g = (v >> 8) & 0xffu, b = (v >> 16) & 0xffu;
    // (c*a+127)>>8 approximates c*a/255. For example red 200 at alpha 128 gives (25600+127)>>8 =
    // 100.
    return (a << 24) | (((r * a + 127u) >> 8) << 16) | (((g * a + 127u) >> 8) << 8) | ((b * a + 127u) >> 8);
}

// Runs groups of four pixels through SSE2 and leaves the remainder to the scalar loop, which also
// handles every pixel when SSE2 is absent. Both give the same bytes as premultipliedArgb, since an
// alpha of 0 scales every colour to 0.
inline void convertRow(const std::uint8_t* src, std::uint8_t* dst, int pixels) noexcept {
    int x = 0;
#if defined(__SSE2__)
    const __m128i alphaMask = _mm_set1_epi32(static_cast<int>(0xff000000u));
    const __m128i keep = _mm_set1_epi32(static_cast<int>(0xff00ff00u));
    const __m128i lowByte = _mm_set1_epi32(0xff);
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi16(127);
    const __m128i full = _mm_set1_epi16(255);
    // Sets lanes 3 and 7 (each pixel's alpha) so that alpha passes unscaled.
    const __m128i alphaLanes = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
    // Two pixels as 16-bit lanes r, g, b, a: premultiplied, red and blue swapped.
    const auto premultiplyPair = [&](__m128i x) {
        // Broadcasts each pixel's alpha (lane 3 or 7) across its own four lanes.
        const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xff), 0xff);
        // The largest product plus rounding, 255*255+127 = 65152, fits in an unsigned 16-bit lane,
        // so the low-half multiply loses nothing.
        const __m128i scaled = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(x, a), half), 8);
        // Opaque pixels keep all four lanes unchanged, which matches the scalar path's early
        // return and avoids rounding 255 down to 254.
        const __m128i asIs = _mm_or_si128(_mm_cmpeq_epi16(a, full), alphaLanes);
        const __m128i out = _mm_or_si128(_mm_and_si128(asIs, x), _mm_andnot_si128(asIs, scaled));
        // Lane 0 takes lane 2 and lane 2 takes lane 0, so red and blue swap while green and alpha
        // stay.
        constexpr int swapRedBlue = _MM_SHUFFLE(3, 0, 1, 2);
        return _mm_shufflehi_epi16(_mm_shufflelo_epi16(out, swapRedBlue), swapRedBlue);
    };
    for (; x + 4 <= pixels; x += 4, src += 16, dst += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        __m128i out;
        // The mask is 0xffff only when all four 32-bit lanes have alpha 0xff.
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(v, alphaMask), alphaMask)) == 0xffff) {
            // Four opaque pixels, the common case: only red and blue swap.
            const __m128i red = _mm_slli_epi32(_mm_and_si128(v, lowByte), 16);
            const __m128i blue = _mm_and_si128(_mm_srli_epi32(v, 16), lowByte);
            out = _mm_or_si128(_mm_and_si128(v, keep), _mm_or_si128(red, blue));
        } else {
            // Widens the bytes to 16-bit lanes, two pixels per half. The saturating pack never
            // clamps, because every result is at most 255.
            out = _mm_packus_epi16(premultiplyPair(_mm_unpacklo_epi8(v, zero)),
                                   premultiplyPair(_mm_unpackhi_epi8(v, zero)));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), out);
    }
#endif
    // memcpy reads and writes each pixel without alignment assumptions.
    for (; x < pixels; ++x, src += 4, dst += 4) {
        std::uint32_t p;
        std::memcpy(&p, src, 4);
        p = premultipliedArgb(p);
        std::memcpy(dst, &p, 4);
    }
}

// Straight RGBA over black as 0x00RRGGBB (in memory blue, green, red), with
// the same rounding as the premultiplication above.
inline std::uint32_t overBlack(std::uint32_t v) noexcept {
    const std::uint32_t a = v >> 24;
    std::uint32_t r = v & 0xffu, g = (v >> 8) & 0xffu, b = (v >> 16) & 0xffu;
    // Opaque pixels skip the scaling, which would otherwise turn 255 into 254. Other alphas round
    // exactly like premultipliedArgb, so RGB and ARGB targets show the same colour over black.
    if (a != 0xffu) {
        r = (r * a + 127u) >> 8;
        g = (g * a + 127u) >> 8;
        b = (b * a + 127u) >> 8;
    }
    // Alpha is dropped: the result occupies only the low three bytes.
    return (r << 16) | (g << 8) | b;
}

// One row into RGB pixels `stride` bytes apart: 4-byte stores, whose fourth
// byte the next pixel overwrites, but for the row's last pixel.
inline void convertRowOverBlack(const std::uint8_t* src, std::uint8_t* dst, int pixels, int stride) noexcept {
    int x = 0;
    // Only packed 3-byte pixels take the grouped path; wider strides go pixel by pixel below.
    if (stride == 3) {
        // Four opaque pixels, the common case, as three 4-byte stores.
        const auto bgr = [](std::uint32_t v) { return ((v & 0xffu) << 16) | (v & 0xff00u) | ((v >> 16) & 0xffu); };
        for (; x + 4 <= pixels; x += 4, src += 16, dst += 12) {
            std::uint32_t p[4];
            std::memcpy(p, src, 16);
            // The AND of the four alpha bytes is 0xff only if every one of them is 0xff.
            if ((p[0] & p[1] & p[2] & p[3]) >> 24 != 0xffu) {
                for (int i = 0; i < 4; ++i) {
                    const std::uint32_t one = overBlack(p[i]);
                    // The last pixel stores only 3 bytes, so nothing after the converted range is
                    // written.
                    std::memcpy(dst + 3 * i, &one, x + i + 1 < pixels ? 4 : 3);
                }
                continue;
            }
            const std::uint32_t q0 = bgr(p[0]), q1 = bgr(p[1]), q2 = bgr(p[2]), q3 = bgr(p[3]);
            // Packs four 3-byte pixels into three little-endian words: q0 plus q1's first byte,
            // q1's last two bytes plus q2's first two, then q2's last byte plus all of q3.
            const std::uint32_t w[3] = {q0 | q1 << 24, q1 >> 8 | q2 << 16, q2 >> 16 | q3 << 8};
            std::memcpy(dst, w, 12);
        }
    }
    for (; x < pixels; ++x, src += 4, dst += stride) {
        std::uint32_t v;
        std::memcpy(&v, src, 4);
        const std::uint32_t bgr = overBlack(v);
        // With a stride of 4 or more, the fourth byte lands in the pixel's own spare byte as 0.
        // With a stride of 3, the next pixel overwrites it.
        std::memcpy(dst, &bgr, x + 1 < pixels ? 4 : 3);
    }
}

#if KELVANE_FRAME_IMAGE_SSSE3
// The same into packed RGB (stride 3), sixteen opaque pixels at a time with
// byte shuffles; a group holding any other pixel goes the scalar way.
__attribute__((target("ssse3"))) void convertRowOverBlackSsse3(const std::uint8_t* src, std::uint8_t* dst,
                                                                int pixels) noexcept {
    // Four RGBA pixels to blue, green, red each, in the low twelve bytes.
    const __m128i toBgr = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m128i alphaMask = _mm_set1_epi32(static_cast<int>(0xff000000u));
    int x = 0;
    // Each step turns 64 source bytes (16 pixels) into 48 destination bytes, written as three
    // 16-byte stores.
    for (; x + 16 <= pixels; x += 16, src += 64, dst += 48) {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
        const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32));
        const __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 48));
        // ANDing the four vectors leaves an alpha byte at 0xff only where all four pixels in that
        // lane are opaque.
        const __m128i alphas = _mm_and_si128(_mm_and_si128(v0, v1), _mm_and_si128(v2, v3));
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(alphas, alphaMask), alphaMask)) != 0xffff) {
            // A group with any non-opaque pixel is converted by the scalar routine. The loop's own
            // increments then move past it.
            convertRowOverBlack(src, dst, 16, 3);
            continue;
        }
        // toBgr's -1 indices zero the top four bytes, so each ORed neighbour fills only the space
        // left free.
        const __m128i c0 = _mm_shuffle_epi8(v0, toBgr), c1 = _mm_shuffle_epi8(v1, toBgr);
        const __m128i c2 = _mm_shuffle_epi8(v2, toBgr), c3 = _mm_shuffle_epi8(v3, toBgr);
        // c0's 12 bytes followed by c1's first 4 bytes.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_or_si128(c0, _mm_slli_si128(c1, 12)));
        // c1's remaining 8 bytes followed by c2's first 8 bytes.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_or_si128(_mm_srli_si128(c1, 4), _mm_slli_si128(c2, 8)));
        // c2's last 4 bytes followed by all 12 of c3's bytes.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32), _mm_or_si128(_mm_srli_si128(c2, 8), _mm_slli_si128(c3, 4)));
    }
    // Converts the fewer-than-16 leftover pixels. A count of 0 writes nothing.
    convertRowOverBlack(src, dst, pixels - x, 3);
}
#endif

// convertRowOverBlack with the fastest code the processor runs.
void convertRowOverBlackFast(const std::uint8_t* src, std::uint8_t* dst, int pixels, int stride) noexcept {
#if KELVANE_FRAME_IMAGE_SSSE3
    // A function-local static runs the processor check once, and its initialisation is
    // thread-safe.
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3 && stride == 3) return convertRowOverBlackSsse3(src, dst, pixels);
#endif
    convertRowOverBlack(src, dst, pixels, stride);
}

// Pixels are stored blue, green, red, alpha, so colour bytes go to 0 and alpha to 255. A count of
// 0 or less writes nothing.
inline void fillOpaqueBlack(std::uint8_t* dst, int pixels) noexcept {
    for (int x = 0; x < pixels; ++x, dst += 4) {
        dst[0] = dst[1] = dst[2] = 0;
        dst[3] = 255;
    }
}

} // namespace

bool moveRgbImage(const juce::Image& previous, int shift, int redrawn, const std::vector<std::uint8_t>& rgba,
                  int width, int height, juce::Image& target) {
    // One band spanning the full height, moved as the single shift and redrawn pair.
    return moveRgbBands(previous, {BandMove{shift, redrawn}}, height, rgba, width, height, target);
}

bool moveRgbBands(const juce::Image& previous, const std::vector<BandMove>& moves, int bandHeight,
                  const std::vector<std::uint8_t>& rgba, int width, int height, juce::Image& target) {
    // Requires 0 <= shift <= redrawn <= width so that the copied span stays inside previous's row.
    // For example, with width 100, shift 10 and redrawn 25, columns 10..84 are copied to 0..74 and
    // 25 columns are converted into 75..99.
    const bool possible = std::all_of(moves.begin(), moves.end(), [width](const BandMove& m) {
        return m.shift >= 0 && m.redrawn >= m.shift && m.redrawn <= width;
    });
    // The bands must tile the height exactly, and the product is formed in 64 bits. A target
    // sharing previous's pixel data would read its own output, so it is refused.
    if (!possible || moves.empty() || bandHeight <= 0 ||
        static_cast<std::int64_t>(moves.size()) * bandHeight != height || !previous.isValid() ||
        previous.getFormat() != juce::Image::RGB || previous.getWidth() != width || previous.getHeight() != height ||
        rgba.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4 ||
        target.getPixelData() == previous.getPixelData())
        return false;
    if (!reusable(target, width, height, juce::Image::RGB))
        target = juce::Image(juce::Image::RGB, width, height, false, juce::SoftwareImageType());

    const juce::Image::BitmapData from(previous, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData bits(target, juce::Image::BitmapData::writeOnly);
    // The byte copy needs both images to use the same pixel stride. A stride under 3 cannot hold
    // the 3-byte pixel stores.
    if (from.pixelStride != bits.pixelStride || bits.pixelStride < 3) return false;
    const auto stride = static_cast<std::size_t>(bits.pixelStride);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
        // Band index is the row divided by bandHeight. For example, with bandHeight 32, row 40
        // uses band 1.
        const BandMove& m = moves[static_cast<std::size_t>(y / bandHeight)];
        const int kept = width - m.redrawn;
        std::uint8_t* dst = bits.getLinePointer(y);
        // Copies the kept columns, starting shift pixels into previous's row, to the start of the
        // target row.
        std::memcpy(dst, from.getLinePointer(y) + static_cast<std::size_t>(m.shift) * stride,
                    static_cast<std::size_t>(kept) * stride);
        // The redrawn columns come from this row's RGBA, starting at column kept, and land right
        // after the copied pixels.
        convertRowOverBlackFast(rgba.data() + static_cast<std::size_t>(y) * rowBytes + static_cast<std::size_t>(kept) * 4,
                                dst + static_cast<std::size_t>(kept) * stride, m.redrawn, bits.pixelStride);
    }
    return true;
}

void rgbaToImage(const std::vector<std::uint8_t>& rgba, int width, int height, juce::Image& target,
                 juce::Image::PixelFormat format) {
    // A width or height of 0 or less gives a null image.
    if (width <= 0 || height <= 0) {
        target = juce::Image();
        return;
    }
    // Any format other than RGB is treated as ARGB.
    if (format != juce::Image::RGB) format = juce::Image::ARGB;
    if (!reusable(target, width, height, format))
        target = juce::Image(format, width, height, false, juce::SoftwareImageType());

    juce::Image::BitmapData bits(target, juce::Image::BitmapData::writeOnly);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    // For a short buffer, rows below rowsPresent are complete, row rowsPresent holds lastPixels
    // pixels and later rows hold none. For example, width 10 with 100 bytes gives 2 full rows and
    // 5 pixels in row 2. Trailing bytes that do not make a whole pixel are ignored.
    const std::size_t rowsPresent = rgba.size() / rowBytes;
    const int lastPixels = static_cast<int>((rgba.size() % rowBytes) / 4);

    for (int y = 0; y < height; ++y) {
        const auto row = static_cast<std::size_t>(y);
        const int present = row < rowsPresent ? width : (row == rowsPresent ? lastPixels : 0);
        // Only the first `present` pixels of src are read.
        const std::uint8_t* src = rgba.data() + row * rowBytes;

        if (bits.pixelFormat == juce::Image::RGB && bits.pixelStride >= 3) {
            std::uint8_t* dst = bits.getLinePointer(y);
            // Missing pixels are zero-filled, which is black in RGB.
            convertRowOverBlackFast(src, dst, present, bits.pixelStride);
            std::memset(dst + static_cast<std::size_t>(present) * static_cast<std::size_t>(bits.pixelStride), 0,
                        static_cast<std::size_t>(width - present) * static_cast<std::size_t>(bits.pixelStride));
            continue;
        }
        if (bits.pixelFormat == juce::Image::ARGB && bits.pixelStride == 4) {
            std::uint8_t* dst = bits.getLinePointer(y);
            // Missing pixels get alpha 255, so they show as opaque black.
            convertRow(src, dst, present);
            fillOpaqueBlack(dst + present * 4, width - present);
            continue;
        }
        // Any other layout goes through setPixelColour one pixel at a time, taking straight-alpha
        // colours.
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = src + x * 4;
            bits.setPixelColour(x, y, x < present ? juce::Colour(p[0], p[1], p[2], p[3]) : juce::Colours::black);
        }
    }
}

} // namespace kelvane
