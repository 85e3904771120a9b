#pragma once
// A toolbar button drawn as a small light-grey vector icon on a near-black
// rounded tile. It remembers the modifier keys of its last mouse-down, so
// that a click handler can still tell a command-click once the click is
// over. Message thread.
#include <juce_gui_basics/juce_gui_basics.h>

namespace kelvane {

class IconButton final : public juce::Button {
public:
    // `title` is the button's name, text and accessibility title; `icon` one of Icons.h.
    IconButton(const juce::String& title, int icon);

    // Modifier flags of the last mouse-down; handlers clear them once read.
    juce::ModifierKeys downModifiers;
    int icon;

    void mouseDown(const juce::MouseEvent& event) override;
    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;
};

} // namespace kelvane
