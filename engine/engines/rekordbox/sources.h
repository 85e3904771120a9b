#pragma once
// Read side of the analysis, as the detail renderer sees it: the audio
// itself (PcmSource) and the 150-per-second colour histories (DetailSource).
// Both are views; they hold no data of their own.
#include <cstdint>
#include <optional>

#include "engine/engines/rekordbox/analysis.h"

namespace kv::rekordbox {

enum Style : int { kBlueStyle = 0, kRgbStyle = 1 };

// Height code 0 to 31 of `level` against the loudest `reference`: square law,
// the reference itself gives 31; 0 while the reference is 0.
std::uint8_t encoded_height(double reference, double level);

class PcmSource {
public:
    explicit PcmSource(const Analysis& analysis) : analysis_(analysis) {}

    // 1.0 once a frame with a non-zero sample was pushed, else 0.0.
    double peak() const { return analysis_.peak_all() > 0.0f ? 1.0 : 0.0; }
    std::uint32_t rate() const { return analysis_.rate(); }
    std::uint64_t len() const { return analysis_.samples_pushed(); }

    // Symmetric extent (-m, m) of the frames in [begin, end) that are still
    // held, walking whole 256-frame overview blocks where it can; nothing
    // when no such frame exists.
    std::optional<Extent> extrema(std::uint64_t begin, std::uint64_t end) const;

private:
    const Analysis& analysis_;
};

class DetailSource {
public:
    explicit DetailSource(const Analysis& analysis) : analysis_(analysis) {}

    // First entry index held by both colour histories.
    std::uint64_t first() const;
    // Entries emitted so far by the style's history.
    std::uint64_t count(int style) const;
    // height | whiteness * 32.
    std::optional<std::uint8_t> blue(std::uint64_t i) const;
    // red * 8192 | green * 1024 | blue * 128 | height * 4.
    std::optional<std::uint16_t> rgb(std::uint64_t i) const;

private:
    const Analysis& analysis_;
};

}  // namespace kv::rekordbox
