#pragma once
// Names of the written files: the input's whole file name, so that
// track.mp3 and track.wav never share one ("track.mp3-mode0.png",
// "track.mp3-peaks.json"); "stdin" for standard input, "demo" for the demo.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::render {

// `input` as given on the command line; empty for the demo.
std::string output_base(const std::string& input);
std::string picture_name(const std::string& base, std::uint32_t mode);
std::string peaks_name(const std::string& base, bool binary);

// Why two of `inputs` would write files of the same name, or none.
std::optional<std::string> name_clash(const std::vector<std::string>& inputs);

}  // namespace kelvane::render
