#pragma once
// Level bytes of the three bands (low, mid, high) and their histograms over
// the counted blocks, kept incrementally: add on append, remove on eviction.
#include <array>
#include <cstdint>

namespace kv::expansion {

struct Three {
    using Levels = std::array<std::uint8_t, 3>;

    // Halved running band peaks of a block to its level bytes.
    static Levels finish(const std::array<double, 3>& halved_peaks);

    void add(const Levels& levels);
    void remove(const Levels& levels);

    // Reference level per band from the loudest 0.8 % of counted blocks;
    // reads the 3 x 256 counters, never the blocks.
    std::array<double, 3> peaks() const;

    std::array<std::array<std::uint32_t, 256>, 3> counts{};
};

}  // namespace kv::expansion
