#pragma once
// The host parameters: IDs (the host's parameter order), display names and
// choice texts. The mode choices are the engine's mode labels.
#include <array>
#include <cstddef>

#include "engine/modes.h"

namespace kelvane::ids {

inline constexpr const char* engine = "engine";
inline constexpr const char* freeze = "freeze";
inline constexpr const char* waveformStyle = "waveformStyle";
inline constexpr const char* zoom = "zoom";
inline constexpr const char* transportSync = "transportSync";
inline constexpr const char* waveformStyleV2 = "waveformStyleV2";
inline constexpr const char* brightnessSync = "brightnessSync";
inline constexpr const char* stemMode = "stemMode";

inline constexpr std::array<const char*, 8> all{engine,        freeze,          waveformStyle,  zoom,
                                                transportSync, waveformStyleV2, brightnessSync, stemMode};

} // namespace kelvane::ids

namespace kelvane::choices {

namespace detail {

// `first` (if not null), then the labels of modes `from` to `from` + N - 1 (or N - 1 with `first`).
template <std::size_t N>
constexpr std::array<const char*, N> modeChoices(const char* first, std::size_t from) {
    std::array<const char*, N> texts{};
    std::size_t i = 0;
    if (first != nullptr) texts[i++] = first;
    for (std::size_t mode = from; i < N; ++i, ++mode) texts[i] = kv::kModeLabels[mode];
    return texts;
}

} // namespace detail

using kv::FamilyId;
using kv::family;

// The modes of OG, V1 and Modern (0 to 2).
inline constexpr auto engine = detail::modeChoices<family(FamilyId::traktor).first_mode>(nullptr, 0);
// 0 keeps "engine"; 1 to 7 select the Traktor and Rekordbox modes (3 to 9).
inline constexpr auto waveformStyle =
    detail::modeChoices<1 + family(FamilyId::traktor).mode_count + family(FamilyId::rekordbox).mode_count>(
        "Use legacy engine", family(FamilyId::traktor).first_mode);
inline constexpr std::array<const char*, 5> zoom{"1x", "2x", "4x", "8x", "16x"};
// 0 keeps the others; 1 to 3 select the Expansion modes (10 to 12).
inline constexpr auto waveformStyleV2 = detail::modeChoices<1 + family(FamilyId::expansion).mode_count>(
    "Use previous selectors", family(FamilyId::expansion).first_mode);

} // namespace kelvane::choices
