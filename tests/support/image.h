#pragma once
// An RGBA image rendered through the flat interface, and what tests read from it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/kv.h"

namespace kvtest {

struct Image {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> bytes;

    const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
        return &bytes[(std::size_t{y} * width + x) * 4];
    }
    std::uint32_t rgb(std::uint32_t x, std::uint32_t y) const {
        const std::uint8_t* p = at(x, y);
        return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
    }
    // Some pixel of column x has colour.
    bool lit(std::uint32_t x) const {
        for (std::uint32_t y = 0; y < height; ++y)
            if (rgb(x, y)) return true;
        return false;
    }
    // Every pixel of column x is opaque black.
    bool column_black(std::uint32_t x) const {
        for (std::uint32_t y = 0; y < height; ++y)
            if (rgb(x, y) || at(x, y)[3] != 255) return false;
        return true;
    }
    bool all_opaque() const {
        for (std::size_t i = 3; i < bytes.size(); i += 4)
            if (bytes[i] != 255) return false;
        return true;
    }
};

// Renders `r`, expecting success.
inline Image render(KvProcessor* p, const KvRenderRequest& r, KvRenderInfo* info_out = nullptr) {
    Image image{r.width, r.height, std::vector<std::uint8_t>(std::size_t{r.width} * r.height * 4)};
    KvRenderInfo info{};
    EXPECT_EQ(kv_render(p, &r, image.bytes.data(), image.bytes.size(), &info), 0) << "mode " << r.mode;
    if (info_out) *info_out = info;
    return image;
}

}  // namespace kvtest
