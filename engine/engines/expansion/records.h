#pragma once
// Elements of the expansion histories.
#include <array>
#include <cstdint>

namespace kv::expansion {

// One finished block of 128 frames of the three-band analysis.
struct ThreeBin {
    double peak;                        // largest mono magnitude in the block
    double rms;                         // over the block's 128 mono samples
    std::uint64_t start;                // absolute index of the first frame, a multiple of 128
    std::array<std::uint8_t, 3> bands;  // level bytes: low, mid, high
    bool counted;                       // loud enough to enter the level histograms
};

// One envelope step of `hop` frames of the mono signal.
struct Envelope {
    double peak;
    double rms;
};

// The colour the spectrum analysis gives one 512-frame window.
struct Color {
    std::array<std::uint8_t, 3> rgb;  // red, green, blue
};

}  // namespace kv::expansion
