#pragma once
// Engine modes 0..12 and the three choice parameters that select them, both ways.
#include <array>
#include <optional>

namespace kelvane {

inline constexpr int kModeCount = 13;

// A raw choice value truncated toward zero; NaN reads as 0, huge values saturate.
int truncateChoice(float value) noexcept;

// Clamps to 0..12.
int clampMode(int mode) noexcept;

// The choice text that selects a mode (clamped), shown as its label.
const char* modeLabel(int mode) noexcept;

// The mode selected by the raw (plain) values of "engine", "waveformStyle" and
// "waveformStyleV2"; each is truncated toward zero. Any thread.
int modeFromChoices(float engine, float waveformStyle, float waveformStyleV2) noexcept;

// One plain-value write of a choice parameter.
struct ParameterWrite {
    const char* id;
    int value;
    bool operator==(const ParameterWrite&) const = default;
};

// The writes, in order, that make modeFromChoices yield `mode` (clamped);
// parameters not written keep their values.
struct ModeWrites {
    std::array<ParameterWrite, 3> writes{};
    int count = 0;
    const ParameterWrite* begin() const noexcept { return writes.data(); }
    const ParameterWrite* end() const noexcept { return writes.data() + count; }
};
ModeWrites writesForMode(int mode) noexcept;

// The single write that restores a remembered "lastStyle" on a fresh instance;
// none for 0 or anything outside 1..12.
std::optional<ParameterWrite> restoreWriteForLastStyle(int lastStyle) noexcept;

} // namespace kelvane
