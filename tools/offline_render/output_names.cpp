/*
 * Turns each command-line input into the base of its output file names and builds the picture and
 * peaks names from that base. name_clash runs every input through output_base and reports the
 * first two that share a base, since their files would land on the same names.
 */
#include "tools/offline_render/output_names.h"

#include <filesystem>
#include <map>

#include "tools/offline_render/options.h"

namespace kelvane::render {

std::string output_base(const std::string& input) {
    if (input.empty()) return "demo";
    if (input == kStandardInput) return "stdin";
    // A path ending in a separator, such as "dir/", has an empty file name, and "." or ".." make
    // no usable base, so all three fall back to "audio".
    std::string name = std::filesystem::path(input).filename().string();
    if (name.empty() || name == "." || name == "..") name = "audio";
    return name;
}

std::string picture_name(const std::string& base, std::uint32_t mode) {
    return base + "-mode" + std::to_string(mode) + ".png";
}

std::string peaks_name(const std::string& base, bool binary) { return base + (binary ? "-peaks.bin" : "-peaks.json"); }

std::optional<std::string> name_clash(const std::vector<std::string>& inputs) {
    std::map<std::string, std::string> seen;
    for (const std::string& input : inputs) {
        const std::string base = output_base(input);
        // emplace keeps the first input under its base, so `at->second` names the earlier of the
        // two; "a/x.wav" and "b/x.wav" both give "x.wav" and clash here.
        const auto [at, fresh] = seen.emplace(base, input);
        if (!fresh) {
            return "'" + at->second + "' and '" + input + "' would both write " + picture_name(base, 0) +
                   " and the like; render them in separate calls with different --out directories";
        }
    }
    return std::nullopt;
}

}  // namespace kelvane::render
