/*
 * Computes the lowpass and highpass coefficients declared in biquad.h from one shared angle and
 * bandwidth term at Q = 1/√2.
 */
#include "engine/engines/rekordbox/biquad.h"

#include <cmath>

namespace kv::rekordbox {

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Shape {
    double cos_w;
    double alpha;
    double a0;
};

Shape shape(double hz, std::uint32_t rate) {
    // w is the cutoff in radians per sample, and alpha is sin(w)/(2Q) with Q = 1/√2. At hz =
    // rate/4: w = π/2, cos_w = 0, alpha ≈ 0.707.
    const double w = 2.0 * kPi * hz / static_cast<double>(rate);
    const double alpha = std::sin(w) / std::sqrt(2.0);
    return {std::cos(w), alpha, 1.0 + alpha};
}

Biquad with_feedback(Shape s, double b0, double b1, double b2) {
    Biquad q;
    // Dividing every coefficient by a0 = 1 + alpha leaves an implied a0 of 1.
    q.b0 = b0 / s.a0;
    q.b1 = b1 / s.a0;
    q.b2 = b2 / s.a0;
    q.a1 = -2.0 * s.cos_w / s.a0;
    q.a2 = (1.0 - s.alpha) / s.a0;
    return q;
}

}  // namespace

Biquad Biquad::lowpass(double hz, std::uint32_t rate) {
    const Shape s = shape(hz, rate);
    const double b = (1.0 - s.cos_w) / 2.0;
    return with_feedback(s, b, 1.0 - s.cos_w, b);
}

Biquad Biquad::highpass(double hz, std::uint32_t rate) {
    const Shape s = shape(hz, rate);
    const double b = (1.0 + s.cos_w) / 2.0;
    return with_feedback(s, b, -(1.0 + s.cos_w), b);
}

}  // namespace kv::rekordbox
