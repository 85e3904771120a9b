/*
 * Serialises PeaksData as the JSON or binary peaks format, and supplies the two conversions they
 * need: column_colour reduces one picture column to a weighted mean colour, peak_value_16 scales a
 * float sample to 16 bits. Both writers read `ranges` column-major (column x, channel ch at x *
 * channels + ch) and walk the modes in the order given, each carrying one colour per column.
 */
#include "tools/offline_render/peaks_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "tools/offline_render/mode_table.h"
#include "tools/offline_render/track_geometry.h"

namespace kelvane::render {
namespace {

// Written into the binary header and the JSON "version" field respectively.
constexpr std::uint16_t kBinaryVersion = 1;
constexpr int kJsonVersion = 1;

// Escapes quote, backslash and bytes below 0x20; bytes from 0x80 up pass unchanged, so UTF-8 text
// stays as it was.
std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The shortest text that reads back as the same float.
std::string json_float(float v) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, v);
    return std::string(text, result.ptr);
}

// As json_float, for doubles; std::to_chars without a precision gives the shortest form that reads
// back unchanged.
std::string json_double(double v) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, v);
    return std::string(text, result.ptr);
}

// Little-endian, low byte first: 0x0102 with bytes 2 gives 02 01; bits above `bytes` bytes are
// dropped.
void put(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

std::optional<Rgb> column_colour(const ColumnStrip& picture, std::uint64_t x) {
    std::uint64_t total = 0;
    std::uint64_t sum[3] = {0, 0, 0};
    for (std::uint32_t y = 0; y < picture.height(); ++y) {
        const std::uint8_t* p = picture.pixel(x, y);
        // A pixel (200, 100, 50) with alpha 255 weighs 255 x 200 = 51000; a black or fully
        // transparent pixel weighs 0.
        const std::uint64_t weight = std::uint64_t{p[3]} * std::max({p[0], p[1], p[2]});
        total += weight;
        for (int k = 0; k < 3; ++k) sum[k] += weight * p[k];
    }
    if (total == 0) return std::nullopt;
    Rgb colour;
    // Adding total / 2 before the integer division rounds to the nearest value instead of down.
    for (int k = 0; k < 3; ++k) colour[k] = static_cast<std::uint8_t>((sum[k] + total / 2) / total);
    return colour;
}

std::int16_t peak_value_16(float v) {
    const double clamped = std::clamp(static_cast<double>(v), -1.0, 1.0);
    // 0.5 gives 16383.5, which lround makes 16384; -1 gives -32767, so -32768 never occurs.
    return static_cast<std::int16_t>(std::lround(clamped * 32767.0));
}

std::string peaks_json(const PeaksData& data) {
    const double seconds = static_cast<double>(data.frames) / data.rate;
    std::string out = "{\n";
    out += "  \"format\": \"kelvane-peaks\",\n";
    out += "  \"version\": " + std::to_string(kJsonVersion) + ",\n";
    out += "  \"input\": " + json_string(data.input) + ",\n";
    out += "  \"sample_rate\": " + std::to_string(data.rate) + ",\n";
    out += "  \"channels\": " + std::to_string(data.channels) + ",\n";
    out += "  \"frames\": " + std::to_string(data.frames) + ",\n";
    out += "  \"seconds\": " + json_double(seconds) + ",\n";
    out += "  \"columns\": " + std::to_string(data.columns) + ",\n";
    // Guarded so that a track of zero frames writes 0 instead of dividing by zero seconds.
    out += "  \"pixels_per_second\": " + json_double(seconds > 0.0 ? data.columns / seconds : 0.0) + ",\n";
    out += "  \"zoom\": " + std::to_string(data.zoom) + ",\n";
    out += "  \"record_frames\": " + std::to_string(record_frames(data.rate)) + ",\n";
    out += "  \"engine_columns\": " + std::to_string(data.engine_columns) + ",\n";
    // Writes every channel's minima first, then every channel's maxima, each channel as one array
    // of `columns` values.
    for (const bool lowest : {true, false}) {
        out += lowest ? "  \"min\": [" : "  \"max\": [";
        for (std::uint32_t ch = 0; ch < data.channels; ++ch) {
            out += ch == 0 ? "\n    [" : ",\n    [";
            for (std::uint32_t x = 0; x < data.columns; ++x) {
                const PeakRange& r = data.ranges[std::size_t{x} * data.channels + ch];
                if (x > 0) out += ',';
                out += json_float(lowest ? r.min : r.max);
            }
            out += ']';
        }
        out += "\n  ],\n";
    }
    out += "  \"modes\": [";
    for (std::size_t m = 0; m < data.modes.size(); ++m) {
        const ModeColours& mode = data.modes[m];
        out += m == 0 ? "\n    {" : ",\n    {";
        out += "\"mode\": " + std::to_string(mode.mode) + ", \"label\": " +
               json_string(mode_info(mode.mode).label) + ", \"colours\": [";
        for (std::size_t x = 0; x < mode.colours.size(); ++x) {
            if (x > 0) out += ',';
            // An unlit column (no colour from column_colour) is written as null.
            if (!mode.colours[x]) {
                out += "null";
                continue;
            }
            char hex[16];
            const Rgb& c = *mode.colours[x];
            std::snprintf(hex, sizeof hex, "\"#%02x%02x%02x\"", c[0], c[1], c[2]);
            out += hex;
        }
        out += "]}";
    }
    // With no modes the array closes on the same line, as "[]".
    out += data.modes.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

std::vector<std::uint8_t> peaks_binary(const PeaksData& data) {
    // Header after the magic: version u16, channels u16, rate u32, frames u64, columns u32,
    // engine_columns u32, zoom u16, mode count u16, 32 bytes in all, then one byte per mode
    // number.
    std::vector<std::uint8_t> out = {'K', 'V', 'P', 'K'};
    put(out, kBinaryVersion, 2);
    put(out, data.channels, 2);
    put(out, data.rate, 4);
    put(out, data.frames, 8);
    put(out, data.columns, 4);
    put(out, static_cast<std::uint32_t>(data.engine_columns), 4);
    put(out, data.zoom, 2);
    put(out, data.modes.size(), 2);
    for (const ModeColours& mode : data.modes) out.push_back(static_cast<std::uint8_t>(mode.mode));
    while (out.size() % 4 != 0) out.push_back(0);
    for (const PeakRange& r : data.ranges) {
        // The signed value goes out as its two's-complement u16 bit pattern, minimum first, then
        // maximum.
        put(out, static_cast<std::uint16_t>(peak_value_16(r.min)), 2);
        put(out, static_cast<std::uint16_t>(peak_value_16(r.max)), 2);
    }
    for (const ModeColours& mode : data.modes) {
        for (const auto& colour : mode.colours) {
            const Rgb c = colour.value_or(Rgb{0, 0, 0});
            // Lit columns get alpha 255 and unlit ones black with alpha 0, so a reader can tell
            // them apart.
            out.insert(out.end(), {c[0], c[1], c[2], static_cast<std::uint8_t>(colour ? 255 : 0)});
        }
    }
    return out;
}

}  // namespace kelvane::render
