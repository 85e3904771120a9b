#pragma once
// The thirteen engine modes by number and label, with what each draws and
// which sample rates it needs: the one table that options, --list-modes,
// messages and peaks files read.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/modes.h"

namespace kelvane::render {

using kv::kModeCount;

struct ModeInfo {
    std::uint32_t number;
    std::string_view label;
    std::string_view description;
};

std::span<const ModeInfo> mode_table();
const ModeInfo& mode_info(std::uint32_t mode);

// A mode number ("9") or label ("RKRDBX 3BAND", any letter case).
std::optional<std::uint32_t> find_mode(std::string_view text);

// The rates the engine accepts for the mode, as a user reads them:
// "8000 to 96000 Hz", "44100 or 48000 Hz only".
std::string mode_rates_text(std::uint32_t mode);

// "mode 9 (RKRDBX 3BAND)"
std::string mode_name(std::uint32_t mode);

}  // namespace kelvane::render
