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
