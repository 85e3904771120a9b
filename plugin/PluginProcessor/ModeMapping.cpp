#include "PluginProcessor/ModeMapping.h"

#include <algorithm>
#include <cmath>

#include "PluginProcessor/ParameterIds.h"

namespace kelvane {

namespace {

constexpr std::array<const char*, kModeCount> kLabels{
    "VIR OG ZORUVER", "VIR DJ V1",    "VIR DJ V2",   "TRKTR Ultraviolet", "TRKTR Infrared",
    "TRKTR X-Ray",    "TRKTR Spectrum", "RKRDBX BLUE", "RKRDBX RGB",       "RKRDBX 3BAND",
    "CUSTOM V1",      "SPECTRAL 6-BAND", "djay Spectral Density"};

constexpr int kFirstStyleMode = 3; // "waveformStyle" 1 selects mode 3
constexpr int kFirstStyleV2Mode = 10; // "waveformStyleV2" 1 selects mode 10

} // namespace

int truncateChoice(float value) noexcept {
    if (std::isnan(value)) return 0;
    return static_cast<int>(std::clamp(value, -1.0e6f, 1.0e6f));
}

int clampMode(int mode) noexcept { return std::clamp(mode, 0, kModeCount - 1); }

const char* modeLabel(int mode) noexcept { return kLabels[static_cast<std::size_t>(clampMode(mode))]; }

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
