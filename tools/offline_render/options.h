#pragma once
// Command-line options of kelvane-render.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/offline_render/result.h"

namespace kelvane::render {

constexpr std::uint32_t kDefaultHeight = 250;
constexpr std::uint32_t kDefaultZoom = 1;
constexpr double kDefaultDemoSeconds = 30.0;
constexpr double kMaxDemoSeconds = 3600.0;
// libpng's own limit on the width of an image it writes.
constexpr std::uint64_t kMaxImageWidth = 1000000;

struct Options {
    std::optional<std::string> input;   // none: the built-in demo signal
    std::vector<std::uint32_t> modes;   // ascending, no repeats; empty with all_modes
    bool all_modes = true;              // every mode that the rate supports
    std::optional<std::uint32_t> width; // fit the whole track into this many columns
    std::uint32_t height = kDefaultHeight;
    std::optional<std::uint32_t> zoom;  // rows per column; chosen when absent
    std::string out_dir = ".";
    std::optional<double> demo_seconds;
    bool help = false;
};

// `args` are the arguments after the program name.
Result<Options> parse_options(std::span<const char* const> args);

std::string usage_text();

}  // namespace kelvane::render
