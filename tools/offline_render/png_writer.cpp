#include "tools/offline_render/png_writer.h"

#include <png.h>

namespace kelvane::render {

// libpng's simplified interface reports errors in the image record rather
// than by long jumps.
Status write_png(const std::string& path, const TrackImage& image) {
    if (image.width() == 0) {
        return Error{"cannot write '" + path + "': the picture has no columns"};
    }
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width());
    png.height = image.height();
    png.format = PNG_FORMAT_RGBA;
    const auto stride = static_cast<png_int_32>(image.row_stride_bytes());  // in components: one byte each
    const int ok = png_image_write_to_file(&png, path.c_str(), 0, image.data(), stride, nullptr);
    if (ok == 0) {
        std::string reason = png.message;
        png_image_free(&png);
        return Error{"cannot write '" + path + "': " + reason};
    }
    return {};
}

}  // namespace kelvane::render
