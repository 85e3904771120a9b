/*
 * Turns the detail entries of one style (blue or RGB, 150 per second) into shapes, one or none per
 * output column. A column covers the entries its time span touches, and its colour is their pooled
 * mean. When columns are finer than entries and no audio is known, the colour is interpolated
 * instead. With audio known, the height follows the PCM peak under the column; otherwise it comes
 * from the entries' height codes. The result is a rectangle for the blue style or a gradient mesh
 * for the RGB style.
 */
#include "engine/engines/rekordbox/detail.h"

#include <algorithm>
#include <cmath>

namespace kv::rekordbox {

namespace {

// A full-scale extent reaches this share of the half height.
constexpr double kExtentReach = 0.64;
// Entry heights (0 to 31) before any signal reach this share.
constexpr double kBlueEntryReach = 0.82;
constexpr double kRgbEntryReach = 1.0;
constexpr double kMaxEntryHeight = 31.0;

// One entry's colour (byte units, unrounded) and height code.
struct EntryLook {
    double channel[4];
    double height;
};

// In an RGB word v, red is v / 8192, green and blue are 3 bits at bits 10 and 7, and the height is
// 5 bits at bit 2; each code c becomes c·255/7. For blue, w = byte / 32 moves the colour from (40,
// 92, 255) at 0 to (240, 244, 255) at 7, and the low 5 bits give the height. Absent entries are
// transparent with height 0.
EntryLook look_of(const DetailSource& detail, int style, std::int64_t i) {
    if (style == kRgbStyle) {
        const auto word = i < 0 ? std::nullopt : detail.rgb(static_cast<std::uint64_t>(i));
        if (!word) return {{0.0, 0.0, 0.0, 0.0}, 0.0};
        const unsigned v = *word;
        return {{(v / 8192) * 255.0 / 7.0, ((v / 1024) % 8) * 255.0 / 7.0, ((v / 128) % 8) * 255.0 / 7.0, 255.0},
                static_cast<double>((v / 4) % 32)};
    }
    const auto byte = i < 0 ? std::nullopt : detail.blue(static_cast<std::uint64_t>(i));
    if (!byte) return {{40.0, 92.0, 0.0, 0.0}, 0.0};
    const unsigned w = *byte / 32;
    return {{40.0 + 200.0 * w / 7.0, 92.0 + 152.0 * w / 7.0, 255.0, 255.0}, static_cast<double>(*byte % 32)};
}

std::uint8_t pooled_byte(double v) { return static_cast<std::uint8_t>(std::trunc(std::clamp(v, 0.0, 255.0))); }
std::uint8_t rounded_byte(double v) { return static_cast<std::uint8_t>(std::round(std::clamp(v, 0.0, 255.0))); }

struct Look {
    Rgba colour;
    double height;
};

// Mean colour over [begin, end) (absent entries count); RGB takes the
// tallest height, BLUE the mean.
Look pool(const DetailSource& detail, int style, std::int64_t begin, std::int64_t end) {
    double sum[4] = {0.0, 0.0, 0.0, 0.0};
    double height = 0.0;
    for (std::int64_t k = begin; k < end; ++k) {
        const EntryLook e = look_of(detail, style, k);
        for (int c = 0; c < 4; ++c) sum[c] += e.channel[c];
        height = style == kRgbStyle ? std::max(height, e.height) : height + e.height;
    }
    const double n = static_cast<double>(end - begin);
    if (style != kRgbStyle) height /= n;
    return {{pooled_byte(sum[0] / n), pooled_byte(sum[1] / n), pooled_byte(sum[2] / n), pooled_byte(sum[3] / n)},
            height};
}

// x is a fractional entry index. At x = 3.25, entries 3 and 4 are weighted 0.75 and 0.25; colours
// are rounded and the height is kept fractional.
Look interpolated(const DetailSource& detail, int style, float x) {
    const double q = std::floor(static_cast<double>(x));
    const double f = static_cast<double>(x) - q;
    const EntryLook a = look_of(detail, style, static_cast<std::int64_t>(q));
    const EntryLook b = look_of(detail, style, static_cast<std::int64_t>(q) + 1);
    std::uint8_t c[4];
    for (int i = 0; i < 4; ++i) c[i] = rounded_byte(a.channel[i] + (b.channel[i] - a.channel[i]) * f);
    return {{c[0], c[1], c[2], c[3]}, a.height + (b.height - a.height) * f};
}

// Halves every channel, alpha included, with rounding; used for the gradient's top and bottom
// edges.
Rgba fade(Rgba c) {
    auto half = [](std::uint8_t v) { return static_cast<std::uint8_t>(std::round(v * 0.5)); };
    return {half(c.red), half(c.green), half(c.blue), half(c.alpha)};
}

// Vertex rows at the centre (full colour), the top and the bottom (faded). The indices form two
// quads, top-to-centre and centre-to-bottom, each as two triangles.
Mesh gradient(float x0, float x1, float centre, float top, float bottom, Rgba colour) {
    const Rgba edge = fade(colour);
    return Mesh{{Vertex{x0, centre, colour}, Vertex{x1, centre, colour}, Vertex{x0, top, edge}, Vertex{x1, top, edge},
                 Vertex{x0, bottom, edge}, Vertex{x1, bottom, edge}},
                {2, 3, 1, 2, 1, 0, 0, 1, 5, 0, 5, 4}};
}

}  // namespace

void detail_source(const DetailSource& detail, int style, const PcmSource& pcm, const DetailRequest& request,
                   std::vector<Shape>& shapes) {
    shapes.clear();
    const std::int64_t n = static_cast<std::int64_t>(detail.count(style));
    const std::int64_t first = static_cast<std::int64_t>(detail.first());
    const double centre = request.scale / 2.0;
    // Audio counts as known only with a positive peak and at least one frame.
    const bool audio_known = pcm.peak() > 0.0 && pcm.len() > 0;
    // True when there are more columns than entries over the span, e.g. 300 columns over 1 s
    // against 150 entries.
    const bool finer_than_entries =
        static_cast<double>(request.columns) / (static_cast<double>(kEntriesPerSecond) * request.span) > 1.0;
    const float columns = static_cast<float>(request.columns);
    const float rate = static_cast<float>(pcm.rate());
    const float entries_per_second = static_cast<float>(kEntriesPerSecond);

    for (std::uint32_t e = 0; e < request.columns; ++e) {
        // Column time in single precision.
        const float g = static_cast<float>(e) / columns * request.span + request.start;
        const float f = static_cast<float>(e + 1) / columns * request.span + request.start;
        const std::int64_t i = static_cast<std::int64_t>(std::floor(g * entries_per_second));
        // j is at least i + 1, so every column touches an entry. With 300 columns over 1 s from 0,
        // column 0 has f·150 = 0.5, so j is raised from 0 to 1.
        const std::int64_t j = std::max(static_cast<std::int64_t>(std::floor(f * entries_per_second)), i + 1);
        // Skips columns that lie wholly past the last entry emitted or wholly before the first one
        // held.
        if (!(i < n && first < j)) continue;
        const std::int64_t begin = std::max({i, std::int64_t{0}, first});
        const std::int64_t end = std::min(n, j);
        if (begin >= end) continue;  // nothing emitted yet

        const float x0 = static_cast<float>(e);
        const float x1 = static_cast<float>(e + 1);
        if (audio_known) {
            const Look look = pool(detail, style, begin, end);
            // Frames [b, stop) under the column: at least one, and none past the PCM length. A
            // column whose extrema come back empty is skipped.
            const std::uint64_t b = static_cast<std::uint64_t>(std::trunc(rate * std::max(0.0f, g)));
            const std::uint64_t to = static_cast<std::uint64_t>(std::trunc(rate * std::max(0.0f, f)));
            const std::uint64_t stop = std::min(pcm.len(), std::max(b + 1, to));
            const auto extent = pcm.extrema(b, stop);
            if (!extent) continue;
            // Only the maximum is used; with m = 1, the bar reaches 0.64 of the half height plus
            // one unit on each side.
            const double m = extent->max;
            // At least 2 units tall, so silence between sounds stays visible.
            const double reach = m * centre * kExtentReach;
            shapes.emplace_back(Rectangle{x0, static_cast<float>(centre - reach - 1.0), x1,
                                          static_cast<float>(centre + reach + 1.0), look.colour});
            continue;
        }

        // No signal yet: height and colour from the entries alone,
        // interpolated between entries when columns are finer than entries.
        const Look look = finer_than_entries
                              ? interpolated(detail, style,
                                             std::max(0.0f, (g + f) / 2.0f * entries_per_second - 0.5f))
                              : pool(detail, style, begin, end);
        const double k = style == kRgbStyle ? kRgbEntryReach : kBlueEntryReach;
        // A height code of 31 reaches k of the half height, plus one unit.
        const double a = look.height / kMaxEntryHeight * centre * k + 1.0;
        const float top = static_cast<float>(centre - a);
        const float bottom = static_cast<float>(centre + a);
        if (style == kRgbStyle) {
            shapes.emplace_back(gradient(x0, x1, static_cast<float>(centre), top, bottom, look.colour));
        } else {
            shapes.emplace_back(Rectangle{x0, top, x1, bottom, look.colour});
        }
    }
}

}  // namespace kv::rekordbox
