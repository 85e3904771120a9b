#pragma once
// The thirteen engine modes: their labels, the family that draws each and
// the sample rates each family serves. The processor, the flat interface
// and the plug-in's mode selection all read these tables. No dependencies.
#include <array>
#include <cstdint>

namespace kv {

constexpr std::uint32_t kModeCount = 13;
constexpr std::uint32_t kMinRate = 8000;   // a handle accepts 8000 to 96000 Hz
constexpr std::uint32_t kMaxRate = 96000;

// Status codes of the flat interface.
constexpr std::int32_t kOk = 0;
constexpr std::int32_t kInvalid = -1;
constexpr std::int32_t kUnavailable = -2;
constexpr std::int32_t kAnalysisFailed = -3;

// What the user picks a mode by.
constexpr std::array<const char*, kModeCount> kModeLabels{
    "VIR OG ZORUVER", "VIR DJ V1",       "VIR DJ V2",   "TRKTR Ultraviolet", "TRKTR Infrared",
    "TRKTR X-Ray",    "TRKTR Spectrum",  "RKRDBX BLUE", "RKRDBX RGB",        "RKRDBX 3BAND",
    "CUSTOM V1",      "SPECTRAL 6-BAND", "djay Spectral Density"};

enum class FamilyId : std::uint8_t { og, v1, modern, traktor, rekordbox, expansion };
constexpr std::size_t kFamilyCount = 6;

// The modes a family draws and the rates it serves: `min_rate` to
// `max_rate`, or with `dj_rates_only` exactly 44100 and 48000 Hz.
struct FamilyModes {
    FamilyId id;
    const char* name;
    std::uint32_t first_mode;
    std::uint32_t mode_count;
    std::uint32_t min_rate;
    std::uint32_t max_rate;
    bool dj_rates_only;

    constexpr bool draws(std::uint32_t mode) const { return mode >= first_mode && mode - first_mode < mode_count; }
    constexpr bool serves(std::uint32_t rate) const {
        if (dj_rates_only) return rate == 44100 || rate == 48000;
        return rate >= min_rate && rate <= max_rate;
    }
};

constexpr std::array<FamilyModes, kFamilyCount> kFamilies{{
    {FamilyId::og, "OG", 0, 1, kMinRate, kMaxRate, false},
    {FamilyId::v1, "V1", 1, 1, kMinRate, kMaxRate, false},
    {FamilyId::modern, "Modern", 2, 1, kMinRate, kMaxRate, false},
    {FamilyId::traktor, "Traktor", 3, 4, 22050, kMaxRate, false},
    {FamilyId::rekordbox, "Rekordbox", 7, 3, 44100, 48000, true},
    {FamilyId::expansion, "Expansion", 10, 3, 44100, 48000, true},
}};

constexpr const FamilyModes& family(FamilyId id) { return kFamilies[static_cast<std::size_t>(id)]; }

// The family that draws `mode` (0 to 12).
constexpr const FamilyModes& family_of(std::uint32_t mode) {
    for (const FamilyModes& f : kFamilies) {
        if (f.draws(mode)) return f;
    }
    return kFamilies[0];  // not reached for modes below kModeCount
}

// 0 when `mode` can be drawn at `rate`; -1 for a mode above 12, -2 for a
// rate outside 8000 to 96000 Hz or one the mode's family does not serve.
constexpr std::int32_t mode_status(std::uint32_t rate, std::uint32_t mode) {
    if (mode >= kModeCount) return kInvalid;
    if (rate < kMinRate || rate > kMaxRate) return kUnavailable;
    return family_of(mode).serves(rate) ? kOk : kUnavailable;
}

}  // namespace kv
