#include "PluginEditor/WaveformPainting.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "PluginEditor/FrameBlit.h"
#include "PluginEditor/GridLines.h"
#include "PluginEditor/StatusMessages.h"

namespace kelvane {

namespace {

constexpr int kMaxLabelledLanes = 8;
constexpr int kMessageMargin = 12;

const juce::Colour kUnavailableColour{0xff808080};
const juce::Colour kWaitingColour{0xff454545};
const juce::Colour kBarLineColour = juce::Colour::fromFloatRGBA(0.92f, 0.75f, 0.21f, 0.62f);
const juce::Colour kBeatLineColour = juce::Colour::fromFloatRGBA(0.31f, 0.71f, 0.82f, 0.22f);
const juce::Colour kBarNumberColour{0xff9a9aa0};
const juce::Colour kPlayheadColour = juce::Colour(0xffffffff).withAlpha(0.85f);
const juce::Colour kLaneSeparatorColour{0xff303030};
const juce::Colour kLaneNameColour = juce::Colour(0xffb0b0b8).withAlpha(0.85f);
const juce::Colour kAloneHintColour{0xff8c8c8c};

// Nearest integer, halves away from zero; far-off values end up far outside
// any view rather than overflowing.
int nearestColumn(double x) noexcept {
    constexpr double limit = 1 << 30;
    return static_cast<int>(std::round(std::clamp(x, -limit, limit)));
}

// Draws image columns sx .. sx + cw - 1 at view columns x0 .. x0 + cw - 1,
// the image's height stretched to `height`. Filling the integer rectangle
// with the image keeps the outer columns exact where a scaled drawImage
// softens the last one. An opaque image drawn 1:1 onto a window's back
// buffer is copied there row by row instead.
void drawColumns(juce::Graphics& g, const juce::Image& image, int x0, int sx, int cw, int height) {
    if (cw <= 0 || height <= 0) return;
    if (height == image.getHeight() && copyOpaqueColumns(g, image, x0, sx, cw)) return;
    const float yScale = static_cast<float>(height) / static_cast<float>(image.getHeight());
    juce::Graphics::ScopedSaveState saved(g);
    g.setFillType(juce::FillType(image, juce::AffineTransform::scale(1.0f, yScale)
                                            .translated(static_cast<float>(x0 - sx), 0.0f)));
    g.fillRect(x0, 0, cw, height);
}

// Source row of each of `height` view rows when an image `imageHeight` rows
// tall is drawn stretched: JUCE's own fill picks them from an image that
// holds its row numbers, so the mapping matches its rounding exactly.
std::vector<int> stretchedRows(int imageHeight, int height) {
    juce::Image numbers(juce::Image::RGB, 1, imageHeight, false, juce::SoftwareImageType());
    for (int r = 0; r < imageHeight; ++r)
        numbers.setPixelAt(0, r, juce::Colour(static_cast<juce::uint8>(r & 0xff), static_cast<juce::uint8>(r >> 8), 0));
    juce::Image picked(juce::Image::RGB, 1, height, true, juce::SoftwareImageType());
    {
        juce::Graphics g(picked);
        g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
        drawColumns(g, numbers, 0, 0, 1, height);
    }
    std::vector<int> rows(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        const juce::Colour c = picked.getPixelAt(0, y);
        rows[static_cast<std::size_t>(y)] = std::clamp(c.getRed() + (c.getGreen() << 8), 0, imageHeight - 1);
    }
    return rows;
}

// Image columns sx .. sx + cw - 1 shown from view column x0.
struct Placement {
    int x0 = 0, sx = 0, cw = 0;
};

void paintLocked(juce::Graphics& g, int height, const juce::Image& image, const LockView& lock, const Placement& at) {
    drawColumns(g, image, at.x0, at.sx, at.cw, height);

    juce::Graphics::ScopedSaveState saved(g);
    g.reduceClipRegion(at.x0, 0, at.cw, height);
    g.setFont(11.0f);
    for (const GridLine& line : gridLines(lock)) {
        const int column = nearestColumn(static_cast<double>(line.x) - at.sx + at.x0);
        g.setColour(line.isBar ? kBarLineColour : kBeatLineColour);
        g.drawVerticalLine(column, 0.0f, static_cast<float>(height));
        if (line.isBar) {
            g.setColour(kBarNumberColour);
            g.drawText(juce::String(line.barNumber), column + 4, 2, 40, 13, juce::Justification::centredLeft, false);
        }
    }
    const int playhead = nearestColumn(static_cast<double>(at.x0) + lock.playheadX - at.sx);
    g.setColour(kPlayheadColour);
    g.fillRect(playhead, 0, 1, height);
}

void paintLanes(juce::Graphics& g, int width, int height, const LockView& lock) {
    const int lanes = lock.laneCount;
    if (lanes < 1) return;
    const double laneHeight = static_cast<double>(height) / lanes;
    g.setFont(10.0f);
    for (int i = 0; i < std::min(lanes, kMaxLabelledLanes); ++i) {
        const int y = static_cast<int>(std::round(i * laneHeight));
        if (i > 0) {
            g.setColour(kLaneSeparatorColour);
            g.drawHorizontalLine(y, 0.0f, static_cast<float>(width));
        }
        g.setColour(kLaneNameColour);
        g.drawText(juce::String::fromUTF8(lock.laneNames[static_cast<std::size_t>(i)].c_str()), 4, y + 2, 160, 12,
                   juce::Justification::centredLeft, true);
    }
    if (lanes == 1) {
        g.setColour(kAloneHintColour);
        g.setFont(11.0f);
        g.drawFittedText(messages::multiTrackAlone, juce::Rectangle<int>(width, height).reduced(kMessageMargin),
                         juce::Justification::centredBottom, 1, 0.0f);
    }
}

} // namespace

void stretchRows(const juce::Image& image, int height, juce::Image& target, StretchedRows& picked) {
    if (image.isNull() || height <= 0) {
        target = juce::Image();
        return;
    }
    const int width = image.getWidth();
    if (target.isNull() || target.getWidth() != width || target.getHeight() != height ||
        target.getFormat() != image.getFormat() || target.getReferenceCount() > 1)
        target = juce::Image(image.getFormat(), width, height, false, juce::SoftwareImageType());

    if (picked.from != image.getHeight() || picked.to != height) {
        picked.rows = stretchedRows(image.getHeight(), height);
        picked.from = image.getHeight();
        picked.to = height;
    }
    const std::vector<int>& rows = picked.rows;
    const juce::Image::BitmapData from(image, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData to(target, juce::Image::BitmapData::writeOnly);
    const auto rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(from.pixelStride);
    for (int y = 0; y < height; ++y)
        std::memcpy(to.getLinePointer(y), from.getLinePointer(rows[static_cast<std::size_t>(y)]), rowBytes);
}

void paintWaveform(juce::Graphics& g, int width, int height, const juce::Image& image, const LockView& lock,
                   int status) {
    // An opaque frame as wide as the view covers all of it (its height is
    // stretched to the view's): no background to fill first.
    const bool covered = status == 0 && image.isValid() && image.getFormat() == juce::Image::RGB && image.getWidth() >= width;
    if (!covered) g.fillAll(juce::Colours::black);
    const juce::Rectangle<int> bounds(width, height);

    if (status != 0) {
        g.setColour(kUnavailableColour);
        g.setFont(12.0f);
        g.drawFittedText(messages::unavailable, bounds.reduced(kMessageMargin), juce::Justification::centred, 2, 0.0f);
        return;
    }
    if (image.isNull()) {
        g.setColour(kWaitingColour);
        g.setFont(12.0f);
        g.drawText(messages::waiting, bounds, juce::Justification::centred, true);
        return;
    }

    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
    const int iw = image.getWidth();
    const int cw = std::min(iw, width); // columns shown, 1:1

    if (lock.active && lock.width == iw) {
        paintLocked(g, height, image, lock, {(width - cw) / 2, (iw - cw) / 2, cw});
    } else {
        drawColumns(g, image, width - cw, iw - cw, cw, height);
    }
    paintLanes(g, width, height, lock);
}

} // namespace kelvane
