#pragma once
// The style list of the toolbar: the engine modes grouped under their family
// headings, in the order a user meets them. Item id = engine mode + 1; id 0
// marks a heading.
#include <array>

#include <juce_gui_basics/juce_gui_basics.h>

namespace kelvane {

struct StyleMenuRow {
    int id;
    const char* text;
};

inline constexpr std::array<StyleMenuRow, 18> styleMenu{{
    {0, "VIR"},
    {1, "VIR OG ZORUVER"},
    {2, "VIR DJ V1"},
    {3, "VIR DJ V2"},
    {0, "RKRDBX"},
    {9, "RKRDBX RGB"},
    {8, "RKRDBX BLUE"},
    {10, "RKRDBX 3BAND"},
    {0, "TRKTR"},
    {7, "TRKTR Spectrum"},
    {4, "TRKTR Ultraviolet"},
    {5, "TRKTR Infrared"},
    {6, "TRKTR X-Ray"},
    {0, "CUSTOM"},
    {11, "CUSTOM V1"},
    {0, "VIZOROR"},
    {12, "SPECTRAL 6-BAND"},
    {13, "djay Spectral Density"},
}};

// The rows as items and section headings, `tickedId` ticked (0: none).
void addStyleItems(juce::PopupMenu& menu, int tickedId);

} // namespace kelvane
