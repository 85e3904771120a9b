#pragma once
// The lowest and highest sample of every engine column, per channel, taken
// from the audio as the engine receives it.
#include <cstdint>
#include <span>
#include <vector>

#include "tools/offline_render/column_strip.h"

namespace kelvane::render {

struct PeakRange {
    float min = 0.0f;
    float max = 0.0f;
};

class PeakColumns {
public:
    PeakColumns(std::uint32_t rate, std::uint32_t zoom, std::uint32_t channels);

    // The next interleaved frames of the track.
    void add(std::span<const float> samples);

    std::uint32_t channels() const { return channels_; }
    std::uint64_t frames() const { return frames_; }

    // The ranges of a picture of `source_columns` engine columns fitted to
    // `width` columns (width x channels, column-major). NaN and infinite
    // samples count as 0, as the engine takes them; a column without a
    // sample (past the last frame) is 0, 0.
    std::vector<PeakRange> fitted(std::uint64_t source_columns, std::uint32_t width) const;

private:
    std::uint32_t rate_;
    std::uint32_t zoom_;
    std::uint32_t channels_;
    std::uint64_t frames_ = 0;
    std::vector<PeakRange> ranges_;  // column-major
};

}  // namespace kelvane::render
