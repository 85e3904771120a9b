/*
 * Turns the command line into Options and builds the help, version and mode-list texts.
 * parse_options walks the arguments once. Bare words, "-", empty arguments and everything after
 * "--" are inputs. Flags set booleans. Any other dashed argument must be a name takes_value knows,
 * with its value after "=" or in the next argument, and apply checks that value and stores it.
 * Repeated options overwrite earlier ones, except --mode lists, which add up. Only after every
 * argument is read does check_combinations reject sets of options that contradict each other, so
 * their order on the line never matters.
 */
#include "tools/offline_render/options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <string_view>

#include "engine/render_limits.h"
#include "tools/offline_render/mode_table.h"

namespace kelvane::render {
namespace {

// A picture is as tall as one engine render.
constexpr std::uint32_t kMinHeight = kv::kMinRenderHeight;
constexpr std::uint32_t kMaxHeight = kv::kMaxRenderHeight;

Error bad(std::string message) { return Error{std::move(message)}; }

// from_chars refuses signs, spaces and values too large for 64 bits, and the end check refuses
// trailing text, so "12x", "+5" and " 5" all give nullopt.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Both bounds are inclusive. The result narrows to 32 bits, so each caller's high must fit there.
// For "--width 0" with low 1 the message reads "--width must be a whole number from 1 to ... (got
// '0')".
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
    // Only the powers of two from 1 to 16 pass; "3" or "32" gives the usage error.
    if (!value || (*value != 1 && *value != 2 && *value != 4 && *value != 8 && *value != 16)) {
        return bad("--zoom must be 1, 2, 4, 8 or 16 (got '" + std::string(text) + "')");
    }
    return static_cast<std::uint32_t>(*value);
}

// Accepts what from_chars reads as a double, such as "0.5" or "1e2", but no leading '+'. "nan" and
// "inf" are refused by isfinite, and zero or negatives by the sign test. high itself is allowed.
std::optional<double> parse_positive(std::string_view text, double high) {
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value) ||
        value <= 0.0 || value > high) {
        return std::nullopt;
    }
    return value;
}

// to_string prints fixed notation with six decimals, so there is always a '.' for the trimming to
// stop at: "30.000000" becomes "30." and then "30", and "0.500000" becomes "0.5".
std::string number_text(double value) {
    std::string text = std::to_string(value);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
    return text;
}

bool is_all(std::string_view text) {
    // Exactly three letters, in any case: "ALL" and "All" match, while "all " with a space does
    // not and falls through to the mode list parse.
    return text.size() == 3 && std::tolower(static_cast<unsigned char>(text[0])) == 'a' &&
           std::tolower(static_cast<unsigned char>(text[1])) == 'l' &&
           std::tolower(static_cast<unsigned char>(text[2])) == 'l';
}

// "all", or a comma list of mode numbers and labels ("0,RKRDBX 3BAND"), in
// any letter case.
Status parse_modes(std::string_view text, Options& options) {
    if (is_all(text)) {
        options.all_modes = true;
        options.modes.clear();
        return {};
    }
    // Earlier --mode lists are kept, so "--mode 0 --mode 9" asks for both. A list after "--mode
    // all" starts afresh instead of adding to every mode.
    std::vector<std::uint32_t> modes = options.all_modes ? std::vector<std::uint32_t>{} : options.modes;
    while (true) {
        // Each comma-separated item goes to find_mode in turn, and the first item it cannot place
        // fails the whole option, leaving options untouched.
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        const auto mode = find_mode(item);
        if (!mode) {
            return bad("--mode takes 'all', mode numbers 0 to 12 or mode names, separated by commas; '" +
                       std::string(item) + "' is none of them (see --list-modes)");
        }
        modes.push_back(*mode);
        if (comma == std::string_view::npos) break;
        text = text.substr(comma + 1);
    }
    // Sorting and removing duplicates make "9,0,9" into {0, 9}, so mode order never depends on how
    // the user wrote the list.
    std::sort(modes.begin(), modes.end());
    modes.erase(std::unique(modes.begin(), modes.end()), modes.end());
    options.all_modes = false;
    options.modes = std::move(modes);
    return {};
}

Status parse_peaks(std::string_view text, Options& options) {
    bool json = false;
    bool binary = false;
    std::size_t at = 0;
    // Running while at <= size also checks an empty last item, so "json," or an empty value fails.
    // "json,binary": item "json" ends at 4, then "binary" ends at 11, and at becomes 12 and stops
    // the loop.
    while (at <= text.size()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string_view item = text.substr(at, comma - at);
        // Unlike --mode, items match only in lower case; "JSON" is refused, while "json,json" is
        // accepted.
        if (item == "json") {
            json = true;
        } else if (item == "binary") {
            binary = true;
        } else {
            return bad("--peaks takes 'json', 'binary' or 'json,binary' (got '" + std::string(text) + "')");
        }
        at = comma + 1;
    }
    // Both flags are set from this value alone, so a later --peaks replaces an earlier one.
    options.peaks_json = json;
    options.peaks_binary = binary;
    return {};
}

template <class T>
Status store(Result<T> parsed, std::optional<T>& into) {
    if (!parsed.ok()) return Error{parsed.error()};
    into = parsed.value();
    return {};
}

// name is the text before any '='. A name must appear both here and in takes_value: parse_options
// refuses any other name before calling apply.
Status apply(std::string_view name, std::string_view value, Options& options) {
    if (name == "--mode") return parse_modes(value, options);
    if (name == "--width") return store(parse_in_range(name, value, 1, kMaxImageWidth), options.width);
    if (name == "--height") {
        // --height goes through a local optional because Options.height is a plain value, not an
        // optional like --width.
        std::optional<std::uint32_t> height;
        if (Status s = store(parse_in_range(name, value, kMinHeight, kMaxHeight), height); !s.ok()) return s;
        options.height = *height;
        return {};
    }
    if (name == "--zoom") return store(parse_zoom(value), options.zoom);
    if (name == "--pixels-per-second" || name == "--pps") {
        const auto pps = parse_positive(value, kMaxPixelsPerSecond);
        if (!pps) {
            return bad(std::string(name) + " must be a number above 0 and at most " +
                       number_text(kMaxPixelsPerSecond) + " (got '" + std::string(value) + "')");
        }
        options.pixels_per_second = pps;
        return {};
    }
    if (name == "--seconds") {
        const auto seconds = parse_positive(value, kMaxDemoSeconds);
        if (!seconds) {
            return bad("--seconds must be a number of seconds above 0 and at most " + number_text(kMaxDemoSeconds) +
                       " (got '" + std::string(value) + "')");
        }
        options.demo_seconds = seconds;
        return {};
    }
    if (name == "--channels") {
        auto choice = parse_channel_choice(value);
        if (!choice.ok()) return Error{choice.error()};
        options.channels = choice.value();
        return {};
    }
    if (name == "--peaks") return parse_peaks(value, options);
    // The error message always says "--jobs", even when the value came with -j.
    if (name == "--jobs" || name == "-j") return store(parse_in_range("--jobs", value, 1, kMaxJobs), options.jobs);
    if (name == "--out" || name == "-o") {
        if (value.empty()) return bad("--out needs a directory");
        options.out_dir = std::string(value);
        return {};
    }
    return bad("unknown option '" + std::string(name) + "'");
}

// Only these names take a value; parse_options reports any other dashed argument that is not a
// known flag as an unknown option.
bool takes_value(std::string_view name) {
    for (std::string_view known : {"--mode", "--width", "--height", "--zoom", "--pixels-per-second", "--pps", "--seconds",
                                   "--channels", "--peaks", "--jobs", "-j", "--out", "-o"}) {
        if (name == known) return true;
    }
    return false;
}

// These checks run once after all arguments, so "--pps 50 --width 800" fails just as "--width 800
// --pps 50" does. They run even alongside --help, so "--help --no-png" without --peaks still
// fails.
Status check_combinations(const Options& options) {
    if (options.width && options.pixels_per_second) {
        return bad("--width and --pixels-per-second both set the picture's width; give one of them");
    }
    if (!options.png && !options.peaks_json && !options.peaks_binary) {
        return bad("--no-png leaves nothing to write; add --peaks json or --peaks binary");
    }
    if (!options.inputs.empty() && options.demo_seconds) {
        return bad("--seconds sets the length of the demo signal and cannot be used with an audio file");
    }
    if (std::count(options.inputs.begin(), options.inputs.end(), std::string(kStandardInput)) > 1) {
        return bad("standard input ('-') can be read only once");
    }
    return {};
}

}  // namespace

Result<Options> parse_options(std::span<const char* const> args) {
    Options options;
    bool options_done = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // "-" and empty arguments count as inputs, and after "--" every argument does, so "-- -q"
        // names a file called -q.
        if (options_done || arg.empty() || arg[0] != '-' || arg == kStandardInput) {
            options.inputs.emplace_back(arg);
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
        if (arg == "--version") {
            options.version = true;
            continue;
        }
        if (arg == "--list-modes") {
            options.list_modes = true;
            continue;
        }
        if (arg == "-q" || arg == "--quiet") {
            options.quiet = true;
            continue;
        }
        if (arg == "--no-png") {
            options.png = false;
            continue;
        }
        // "--width=800" splits into name "--width" and value "800". A flag given a value, such as
        // "--quiet=1", is not in takes_value and fails as an unknown option.
        const std::size_t equals = arg.find('=');
        const std::string_view name = arg.substr(0, equals);
        if (!takes_value(name)) return bad("unknown option '" + std::string(arg) + "'");
        std::string_view value;
        if (equals != std::string_view::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            // The next argument is taken as the value even when it starts with '-', so "--out -q"
            // sets the directory to -q.
            value = args[++i];
        } else {
            return bad(std::string(name) + " needs a value");
        }
        if (Status status = apply(name, value, options); !status.ok()) return Error{status.error()};
    }
    if (Status status = check_combinations(options); !status.ok()) return Error{status.error()};
    return options;
}

std::string usage_text() {
    return "Usage: kelvane-render [options] [audio-file ...]\n"
           "\n"
           "Draws whole audio files (WAV, FLAC, Ogg Vorbis, MP3 and whatever else libsndfile\n"
           "reads) with the Kelvane waveform engine: one PNG per mode, named\n"
           "<file name>-mode<N>.png (track.mp3 gives track.mp3-mode0.png). '-' reads\n"
           "standard input (named 'stdin'; a file named '-' is ./-); with no file, a\n"
           "built-in demo beat named 'demo'.\n"
           "\n"
           "Modes (--list-modes names and describes them):\n"
           "  0 to 2 take any sample rate from 8000 to 96000 Hz; 3 to 6 need 22050 Hz or\n"
           "  more; 7 to 12 need 44100 or 48000 Hz. With --mode all, modes the file's rate\n"
           "  lacks are skipped with a note; asked for by name or number, they are an error.\n"
           "\n"
           "Options:\n"
           "  --mode LIST      'all' (default), or mode numbers and names separated by\n"
           "                   commas: --mode 0,9 or --mode \"RKRDBX 3BAND\"; may be repeated\n"
           "  --list-modes     list the modes: number, name, rates needed, what each draws\n"
           "  --width N        fit the whole track into N pixel columns, 1 to 1000000\n"
           "                   (default 1800)\n"
           "  --pixels-per-second P, --pps P\n"
           "                   make the picture P columns per second of audio instead\n"
           "  --zoom N         analysis rows per column (about 4.2 ms each): 1, 2, 4, 8 or\n"
           "                   16. Alone, it draws the full-resolution strip at that zoom,\n"
           "                   one column per N rows; with --width or --pps, it sets the\n"
           "                   zoom the picture is fitted from (default: the coarsest that\n"
           "                   fills it)\n"
           "  --height N       picture height in pixels, 63 to 2048 (default 250)\n"
           "  --channels C     mono and stereo files are drawn as they are; 'auto' (default)\n"
           "                   draws more channels as one, their mean; 'mix' does that for\n"
           "                   stereo too; 'N' draws channel N alone; 'L,R' draws channels L\n"
           "                   and R as left and right (channels count from 1)\n"
           "  --peaks FORMATS  also write peaks data for web players and scripts: 'json'\n"
           "                   (<file name>-peaks.json), 'binary' (<file name>-peaks.bin) or\n"
           "                   'json,binary': per column, each channel's lowest and highest\n"
           "                   sample and each mode's colour, at the picture's width\n"
           "  --no-png         write only the peaks data\n"
           "  --out DIR, -o DIR\n"
           "                   directory for the files, created if missing (default: .)\n"
           "  --jobs N, -j N   threads to use; the files are the same for every N\n"
           "                   (default: as many as the cores this process may use that\n"
           "                   the machine's load leaves idle, at least 2)\n"
           "  --seconds S      length of the demo signal in seconds (default 30)\n"
           "  --quiet, -q      no progress, notes or summary on standard error (warnings and\n"
           "                   errors still appear)\n"
           "  --version        print the version\n"
           "  -h, --help       show this text\n"
           "\n"
           "Each written file is listed on standard output. Files appear under their names\n"
           "only once complete: an interrupted run leaves no partial file behind.\n"
           "\n"
           "Exit status:\n"
           "  0  every requested file was written\n"
           "  1  an input could not be rendered (unreadable, unsupported rate, no audio,\n"
           "     every mode failed) or none of its files could be written\n"
           "  2  bad options\n"
           "  3  some modes failed or some files could not be written; the others were\n"
           "     written\n"
           "  4  everything was written, but an input ended early (a truncated or damaged\n"
           "     file): it is drawn as far as it decoded\n"
           "  With several inputs, the first of 1, 3, 4 that applies to any of them.\n";
}

std::string version_text() { return std::string("kelvane-render ") + KELVANE_VERSION + "\n"; }

std::string list_modes_text() {
    std::string text;
    for (const ModeInfo& mode : mode_table()) {
        char head[64];
        // Each head is the number right-aligned in two places and the label left-aligned in 22, so
        // rates line up for labels up to that width. The description follows on an indented line
        // of its own.
        std::snprintf(head, sizeof head, "%2u  %-22s ", mode.number, std::string(mode.label).c_str());
        text += head;
        text += mode_rates_text(mode.number);
        text += "\n    ";
        text += mode.description;
        text += "\n";
    }
    return text;
}

}  // namespace kelvane::render
