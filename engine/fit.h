#pragma once
// Output fitting: maps the image a mode drew at its own source height onto
// the requested height, cropping a band out of taller images for some modes.
#include <cstdint>
#include <vector>

namespace kv {

struct Fit {
    std::uint64_t source_rows;
    double first_row;
    double span;

    // peak_flag: a Rekordbox family is present and has seen a non-zero sample.
    Fit(std::uint32_t mode, std::uint32_t height, bool peak_flag);

    // `image` holds width x source_rows RGBA pixels; writes the width x
    // height image shown into `out` (as it is when the heights agree).
    void copy_to(const std::vector<std::uint8_t>& image, std::uint32_t width, std::uint32_t height,
                 std::uint8_t* out) const;

    // Source row shown by output row j of `height`.
    std::uint64_t source_row(std::uint32_t j, std::uint32_t height) const;
};

}  // namespace kv
