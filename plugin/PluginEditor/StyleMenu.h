#pragma once
// The style list of the toolbar: the engine modes grouped under their family
// headings, in the order a user meets them. Item id = engine mode + 1; id 0
// marks a heading.
#include <array>

#include <juce_gui_basics/juce_gui_basics.h>

#include "engine/modes.h"

namespace kelvane {

struct StyleMenuRow {
    int id;
    const char* text;
};

// The row of an engine mode, under the engine's label.
constexpr StyleMenuRow styleItem(int mode) { return {mode + 1, kv::kModeLabels[static_cast<std::size_t>(mode)]}; }

inline constexpr std::array<StyleMenuRow, 18> styleMenu{{
    {0, "VIR"},
    styleItem(0),
    styleItem(1),
    styleItem(2),
    {0, "RKRDBX"},
    styleItem(8),
    styleItem(7),
    styleItem(9),
    {0, "TRKTR"},
    styleItem(6),
    styleItem(3),
    styleItem(4),
    styleItem(5),
    {0, "CUSTOM"},
    styleItem(10),
    {0, "VIZOROR"},
    styleItem(11),
    styleItem(12),
}};

// The rows as items and section headings, `tickedId` ticked (0: none).
void addStyleItems(juce::PopupMenu& menu, int tickedId);

} // namespace kelvane
