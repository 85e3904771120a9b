#include "tools/demo/demo_signal.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kelvane::demo {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kStepsPerSecond = 8.0;  // sixteenth notes at 120 bpm
constexpr int kStepsPerBar = 16;
constexpr int kLookbackSteps = 4;        // the longest voice rings for half a second
constexpr double kMasterGain = 0.42;     // keeps the worst-case sum inside -1 to 1

struct Stereo {
    double left = 0.0;
    double right = 0.0;
};

// White noise in [-1, 1) from a frame index and a per-voice seed.
double noise(std::uint64_t frame, std::uint64_t seed) {
    std::uint64_t z = frame * 0x9E3779B97F4A7C15ull + seed;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<double>(z >> 40) / 8388608.0 - 1.0;
}

// Second difference of white noise: a steep high-pass for the hats.
double bright_noise(std::uint64_t frame, std::uint64_t seed) {
    const double a = noise(frame, seed);
    const double b = frame >= 1 ? noise(frame - 1, seed) : 0.0;
    const double c = frame >= 2 ? noise(frame - 2, seed) : 0.0;
    return (a - 2.0 * b + c) / 4.0;
}

double midi_hz(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

bool kick_on(std::int64_t step) {
    const int s = static_cast<int>(step % kStepsPerBar);
    const bool fill_bar = (step / kStepsPerBar) % 4 == 3;
    return s % 4 == 0 || (fill_bar && (s == 14 || s == 15));
}

bool snare_on(std::int64_t step) {
    const int s = static_cast<int>(step % kStepsPerBar);
    const bool fill_bar = (step / kStepsPerBar) % 4 == 3;
    return s == 4 || s == 12 || (fill_bar && s == 13);
}

// A falling sine: 155 Hz down to 45 Hz.
double kick(double tau) {
    const double phase = 2.0 * kPi * (45.0 * tau + 110.0 / 30.0 * (1.0 - std::exp(-30.0 * tau)));
    return 0.8 * std::sin(phase) * std::exp(-9.0 * tau);
}

double snare(double tau, std::uint64_t frame) {
    const double body = 0.35 * std::sin(2.0 * kPi * 185.0 * tau) * std::exp(-25.0 * tau);
    const double rattle = 0.45 * noise(frame, 11) * std::exp(-18.0 * tau);
    return body + rattle;
}

// Closed hats on every sixteenth (accented on eighths), open hats on the off-beats.
Stereo hats(std::int64_t step, double tau, std::uint64_t frame) {
    const int s = static_cast<int>(step % kStepsPerBar);
    Stereo out;
    if (s % 4 == 2) {
        const double open = 0.35 * bright_noise(frame, 23) * std::exp(-12.0 * tau);
        out.left += 0.6 * open;
        out.right += open;
    } else if (tau < 1.0 / kStepsPerSecond) {
        const double level = s % 2 == 0 ? 0.4 : 0.25;
        const double closed = level * bright_noise(frame, 37) * std::exp(-60.0 * tau);
        out.left += closed;
        out.right += 0.7 * closed;
    }
    return out;
}

// Two bars of eighth notes (MIDI numbers, -1 a rest).
constexpr std::array<int, 16> kBassLine = {33, -1, 45, 33, 36, -1, 48, 38, 31, -1, 43, 31, 40, 38, -1, 35};

double bass(double t) {
    const double eighth = 2.0 / kStepsPerSecond;
    const std::int64_t index = static_cast<std::int64_t>(std::floor(t / eighth));
    const int note = kBassLine[static_cast<std::size_t>(index % static_cast<std::int64_t>(kBassLine.size()))];
    if (note < 0) return 0.0;
    const double tau = t - static_cast<double>(index) * eighth;
    const double phase = 2.0 * kPi * midi_hz(note) * tau;
    const double tone = std::sin(phase) + 0.5 * std::sin(2.0 * phase) + 0.25 * std::sin(3.0 * phase);
    // 5 ms attack, 20 ms release before the next note: no clicks.
    const double gate = std::min({1.0, tau / 0.005, (eighth - tau) / 0.02});
    return 0.35 * tone * std::exp(-4.0 * tau) * std::max(gate, 0.0);
}

// Four bars of chords (A minor, F, C, G), a bar each: three voices with a
// slow swell, slightly apart left and right.
constexpr std::array<std::array<int, 3>, 4> kPadChords = {{{57, 60, 64}, {53, 57, 60}, {55, 60, 64}, {55, 59, 62}}};

Stereo pad(double t) {
    const double bar = kStepsPerBar / kStepsPerSecond;
    const std::int64_t index = static_cast<std::int64_t>(std::floor(t / bar));
    const auto& chord = kPadChords[static_cast<std::size_t>(index % static_cast<std::int64_t>(kPadChords.size()))];
    const double tau = t - static_cast<double>(index) * bar;
    // Swells in over half a second, fades over the last quarter of the bar.
    const double level = 0.22 * std::min({1.0, tau / 0.5, (bar - tau) / (bar / 4.0)});
    Stereo out;
    for (int note : chord) {
        const double hz = midi_hz(note);
        out.left += level * std::sin(2.0 * kPi * hz * 0.998 * t);
        out.right += level * std::sin(2.0 * kPi * hz * 1.002 * t);
    }
    return out;
}

Stereo drums_at(std::int64_t step, double t, std::uint64_t frame) {
    Stereo out;
    for (std::int64_t k = std::max<std::int64_t>(0, step - kLookbackSteps + 1); k <= step; ++k) {
        const double tau = t - static_cast<double>(k) / kStepsPerSecond;
        double centre = 0.0;
        if (kick_on(k)) centre += kick(tau);
        if (snare_on(k)) centre += snare(tau, frame);
        const Stereo h = hats(k, tau, frame);
        out.left += centre + h.left;
        out.right += centre + h.right;
    }
    return out;
}

Stereo frame_at(DemoPart part, std::uint32_t rate, std::uint64_t frame) {
    const double t = static_cast<double>(frame) / static_cast<double>(rate);
    const std::int64_t step = static_cast<std::int64_t>(std::floor(t * kStepsPerSecond));
    if (part == DemoPart::pad) return pad(t);
    Stereo out;
    if (part != DemoPart::bass) out = drums_at(step, t, frame);
    if (part != DemoPart::drums) {
        const double b = bass(t);
        out.left += b;
        out.right += b;
    }
    return out;
}

float to_sample(double v) { return static_cast<float>(std::clamp(kMasterGain * v, -1.0, 1.0)); }

}  // namespace

void demo_signal_block(std::uint32_t rate, std::uint64_t first_frame, std::span<float> out) {
    demo_part_block(DemoPart::mix, rate, first_frame, out);
}

void demo_part_block(DemoPart part, std::uint32_t rate, std::uint64_t first_frame, std::span<float> out) {
    const std::size_t frames = out.size() / 2;
    for (std::size_t i = 0; i < frames; ++i) {
        const Stereo s = frame_at(part, rate, first_frame + i);
        out[2 * i] = to_sample(s.left);
        out[2 * i + 1] = to_sample(s.right);
    }
}

std::vector<float> demo_signal(std::uint32_t rate, double seconds) {
    const double frames = std::max(0.0, std::round(seconds * static_cast<double>(rate)));
    std::vector<float> out(static_cast<std::size_t>(frames) * 2);
    demo_signal_block(rate, 0, out);
    return out;
}

}  // namespace kelvane::demo
