#include "engine/engines/traktor/dsp.h"

#include <algorithm>
#include <cmath>

namespace kv::traktor::dsp {

float envelope_coefficient(float tau, std::uint32_t rate) {
    const float frames = tau * static_cast<float>(rate);
    const float exponent = -1.0f / frames;
    return static_cast<float>(std::exp(static_cast<double>(exponent)));
}

Analyzer::Analyzer(std::uint32_t rate)
    : rate_(rate),
      one_pole_scale_(static_cast<float>(rate) / kOnePoleReferenceRate),
      attack_{envelope_coefficient(kLowAttack, rate), envelope_coefficient(kMidAttack, rate),
              envelope_coefficient(kHighAttack, rate)},
      release_{envelope_coefficient(kLowRelease, rate), envelope_coefficient(kMidRelease, rate),
               envelope_coefficient(kHighRelease, rate)} {
    const float r = static_cast<float>(rate);
    bank_.g = {kLowOmega / r, kMidOmega / r, kHighOmega / r, kMidOmega / r};
}

Bands Analyzer::filter(float x) {
    std::array<float, 4> h;
    for (std::size_t l = 0; l < 4; ++l) {
        const float damped = flush(flush(bank_.bp[l] + bank_.bp[l]) + bank_.lp[l]);
        h[l] = flush(x - damped);
        bank_.bp[l] = flush(bank_.bp[l] + flush(bank_.g[l] * h[l]));
        bank_.lp[l] = flush(bank_.lp[l] + flush(bank_.g[l] * bank_.bp[l]));
    }
    bank_.bp[3] = bank_.bp[1];

    Bands bands{bank_.lp[0], bank_.bp[1], 0.0f};
    if (rate_ >= kSvfHighMinRate) {
        bands.high = h[2];
    } else {
        const float g = bank_.g[2];
        const float h1 = flush(x - one_pole_a_);
        const float h2 = flush(h1 - one_pole_b_);
        one_pole_a_ = flush(one_pole_a_ + flush(g * h1));
        one_pole_b_ = flush(one_pole_b_ + flush(g * h2));
        bands.high = flush(h2 * one_pole_scale_);
    }
    return bands;
}

float Analyzer::follow(float envelope, float value, float attack, float release) {
    const float k = value > envelope ? attack : release;
    return flush(flush(k * envelope) + flush(flush(1.0f - k) * value));
}

Sample Analyzer::push(float left, float right, float gain) {
    const float x = flush(flush(flush(left + right) * 0.5f) * gain);
    const Bands b = filter(x);
    envelope_[0] = follow(envelope_[0], std::fabs(b.low), attack_[0], release_[0]);
    envelope_[1] = follow(envelope_[1], std::fabs(b.mid), attack_[1], release_[1]);
    envelope_[2] = follow(envelope_[2], std::fabs(b.high), attack_[2], release_[2]);
    return {x, flush(kLowScale * envelope_[0]), envelope_[1], flush(kHighScale * envelope_[2])};
}

namespace {

std::int64_t nearest_row(float y) { return static_cast<std::int64_t>(std::rint(y)); }  // ties to even

// Every term is non-negative and already normal or zero, so the sums are too:
// flushing them would change nothing.
void add_weighted(Cell& cell, const Cell& weighted) {
    cell.coverage = cell.coverage + weighted.coverage;
    cell.low = cell.low + weighted.low;
    cell.mid = cell.mid + weighted.mid;
    cell.high = cell.high + weighted.high;
}

}  // namespace

void shares_into(std::span<const Sample> samples, bool has_previous, std::uint32_t frames, std::uint32_t rows,
                 Shares& out) {
    out.falling.assign(rows, Cell{0.0f, 0.0f, 0.0f, 0.0f});
    out.rising.assign(rows, Cell{0.0f, 0.0f, 0.0f, 0.0f});
    const float centre = flush(static_cast<float>(rows - 2) * 0.5f);  // row of amplitude 0
    const std::int64_t last_row = static_cast<std::int64_t>(rows) - 1;
    auto row_of = [centre](float v) { return flush(centre * flush(1.0f + std::clamp(v, -1.0f, 1.0f))); };

    float y_prev = has_previous ? row_of(samples[0].value) : flush(static_cast<float>(rows) * 0.5f);
    const Sample* bucket = samples.data() + (has_previous ? 1 : 0);
    const float inverse = 1.0f / static_cast<float>(frames);

    for (std::uint32_t i = 0; i < frames; ++i) {
        const Sample& s = bucket[i];
        const float y = row_of(s.value);
        const std::int64_t r0 = std::max<std::int64_t>(0, nearest_row(flush(std::min(y_prev, y) - 0.5f)));
        const std::int64_t r1 =
            std::min(last_row, std::max<std::int64_t>(0, nearest_row(flush(std::max(y_prev, y) - 0.5f))));
        const float t = flush(static_cast<float>(i) * inverse);
        const float u = flush(1.0f - t);
        const Cell fall{u, flush(u * s.low), flush(u * s.mid), flush(u * s.high)};
        const Cell rise{t, flush(t * s.low), flush(t * s.mid), flush(t * s.high)};
        for (std::int64_t r = r0; r <= r1; ++r) {
            add_weighted(out.falling[static_cast<std::size_t>(r)], fall);
            add_weighted(out.rising[static_cast<std::size_t>(r)], rise);
        }
        y_prev = y;
    }

    for (std::vector<Cell>* column : {&out.falling, &out.rising}) {
        for (Cell& c : *column) {
            c.coverage = flush(c.coverage * inverse);
            c.low = flush(c.low * inverse);
            c.mid = flush(c.mid * inverse);
            c.high = flush(c.high * inverse);
        }
    }
}

Shares shares(std::span<const Sample> samples, bool has_previous, std::uint32_t frames, std::uint32_t rows) {
    Shares out;
    shares_into(samples, has_previous, frames, rows, out);
    return out;
}

}  // namespace kv::traktor::dsp
