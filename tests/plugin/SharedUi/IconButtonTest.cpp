// The toolbar's icon buttons rendered into images: tile colours for every
// state, icon colours, each icon inside its tile, the disabled fade, and the
// modifier keys a click leaves behind.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "SharedUi/IconButton.h"
#include "SharedUi/Icons.h"
#include "SharedUi/MonoLookAndFeel.h"
#include "support/Pixels.h"

namespace kelvane {
namespace {

const int kIcons[] = {kIconFreeze, kIconDetach, kIconPin, kIconZoomOut, kIconZoomIn,
                      kIconSync,   kIconMenu,   kIconBrightness, kIconMultiTrack};

enum class Look { idle, hover, down, on, disabledOn, disabledOff };

struct Expected {
    juce::uint8 tile, icon; // grey levels
    juce::uint8 alpha;      // of the tile; a faded icon over a faded tile adds to it
};

Expected expectedFor(Look look) {
    switch (look) {
    case Look::idle: return {0x08, 0xb9, 255};
    case Look::hover: return {0x24, 0xb9, 255};
    case Look::down: return {0x24, 0xb9, 255};
    case Look::on: return {0x30, 0xee, 255};
    case Look::disabledOn: return {0x30, 0xee, 89}; // 35 % of 255
    case Look::disabledOff: return {0x08, 0xb9, 89};
    }
    return {};
}

const char* nameOf(Look look) {
    const char* names[] = {"idle", "hover", "down", "on", "disabled on", "disabled off"};
    return names[static_cast<int>(look)];
}

// The button painted alone onto a transparent image.
juce::Image render(int icon, Look look, int width = 28, int height = 26) {
    IconButton button("Test", icon);
    button.setSize(width, height);
    button.setToggleState(look == Look::on || look == Look::disabledOn, juce::dontSendNotification);
    button.setEnabled(look != Look::disabledOn && look != Look::disabledOff);
    juce::Image image(juce::Image::ARGB, width, height, true);
    juce::Graphics g(image);
    button.paintButton(g, look == Look::hover, look == Look::down);
    return image;
}

bool grey(juce::Colour c, int tolerance) {
    return std::abs(c.getRed() - c.getGreen()) <= tolerance && std::abs(c.getGreen() - c.getBlue()) <= tolerance;
}

TEST(IconButtonPainting, TilesTakeTheStateColourAndIconsStayBetweenTileAndIconColour) {
    for (int icon : kIcons) {
        for (Look look : {Look::idle, Look::hover, Look::down, Look::on, Look::disabledOn, Look::disabledOff}) {
            SCOPED_TRACE(testing::Message() << "icon " << icon << ", " << nameOf(look));
            const auto want = expectedFor(look);
            const auto image = render(icon, look);
            // Outside the tile (1 pixel margin) nothing is drawn.
            for (int x = 0; x < 28; ++x) {
                EXPECT_EQ(image.getPixelAt(x, 0).getAlpha(), 0) << x;
                EXPECT_EQ(image.getPixelAt(x, 25).getAlpha(), 0) << x;
            }
            for (int y = 0; y < 26; ++y) {
                EXPECT_EQ(image.getPixelAt(0, y).getAlpha(), 0) << y;
                EXPECT_EQ(image.getPixelAt(27, y).getAlpha(), 0) << y;
            }
            // Inside the tile, away from its rounded corners: every pixel is
            // the tile, the icon, or a blend of the two, at the state's alpha.
            const int tolerance = look == Look::disabledOn || look == Look::disabledOff ? 4 : 1;
            const int low = std::min(want.tile, want.icon) - tolerance, high = std::max(want.tile, want.icon) + tolerance;
            int tilePixels = 0, iconPixels = 0, brightest = 0;
            for (int y = 3; y < 23; ++y) {
                for (int x = 3; x < 25; ++x) {
                    const juce::Colour c = image.getPixelAt(x, y);
                    // A faded stroke over the faded tile: up to 1 - 0.65^2 of full alpha.
                    const int maxAlpha = want.alpha == 255 ? 255 : 148;
                    ASSERT_GE(c.getAlpha(), want.alpha - 1) << x << ", " << y;
                    ASSERT_LE(c.getAlpha(), maxAlpha) << x << ", " << y;
                    if (std::abs(c.getRed() - want.tile) <= tolerance) { ASSERT_NEAR(c.getAlpha(), want.alpha, 1); }
                    ASSERT_TRUE(grey(c, tolerance)) << x << ", " << y << ": " << c.toDisplayString(true);
                    ASSERT_GE(c.getRed(), low) << x << ", " << y;
                    ASSERT_LE(c.getRed(), high) << x << ", " << y;
                    tilePixels += std::abs(c.getRed() - want.tile) <= tolerance;
                    iconPixels += std::abs(c.getRed() - want.tile) > tolerance;
                    brightest = std::max(brightest, static_cast<int>(c.getRed()));
                }
            }
            EXPECT_GT(tilePixels, 200);
            EXPECT_GT(iconPixels, 10);
            // Where strokes cross, the icon's own colour shows through (a
            // faded one only partly, over the faded tile).
            const int share = want.alpha == 255 ? 6 : 4;
            EXPECT_GT(brightest, want.tile + (want.icon - want.tile) * share / 10);
        }
    }
}

TEST(IconButtonPainting, TheTileCornerIsRoundedAndTheTileIsInsetByOnePixel) {
    const auto image = render(kIconZoomOut, Look::on);
    // (1, 1) lies outside the arc of a 3-pixel corner; (2, 13) on the tile's edge column.
    EXPECT_LT(image.getPixelAt(1, 1).getAlpha(), 128);
    EXPECT_TRUE(test::pixelIs(image, 1, 13, juce::Colour(0xff303030), 1));
    EXPECT_TRUE(test::pixelIs(image, 26, 13, juce::Colour(0xff303030), 1));
    EXPECT_EQ(image.getPixelAt(1, 13).getAlpha(), 255);
}

TEST(IconButtonPainting, EachIconDrawsWithinItsRadiusAroundTheCentre) {
    // A 28 x 26 button: r = 26 x 0.29 = 7.54 around (14, 13); strokes add 0.675.
    constexpr float cx = 14.0f, cy = 13.0f, r = 7.54f, reach = r + 0.675f + 1.0f;
    for (int icon : kIcons) {
        SCOPED_TRACE(icon);
        const auto image = render(icon, Look::idle);
        int lit = 0, inLeftHalf = 0, inTopHalf = 0;
        for (int y = 0; y < 26; ++y)
            for (int x = 0; x < 28; ++x) {
                if (image.getPixelAt(x, y).getRed() <= 0x10) continue;
                ++lit;
                EXPECT_LE(std::abs(x + 0.5f - cx), reach) << x << ", " << y;
                EXPECT_LE(std::abs(y + 0.5f - cy), reach) << x << ", " << y;
                inLeftHalf += x < cx;
                inTopHalf += y < cy;
            }
        EXPECT_GT(lit, 8);
        // Every icon spreads to both sides of the centre.
        EXPECT_GT(inLeftHalf, 0);
        EXPECT_LT(inLeftHalf, lit);
        EXPECT_GT(inTopHalf, 0);
        EXPECT_LT(inTopHalf, lit);
    }
    // The icons are different drawings, and an unknown one draws nothing but the tile.
    for (std::size_t a = 0; a < std::size(kIcons); ++a)
        for (std::size_t b = a + 1; b < std::size(kIcons); ++b)
            EXPECT_FALSE(iconPath(kIcons[a], {28.0f, 26.0f}) == iconPath(kIcons[b], {28.0f, 26.0f}))
                << kIcons[a] << " vs " << kIcons[b];
    EXPECT_TRUE(iconPath(3, {28.0f, 26.0f}).isEmpty());
    const auto unknown = render(3, Look::idle);
    EXPECT_TRUE(test::pixelIs(unknown, 14, 13, juce::Colour(0xff080808), 0));
}

TEST(IconButtonPainting, ShapesHaveTheirStatedGeometry) {
    // Spot checks where the drawings must be lit, on a large button so that
    // the positions are unambiguous: r = 0.29 x 200 = 58 around (100, 100).
    constexpr float c = 100.0f, r = 58.0f;
    const auto lit = [](int icon, float x, float y) {
        IconButton button("Test", icon);
        button.setSize(200, 200);
        juce::Image image(juce::Image::ARGB, 200, 200, true);
        juce::Graphics g(image);
        button.paintButton(g, false, false);
        return image.getPixelAt(static_cast<int>(x), static_cast<int>(y)).getRed() > 0x60;
    };
    struct Spot {
        int icon;
        float dx, dy; // in units of r from the centre
        bool lit;
    };
    const Spot spots[] = {
        {kIconZoomOut, -0.9f, 0.0f, true},  {kIconZoomOut, 0.0f, -0.5f, false},
        {kIconZoomIn, 0.0f, -0.9f, true},   {kIconZoomIn, 0.9f, 0.0f, true},
        {kIconFreeze, 0.95f, 0.0f, true},   {kIconFreeze, 0.0f, -0.95f, false}, // spokes at 0, 60, 120 ... degrees
        {kIconPin, 0.0f, 0.9f, true},       {kIconPin, 0.0f, -1.0f, true},      {kIconPin, 0.0f, 0.0f, false},
        {kIconSync, 0.0f, -1.0f, false},    {kIconSync, 1.0f, 0.0f, true},      // the gap at twelve o'clock
        {kIconMenu, 0.0f, 0.0f, true},      {kIconMenu, 0.35f, 0.0f, false},
        {kIconBrightness, 0.42f, 0.0f, true}, {kIconBrightness, 0.85f, 0.0f, true}, {kIconBrightness, 0.55f, 0.0f, false},
        {kIconMultiTrack, -1.0f, -0.65f, true}, {kIconMultiTrack, 0.0f, -0.95f, true}, {kIconMultiTrack, 0.0f, -0.5f, false},
        {kIconDetach, -0.6f, 0.6f, true},   {kIconDetach, 0.6f, -0.6f, true},   {kIconDetach, 0.0f, 0.0f, false},
    };
    for (const auto& s : spots) {
        SCOPED_TRACE(testing::Message() << "icon " << s.icon << " at (" << s.dx << ", " << s.dy << ")");
        EXPECT_EQ(lit(s.icon, c + s.dx * r, c + s.dy * r), s.lit);
    }
}

TEST(IconButtonClicks, MouseDownRemembersTheModifierKeys) {
    IconButton button("Test", kIconSync);
    button.setSize(28, 26);
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto press = [&](juce::ModifierKeys mods) {
        const juce::MouseEvent event(source, {10.0f, 10.0f}, mods.withFlags(juce::ModifierKeys::leftButtonModifier),
                                     1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &button, &button, juce::Time::getCurrentTime(),
                                     {10.0f, 10.0f}, juce::Time::getCurrentTime(), 1, false);
        button.mouseDown(event);
        static_cast<juce::Component&>(button).mouseUp(event);
    };
    press(juce::ModifierKeys(juce::ModifierKeys::commandModifier));
    EXPECT_TRUE(button.downModifiers.isCommandDown());
    press(juce::ModifierKeys());
    EXPECT_FALSE(button.downModifiers.isCommandDown());
    EXPECT_TRUE(button.downModifiers.isLeftButtonDown());
}

TEST(MonoLookAndFeel, DrawsComboBoxesDarkWithAWhiteArrow) {
    MonoLookAndFeel look;
    juce::ComboBox box;
    box.setLookAndFeel(&look);
    box.addItem("RKRDBX RGB", 9);
    box.setSelectedId(9, juce::dontSendNotification);
    box.setSize(210, 26);
    juce::Image image(juce::Image::ARGB, 210, 26, true);
    {
        juce::Graphics g(image);
        box.paintEntireComponent(g, false);
    }
    EXPECT_TRUE(test::pixelIs(image, 100, 3, juce::Colour(0xff0a0a0a), 1));    // background
    EXPECT_TRUE(test::pixelIs(image, 100, 0, juce::Colour(0xff3a3a3a), 40));   // outline
    int white = 0;
    for (int x = 180; x < 210; ++x)
        for (int y = 0; y < 26; ++y) white += image.getPixelAt(x, y).getRed() > 0xe0; // the arrow
    EXPECT_GT(white, 3);
    box.setLookAndFeel(nullptr);
}

} // namespace
} // namespace kelvane
