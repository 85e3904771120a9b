#pragma once
// Writes a picture as an 8-bit RGBA PNG, whole or not at all.
#include <string>

#include "tools/offline_render/column_strip.h"
#include "tools/offline_render/result.h"

namespace kelvane::render {

Status write_png(const std::string& path, const ColumnStrip& picture);

}  // namespace kelvane::render
