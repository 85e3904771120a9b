#pragma once
// The toolbar's dark, monochrome look: JUCE's dark scheme with black pop-up
// menus and near-black combo boxes. Draws nothing of its own. Message thread.
#include <juce_gui_basics/juce_gui_basics.h>

namespace kelvane {

class MonoLookAndFeel final : public juce::LookAndFeel_V4 {
public:
    MonoLookAndFeel();
};

} // namespace kelvane
