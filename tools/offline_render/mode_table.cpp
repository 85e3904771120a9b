#include "tools/offline_render/mode_table.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "engine/kv.h"

namespace kelvane::render {
namespace {

constexpr std::array<ModeInfo, kModeCount> kModes = {{
    {0, "VIR OG ZORUVER", "amplitude density, tinted by octave-band features"},
    {1, "VIR DJ V1", "a smooth density profile through an intensity palette"},
    {2, "VIR DJ V2", "min/max amplitude in eight-band spectral colours with a soft envelope"},
    {3, "TRKTR Ultraviolet", "the real waveform line, band balance in violet and cyan"},
    {4, "TRKTR Infrared", "the real waveform line, band balance in orange and amber"},
    {5, "TRKTR X-Ray", "the real waveform line in greys"},
    {6, "TRKTR Spectrum", "the real waveform line, low, mid and high as red, green and blue"},
    {7, "RKRDBX BLUE", "centred bars of the audio extent in shades of blue"},
    {8, "RKRDBX RGB", "centred bars of the audio extent, coloured by frequency content"},
    {9, "RKRDBX 3BAND", "three stacked band bars, tallest first"},
    {10, "CUSTOM V1", "peak and RMS envelope coloured by three band levels"},
    {11, "SPECTRAL 6-BAND", "peak and RMS envelope coloured by a six-band spectrum"},
    {12, "djay Spectral Density", "sample density tinted by spectral colours"},
}};

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

}  // namespace

std::span<const ModeInfo> mode_table() { return kModes; }

const ModeInfo& mode_info(std::uint32_t mode) { return kModes.at(mode); }

std::optional<std::uint32_t> find_mode(std::string_view text) {
    text = trimmed(text);
    if (!text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        if (text.size() > 2) return std::nullopt;
        const std::uint32_t number = static_cast<std::uint32_t>(std::stoul(std::string(text)));
        if (number < kModeCount) return number;
        return std::nullopt;
    }
    const std::string wanted = lower(text);
    for (const ModeInfo& mode : kModes) {
        if (lower(mode.label) == wanted) return mode.number;
    }
    return std::nullopt;
}

// Read from the engine's own availability test, so the text cannot drift.
std::string mode_rates_text(std::uint32_t mode) {
    std::vector<std::uint32_t> accepted;
    std::uint32_t lowest = 0;
    std::uint32_t highest = 0;
    std::uint64_t count = 0;
    for (std::uint32_t rate = 8000; rate <= 96000; ++rate) {
        if (kv_mode_status(rate, mode) != 0) continue;
        if (count == 0) lowest = rate;
        highest = rate;
        if (accepted.size() < 3) accepted.push_back(rate);
        ++count;
    }
    if (count == 0) return "no sample rate";
    if (count == std::uint64_t{highest} - lowest + 1) {
        return std::to_string(lowest) + " to " + std::to_string(highest) + " Hz";
    }
    std::string text;
    for (std::size_t i = 0; i < accepted.size(); ++i) {
        if (i > 0) text += i + 1 == accepted.size() ? " or " : ", ";
        text += std::to_string(accepted[i]);
    }
    return text + (count > accepted.size() ? " Hz and others" : " Hz only");
}

std::string mode_name(std::uint32_t mode) {
    return "mode " + std::to_string(mode) + " (" + std::string(mode_info(mode).label) + ")";
}

}  // namespace kelvane::render
