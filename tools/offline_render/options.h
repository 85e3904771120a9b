#pragma once
// Command-line options of kelvane-render.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/offline_render/channel_mix.h"
#include "tools/offline_render/result.h"

namespace kelvane::render {

constexpr std::uint32_t kDefaultWidth = 1800;
constexpr std::uint32_t kDefaultHeight = 250;
constexpr std::uint32_t kDefaultZoom = 1;
constexpr double kDefaultDemoSeconds = 30.0;
constexpr double kMaxDemoSeconds = 3600.0;
constexpr double kMaxPixelsPerSecond = 10000.0;
constexpr std::uint32_t kMaxJobs = 256;
// libpng's own limit on the width of an image it writes.
constexpr std::uint64_t kMaxImageWidth = 1000000;
constexpr const char* kStandardInput = "-";

struct Options {
    std::vector<std::string> inputs;    // none: the built-in demo signal; "-": standard input
    std::vector<std::uint32_t> modes;   // ascending, no repeats; empty with all_modes
    bool all_modes = true;              // every mode that the rate supports
    std::optional<std::uint32_t> width;        // fit the whole track into this many columns
    std::optional<double> pixels_per_second;   // or into this many per second of audio
    std::uint32_t height = kDefaultHeight;
    std::optional<std::uint32_t> zoom;  // rows per column; chosen when absent
    ChannelChoice channels;
    bool peaks_json = false;
    bool peaks_binary = false;
    bool png = true;
    std::string out_dir = ".";
    std::optional<double> demo_seconds;
    std::optional<std::uint32_t> jobs;  // threads; the machine's cores when absent
    bool quiet = false;
    bool help = false;
    bool version = false;
    bool list_modes = false;
};

// `args` are the arguments after the program name.
Result<Options> parse_options(std::span<const char* const> args);

std::string usage_text();
std::string version_text();
std::string list_modes_text();

}  // namespace kelvane::render
