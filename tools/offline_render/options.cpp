#include "tools/offline_render/options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

namespace kelvane::render {
namespace {

constexpr std::uint32_t kModeCount = 13;
constexpr std::uint32_t kMinHeight = 63;
constexpr std::uint32_t kMaxHeight = 2048;

Error bad(std::string message) { return Error{std::move(message)}; }

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

Result<std::uint32_t> parse_in_range(std::string_view name, std::string_view text, std::uint64_t low,
                                     std::uint64_t high) {
    const auto value = parse_unsigned(text);
    if (!value || *value < low || *value > high) {
        return bad(std::string(name) + " must be a whole number from " + std::to_string(low) + " to " +
                   std::to_string(high) + " (got '" + std::string(text) + "')");
    }
    return static_cast<std::uint32_t>(*value);
}

Result<std::uint32_t> parse_zoom(std::string_view text) {
    const auto value = parse_unsigned(text);
    if (!value || (*value != 1 && *value != 2 && *value != 4 && *value != 8 && *value != 16)) {
        return bad("--zoom must be 1, 2, 4, 8 or 16 (got '" + std::string(text) + "')");
    }
    return static_cast<std::uint32_t>(*value);
}

Result<double> parse_seconds(std::string_view text) {
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value) ||
        value <= 0.0 || value > kMaxDemoSeconds) {
        return bad("--seconds must be a number of seconds above 0 and at most " +
                   std::to_string(static_cast<int>(kMaxDemoSeconds)) + " (got '" + std::string(text) + "')");
    }
    return value;
}

// "all", one mode number, or a comma list of them.
Status parse_modes(std::string_view text, Options& options) {
    if (text == "all") {
        options.all_modes = true;
        options.modes.clear();
        return {};
    }
    std::vector<std::uint32_t> modes;
    std::size_t at = 0;
    while (true) {
        const std::size_t comma = text.find(',', at);
        const std::string_view item = text.substr(at, comma == std::string_view::npos ? text.npos : comma - at);
        const auto mode = parse_unsigned(item);
        if (!mode || *mode >= kModeCount) {
            return bad("--mode takes 'all', a mode number from 0 to 12 or a comma list of them (got '" +
                       std::string(text) + "')");
        }
        modes.push_back(static_cast<std::uint32_t>(*mode));
        if (comma == std::string_view::npos) break;
        at = comma + 1;
    }
    std::sort(modes.begin(), modes.end());
    modes.erase(std::unique(modes.begin(), modes.end()), modes.end());
    options.all_modes = false;
    options.modes = std::move(modes);
    return {};
}

Status apply(std::string_view name, std::string_view value, Options& options) {
    if (name == "--mode") return parse_modes(value, options);
    if (name == "--width") {
        auto width = parse_in_range(name, value, 1, kMaxImageWidth);
        if (!width.ok()) return Error{width.error()};
        options.width = width.value();
        return {};
    }
    if (name == "--height") {
        auto height = parse_in_range(name, value, kMinHeight, kMaxHeight);
        if (!height.ok()) return Error{height.error()};
        options.height = height.value();
        return {};
    }
    if (name == "--zoom") {
        auto zoom = parse_zoom(value);
        if (!zoom.ok()) return Error{zoom.error()};
        options.zoom = zoom.value();
        return {};
    }
    if (name == "--seconds") {
        auto seconds = parse_seconds(value);
        if (!seconds.ok()) return Error{seconds.error()};
        options.demo_seconds = seconds.value();
        return {};
    }
    if (name == "--out") {
        if (value.empty()) return bad("--out needs a directory");
        options.out_dir = std::string(value);
        return {};
    }
    return bad("unknown option '" + std::string(name) + "'");
}

bool takes_value(std::string_view name) {
    return name == "--mode" || name == "--width" || name == "--height" || name == "--zoom" || name == "--out" ||
           name == "--seconds";
}

}  // namespace

Result<Options> parse_options(std::span<const char* const> args) {
    Options options;
    bool options_done = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
            if (options.input) return bad("only one audio file can be given (got '" + *options.input + "' and '" +
                                          std::string(arg) + "')");
            options.input = std::string(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            options.help = true;
            continue;
        }
        const std::size_t equals = arg.find('=');
        const std::string_view name = arg.substr(0, equals);
        if (!takes_value(name)) return bad("unknown option '" + std::string(arg) + "'");
        std::string_view value;
        if (equals != std::string_view::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            return bad(std::string(name) + " needs a value");
        }
        if (Status status = apply(name, value, options); !status.ok()) return Error{status.error()};
    }
    if (options.input && options.demo_seconds) {
        return bad("--seconds sets the length of the demo signal and cannot be used with an audio file");
    }
    return options;
}

std::string usage_text() {
    return "Usage: kelvane-render [options] [audio-file]\n"
           "\n"
           "Renders a whole audio file (WAV, FLAC, Ogg Vorbis or MP3) through the Kelvane\n"
           "waveform engine and writes one PNG per mode, named <name>-mode<N>.png. With no\n"
           "file, renders a built-in demo beat (kick, snare, hats and bass) named 'demo'.\n"
           "\n"
           "Options:\n"
           "  --mode LIST    'all', a mode number 0 to 12, or a comma list such as 0,3,7\n"
           "                 (default: all modes that the sample rate supports)\n"
           "  --width N      fit the whole track into N pixel columns, 1 to 1000000\n"
           "                 (default: as many columns as the track has at the zoom)\n"
           "  --height N     image height in pixels, 63 to 2048 (default 250)\n"
           "  --zoom N       analysis rows per column (about 4.2 ms each): 1, 2, 4, 8 or 16\n"
           "                 (default 1; with --width, the zoom that suits the width)\n"
           "  --out DIR      directory for the pictures, created if missing (default: .)\n"
           "  --seconds S    length of the demo signal in seconds (default 30)\n"
           "  -h, --help     show this text\n"
           "\n"
           "Exit status: 0 when every requested picture was written; 1 when nothing was\n"
           "written (the input cannot be read or rendered, or every mode failed); 2 for\n"
           "a bad option; 3 when some pictures were written and some modes failed.\n";
}

}  // namespace kelvane::render
