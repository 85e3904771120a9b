#pragma once
// Second-order filter sections (direct form I, double precision) with the
// Butterworth (Q = 1/sqrt 2) lowpass and highpass coefficients, and the
// short cascades the band analysis runs per frame.
#include <array>
#include <cstddef>
#include <cstdint>

namespace kv::rekordbox {

struct Biquad {
    // Normalised by a0.
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

    static Biquad lowpass(double hz, std::uint32_t rate);
    static Biquad highpass(double hz, std::uint32_t rate);

    double process(double x) {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Two sections side by side, for running them two at a time: lane i of each
// array belongs to section i.
struct BiquadPair {
    double b0[2], b1[2], b2[2], a1[2], a2[2];
    double x1[2], x2[2], y1[2], y2[2];

    BiquadPair() = default;
    // Unused lanes are a section with all coefficients zero: it outputs 0.
    BiquadPair(const Biquad& first, const Biquad& second)
        : b0{first.b0, second.b0},
          b1{first.b1, second.b1},
          b2{first.b2, second.b2},
          a1{first.a1, second.a1},
          a2{first.a2, second.a2},
          x1{first.x1, second.x1},
          x2{first.x2, second.x2},
          y1{first.y1, second.y1},
          y2{first.y2, second.y2} {}
};

// One or two sections applied in order.
class Cascade {
public:
    explicit Cascade(Biquad first) : sections_{first, Biquad{}}, count_(1) {}
    Cascade(Biquad first, Biquad second) : sections_{first, second}, count_(2) {}

    double process(double x) {
        x = sections_[0].process(x);
        if (count_ == 2) x = sections_[1].process(x);
        return x;
    }

private:
    std::array<Biquad, 2> sections_;
    std::size_t count_;
};

}  // namespace kv::rekordbox
