/*
 * Starts from JUCE's dark V4 colour scheme and overrides only pop-up menu and combo box colours.
 * All drawing stays with LookAndFeel_V4.
 */
#include "SharedUi/MonoLookAndFeel.h"

namespace kelvane {

MonoLookAndFeel::MonoLookAndFeel() : juce::LookAndFeel_V4(juce::LookAndFeel_V4::getDarkColourScheme()) {
    setColour(juce::PopupMenu::backgroundColourId, juce::Colour(0xff000000));
    setColour(juce::PopupMenu::textColourId, juce::Colour(0xffffffff));
    setColour(juce::PopupMenu::headerTextColourId, juce::Colour(0xff8c8c8c));
    // The highlighted menu item inverts the menu: a light background with black text.
    setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colour(0xffe8e8e8));
    setColour(juce::PopupMenu::highlightedTextColourId, juce::Colour(0xff000000));
    setColour(juce::ComboBox::backgroundColourId, juce::Colour(0xff0a0a0a));
    setColour(juce::ComboBox::textColourId, juce::Colour(0xffffffff));
    setColour(juce::ComboBox::arrowColourId, juce::Colour(0xffffffff));
    setColour(juce::ComboBox::outlineColourId, juce::Colour(0xff3a3a3a));
    setColour(juce::ComboBox::buttonColourId, juce::Colour(0xff0a0a0a));
    // The keyboard-focus outline uses the same grey as the menu headers.
    setColour(juce::ComboBox::focusedOutlineColourId, juce::Colour(0xff8c8c8c));
}

} // namespace kelvane
