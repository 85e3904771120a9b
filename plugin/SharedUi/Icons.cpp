/*
 * Builds each toolbar icon as a juce::Path of segments, arcs and closed shapes. Each drawing is
 * written in unit offsets that Frame::at scales from a centre and radius taken from the bounds.
 * iconPath picks the drawing by number and returns an empty path for unknown numbers.
 */
#include "SharedUi/Icons.h"

#include <algorithm>
#include <cmath>

namespace kelvane {

namespace {

constexpr float kPi = juce::MathConstants<float>::pi;

// Icon coordinates: centre (cx, cy), radius r, y growing downwards.
struct Frame {
    float cx, cy, r;
    // Maps a unit offset to pixels. For example, with cx 10 and r 5, at(1, 0) gives x = 15.
    juce::Point<float> at(float dx, float dy) const noexcept { return {cx + dx * r, cy + dy * r}; }
};

// Each segment starts its own sub-path, so consecutive segments are never joined.
void segment(juce::Path& p, juce::Point<float> from, juce::Point<float> to) {
    p.startNewSubPath(from);
    p.lineTo(to);
}

// Six spokes 60 degrees apart. Each has two branches of length 0.3 r, starting at 0.58 r along the
// spoke and pointing 120 degrees away from its outward direction.
void snowflake(juce::Path& p, const Frame& f) {
    for (int k = 0; k < 6; ++k) {
        const float a = static_cast<float>(k) * kPi / 3.0f;
        segment(p, f.at(0, 0), f.at(std::cos(a), std::sin(a)));
        const auto branchRoot = f.at(0.58f * std::cos(a), 0.58f * std::sin(a));
        for (const float side : {-kPi / 3.0f, kPi / 3.0f})
            segment(p, branchRoot,
                    branchRoot - juce::Point<float>(std::cos(a + side), std::sin(a + side)) * (0.3f * f.r));
    }
}

// Bottom-left (-1, 1) and top-right (1, -1) corners, since y grows downwards. Each has a diagonal
// toward the centre and two strokes along the edges forming an arrowhead.
void cornerArrows(juce::Path& p, const Frame& f) {
    const auto c1 = f.at(-1, 1);
    segment(p, c1, f.at(-0.15f, 0.15f));
    segment(p, c1, f.at(-0.25f, 1));
    segment(p, c1, f.at(-1, 0.25f));
    const auto c2 = f.at(1, -1);
    segment(p, c2, f.at(0.15f, -0.15f));
    segment(p, c2, f.at(0.25f, -1));
    segment(p, c2, f.at(1, -0.25f));
}

// A top bar, two stems that flare out to a wider base line, then a needle down to the bottom.
void pushPin(juce::Path& p, const Frame& f) {
    segment(p, f.at(-0.55f, -1), f.at(0.55f, -1));
    segment(p, f.at(-0.35f, -1), f.at(-0.35f, -0.2f));
    segment(p, f.at(0.35f, -1), f.at(0.35f, -0.2f));
    segment(p, f.at(-0.35f, -0.2f), f.at(-0.7f, 0.2f));
    segment(p, f.at(0.35f, -0.2f), f.at(0.7f, 0.2f));
    segment(p, f.at(-0.7f, 0.2f), f.at(0.7f, 0.2f));
    segment(p, f.at(0, 0.2f), f.at(0, 1));
}

void syncArrows(juce::Path& p, const Frame& f) {
    // Two arcs with gaps near the top and bottom. JUCE measures these radian angles clockwise from
    // twelve o'clock.
    p.addCentredArc(f.cx, f.cy, f.r, f.r, 0.0f, 0.4f, 2.8f, true);
    p.addCentredArc(f.cx, f.cy, f.r, f.r, 0.0f, 3.55f, 5.95f, true);
    p.startNewSubPath(f.at(0.9f, -0.4f));
    p.lineTo(f.at(0.9f, -1));
    p.lineTo(f.at(0.3f, -1));
    p.startNewSubPath(f.at(-0.9f, 0.4f));
    p.lineTo(f.at(-0.9f, 1));
    p.lineTo(f.at(-0.3f, 1));
}

void threeDots(juce::Path& p, const Frame& f) {
    for (const float dx : {-0.7f, 0.0f, 0.7f}) {
        const auto centre = f.at(dx, 0);
        // Dots are always 2 pixels across, whatever the radius.
        p.addEllipse(centre.x - 1.0f, centre.y - 1.0f, 2.0f, 2.0f);
    }
}

void sun(juce::Path& p, const Frame& f) {
    // A disc of radius 0.42 r, with eight rays from 0.68 r out to r.
    const float disc = 0.42f * f.r;
    p.addEllipse(f.cx - disc, f.cy - disc, 2.0f * disc, 2.0f * disc);
    for (int k = 0; k < 8; ++k) {
        const float a = static_cast<float>(k) * kPi / 4.0f;
        segment(p, f.at(0.68f * std::cos(a), 0.68f * std::sin(a)), f.at(std::cos(a), std::sin(a)));
    }
}

void stackedLanes(juce::Path& p, const Frame& f) {
    // Three full-width bars 0.6 r tall, with tops at -0.95, -0.3 and 0.35 r, leaving gaps of 0.05
    // r.
    for (const float top : {-0.95f, -0.3f, 0.35f})
        p.addRoundedRectangle(f.cx - f.r, f.cy + top * f.r, 2.0f * f.r, 0.6f * f.r, 1.0f);
}

} // namespace

juce::Path iconPath(int icon, juce::Rectangle<float> bounds) {
    // For example, 24 by 20 bounds give a radius of 0.29 * 20 = 5.8.
    const Frame f{bounds.getX() + bounds.getWidth() * 0.5f, bounds.getY() + bounds.getHeight() * 0.5f,
                  std::min(bounds.getWidth(), bounds.getHeight()) * 0.29f};
    juce::Path p;
    switch (icon) {
    case kIconFreeze: snowflake(p, f); break;
    case kIconDetach: cornerArrows(p, f); break;
    case kIconPin: pushPin(p, f); break;
    case kIconZoomOut: segment(p, f.at(-1, 0), f.at(1, 0)); break;
    case kIconZoomIn:
        segment(p, f.at(-1, 0), f.at(1, 0));
        segment(p, f.at(0, -1), f.at(0, 1));
        break;
    case kIconSync: syncArrows(p, f); break;
    case kIconMenu: threeDots(p, f); break;
    case kIconBrightness: sun(p, f); break;
    case kIconMultiTrack: stackedLanes(p, f); break;
    default: break;
    }
    return p;
}

} // namespace kelvane
