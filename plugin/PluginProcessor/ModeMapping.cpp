/*
 * Maps between engine modes and the three choice parameters. A nonzero "waveformStyleV2" wins over
 * "waveformStyle", which wins over "engine", and each nonzero value counts up from its family's
 * first mode. writesForMode and restoreWriteForLastStyle invert modeFromChoices.
 */
#include "PluginProcessor/ModeMapping.h"

#include <algorithm>
#include <cmath>

#include "PluginProcessor/ParameterIds.h"
#include "engine/modes.h"

namespace kelvane {

namespace {

// The header's mode count must agree with the engine's.
static_assert(kModeCount == static_cast<int>(kv::kModeCount));

// "waveformStyle" 1 selects the first Traktor mode, "waveformStyleV2" 1 the first Expansion mode.
constexpr int kFirstStyleMode = static_cast<int>(kv::family(kv::FamilyId::traktor).first_mode);
constexpr int kFirstStyleV2Mode = static_cast<int>(kv::family(kv::FamilyId::expansion).first_mode);
// Each style choice list is its zero entry plus one text per mode it selects.
static_assert(choices::waveformStyle.size() == kFirstStyleV2Mode - kFirstStyleMode + 1);
static_assert(choices::waveformStyleV2.size() == kModeCount - kFirstStyleV2Mode + 1);

} // namespace

int truncateChoice(float value) noexcept {
    if (std::isnan(value)) return 0;
    // Clamping first keeps the float-to-int conversion in range; out of range it would be
    // undefined.
    return static_cast<int>(std::clamp(value, -1.0e6f, 1.0e6f));
}

int clampMode(int mode) noexcept { return std::clamp(mode, 0, kModeCount - 1); }

const char* modeLabel(int mode) noexcept { return kv::kModeLabels[static_cast<std::size_t>(clampMode(mode))]; }

// Example: engine 2, waveformStyle 4, waveformStyleV2 0 gives s = 4 and mode 4 + kFirstStyleMode -
// 1. A zero or negative value falls through to the next parameter.
int modeFromChoices(float engine, float waveformStyle, float waveformStyleV2) noexcept {
    const int v = std::min(truncateChoice(waveformStyleV2), 3);
    if (v > 0) return v + kFirstStyleV2Mode - 1;
    const int s = std::clamp(truncateChoice(waveformStyle), 0, 7);
    if (s > 0) return s + kFirstStyleMode - 1;
    return std::clamp(truncateChoice(engine), 0, 2);
}

ModeWrites writesForMode(int mode) noexcept {
    mode = clampMode(mode);
    ModeWrites result;
    auto add = [&result](const char* id, int value) { result.writes[static_cast<std::size_t>(result.count++)] = {id, value}; };
    // Writing V2 alone is enough, since a nonzero V2 wins whatever the others hold.
    if (mode >= kFirstStyleV2Mode) {
        add(ids::waveformStyleV2, mode - kFirstStyleV2Mode + 1);
    } else if (mode < kFirstStyleMode) {
        add(ids::engine, mode);
        add(ids::waveformStyle, 0);
        add(ids::waveformStyleV2, 0);
    } else {
        add(ids::waveformStyle, mode - kFirstStyleMode + 1);
        add(ids::waveformStyleV2, 0);
    }
    return result;
}

std::optional<ParameterWrite> restoreWriteForLastStyle(int lastStyle) noexcept {
    if (lastStyle < 1 || lastStyle >= kModeCount) return std::nullopt;
    if (lastStyle >= kFirstStyleV2Mode) return ParameterWrite{ids::waveformStyleV2, lastStyle - kFirstStyleV2Mode + 1};
    if (lastStyle >= kFirstStyleMode) return ParameterWrite{ids::waveformStyle, lastStyle - kFirstStyleMode + 1};
    return ParameterWrite{ids::engine, lastStyle};
}

} // namespace kelvane
