/*
 * Paints a toolbar button as a rounded tile with a stroked icon from iconPath, and records the
 * mouse-down modifiers before JUCE's own button handling runs.
 */
#include "SharedUi/IconButton.h"

#include <algorithm>

#include "SharedUi/Icons.h"

namespace kelvane {

namespace {

const juce::Colour kTileOn{0xff303030};
const juce::Colour kTileHover{0xff242424};
const juce::Colour kTile{0xff080808};
const juce::Colour kIconOn{0xffeeeeee};
const juce::Colour kIconOff{0xffb9b9b9};
constexpr float kDisabledAlpha = 0.35f;
constexpr float kTileCorner = 3.0f;

} // namespace

IconButton::IconButton(const juce::String& title, int iconNumber) : juce::Button(title), icon(iconNumber) {
    setTitle(title);
}

void IconButton::mouseDown(const juce::MouseEvent& event) {
    // Stored before the base call, so any handler the base class runs already sees them.
    downModifiers = event.mods;
    juce::Button::mouseDown(event);
}

void IconButton::paintButton(juce::Graphics& g, bool highlighted, bool down) {
    const auto bounds = getLocalBounds().toFloat();
    const float alpha = isEnabled() ? 1.0f : kDisabledAlpha;
    const bool on = getToggleState();

    // The toggled-on colour wins over hover and press.
    const juce::Colour tile = on ? kTileOn : (highlighted || down ? kTileHover : kTile);
    g.setColour(tile.withMultipliedAlpha(alpha));
    // Insets the tile one pixel on each side. The max keeps the size from going negative on tiny
    // buttons.
    g.fillRoundedRectangle(bounds.getX() + 1.0f, bounds.getY() + 1.0f, std::max(0.0f, bounds.getWidth() - 2.0f),
                           std::max(0.0f, bounds.getHeight() - 2.0f), kTileCorner);

    g.setColour((on ? kIconOn : kIconOff).withMultipliedAlpha(alpha));
    // The icon is laid out in the full bounds, not the inset tile.
    g.strokePath(iconPath(icon, bounds),
                 juce::PathStrokeType(kIconStroke, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

} // namespace kelvane
