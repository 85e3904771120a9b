#pragma once
// What one lane is rendered with, and what decides whether a frame must be
// rendered again. Render thread.
#include <cstdint>

namespace kelvane {

struct ViewParams {
    int mode = 0;          // engine mode 0..12
    int zoomIndex = 0;     // 0..4: 2^zoomIndex analysis rows per column
    int deepZoom = 0;      // 0..4; above 0 the audio cycles themselves are drawn
    int speedPct = 100;    // 50..200, scroll speed
    int width = 900;       // image width, 64..8192
    int laneHeight = 180;  // height of one lane band
    bool brightnessSync = false;
};

// Two frames with equal keys show the same picture of the same audio.
struct ViewKey {
    int mode = -1; // -1: nothing rendered yet
    int zoomIndex = 0, deepZoom = 0, speedPct = 100, width = 0;
    int height = 0;    // whole image, all lanes
    int laneCount = 0; // 0 without stacking, else the own lane and the others
    bool brightnessSync = false;
    bool loopPage = false; // a loop page is in force

    bool operator==(const ViewKey&) const = default;

    // Equal but for brightness matching.
    bool sameButBrightness(const ViewKey& other) const noexcept {
        ViewKey a = *this;
        a.brightnessSync = other.brightnessSync;
        return a == other;
    }
};

} // namespace kelvane
