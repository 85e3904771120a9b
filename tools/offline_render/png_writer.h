#pragma once
// Writes RGBA pictures as 8-bit PNG files.
#include <cstdint>
#include <string>

#include "tools/offline_render/result.h"
#include "tools/offline_render/track_image.h"

namespace kelvane::render {

Status write_png(const std::string& path, const TrackImage& image);

}  // namespace kelvane::render
