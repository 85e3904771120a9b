/*
 * Builds, at compile time, a table pairing each mode number with the engine's label and a
 * description, and answers every lookup the tool makes of it. Entries sit at their own number, so
 * lookups index the table directly. find_mode turns user text into a number or a label in any
 * case. mode_rates_text asks the engine about each rate in its range instead of keeping its own
 * list.
 */
#include "tools/offline_render/mode_table.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "engine/kv.h"
#include "engine/modes.h"

namespace kelvane::render {
namespace {

// What each mode draws, in mode order; the labels are the engine's.
constexpr std::array<std::string_view, kModeCount> kDescriptions{
    "amplitude density, tinted by octave-band features",
    "a smooth density profile through an intensity palette",
    "min/max amplitude in eight-band spectral colours with a soft envelope",
    "the real waveform line, band balance in violet and cyan",
    "the real waveform line, band balance in orange and amber",
    "the real waveform line in greys",
    "the real waveform line, low, mid and high as red, green and blue",
    "centred bars of the audio extent in shades of blue",
    "centred bars of the audio extent, coloured by frequency content",
    "three stacked band bars, tallest first",
    "peak and RMS envelope coloured by three band levels",
    "peak and RMS envelope coloured by a six-band spectrum",
    "sample density tinted by spectral colours",
};

constexpr std::array<ModeInfo, kModeCount> make_modes() {
    std::array<ModeInfo, kModeCount> modes{};
    // Entry m gets number m, so kModes[m].number == m; mode_info indexes by number on that basis.
    for (std::uint32_t m = 0; m < kModeCount; ++m) modes[m] = {m, kv::kModeLabels[m], kDescriptions[m]};
    return modes;
}

constexpr std::array<ModeInfo, kModeCount> kModes = make_modes();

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

// at() throws std::out_of_range for a number at or past kModeCount, and mode_name passes that on,
// so callers must pass a checked number, such as one from find_mode.
const ModeInfo& mode_info(std::uint32_t mode) { return kModes.at(mode); }

std::optional<std::uint32_t> find_mode(std::string_view text) {
    text = trimmed(text);
    if (!text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // More than two digits is refused before stoul runs, so no digit string is long enough to
        // make stoul throw; "07" gives 7, while "007" is refused.
        if (text.size() > 2) return std::nullopt;
        const std::uint32_t number = static_cast<std::uint32_t>(std::stoul(std::string(text)));
        if (number < kModeCount) return number;
        return std::nullopt;
    }
    // Text that is not all digits is matched as a label, with both sides lowered after trimming,
    // so a label typed in another case or with surrounding spaces still matches.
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
    // One kv_mode_status call per rate over the engine's whole range, where status 0 means
    // accepted; only the first three accepted rates are kept, while count tracks them all.
    for (std::uint32_t rate = kv::kMinRate; rate <= kv::kMaxRate; ++rate) {
        if (kv_mode_status(rate, mode) != 0) continue;
        if (count == 0) lowest = rate;
        highest = rate;
        if (accepted.size() < 3) accepted.push_back(rate);
        ++count;
    }
    if (count == 0) return "no sample rate";
    // The accepted rates form one unbroken run exactly when count equals the span: accepting 8000
    // to 96000 gives count 88001 = 96000 - 8000 + 1, so "8000 to 96000 Hz".
    if (count == std::uint64_t{highest} - lowest + 1) {
        return std::to_string(lowest) + " to " + std::to_string(highest) + " Hz";
    }
    std::string text;
    for (std::size_t i = 0; i < accepted.size(); ++i) {
        // Commas between earlier rates, " or " before the last: {44100, 48000} with count 2 reads
        // "44100 or 48000 Hz only", and a fourth accepted rate would end it with " Hz and others".
        if (i > 0) text += i + 1 == accepted.size() ? " or " : ", ";
        text += std::to_string(accepted[i]);
    }
    return text + (count > accepted.size() ? " Hz and others" : " Hz only");
}

std::string mode_name(std::uint32_t mode) {
    return "mode " + std::to_string(mode) + " (" + std::string(mode_info(mode).label) + ")";
}

}  // namespace kelvane::render
