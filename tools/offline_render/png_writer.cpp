/*
 * Writes a ColumnStrip as an 8-bit RGBA PNG through libpng. write_png rejects a picture with no
 * columns, opens an AtomicFile and allocates the row buffer. write_rows then feeds libpng one row
 * at a time. A libpng error runs on_png_error, which copies the message into the shared Rows
 * record and long-jumps back to write_rows. The file is committed only after every row and the
 * image end are written.
 */
#include "tools/offline_render/png_writer.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "tools/offline_render/atomic_file.h"

namespace kelvane::render {
namespace {

// Mostly black pictures compress well at any level; the fastest keeps
// writing a small share of the run.
constexpr int kCompressionLevel = Z_BEST_SPEED;

// The state shared with libpng's error callback. error is zero-filled at construction, so it stays
// empty unless libpng reports a message.
struct Rows {
    const ColumnStrip* picture;
    std::vector<std::uint8_t>* row;
    char error[256];
};

extern "C" void on_png_error(png_structp png, png_const_charp message) {
    auto* rows = static_cast<Rows*>(png_get_error_ptr(png));
    // At most 255 bytes are copied, so the last byte of the zeroed buffer keeps the string
    // terminated.
    std::strncpy(rows->error, message, sizeof rows->error - 1);
    png_longjmp(png, 1);
}

extern "C" void on_png_warning(png_structp, png_const_charp) {}

// libpng reports errors by a long jump: nothing with a destructor lives in
// this frame.
bool write_rows(std::FILE* file, Rows* rows) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, rows, on_png_error, on_png_warning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    // A failed info struct and any later long jump from on_png_error both end here; each frees
    // what was made and reports false.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    const ColumnStrip& picture = *rows->picture;
    png_init_io(png, file);
    png_set_compression_level(png, kCompressionLevel);
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width()), picture.height(), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < picture.height(); ++y) {
        picture.copy_row(y, *rows->row);
        png_write_row(png, rows->row->data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

Status write_png(const std::string& path, const ColumnStrip& picture) {
    if (picture.width() == 0) return Error{"cannot write '" + path + "': the picture has no columns"};
    auto file = AtomicFile::create(path);
    if (!file.ok()) return Error{file.error()};
    // The buffer holds four bytes per column: a 1000-column picture needs a 4000-byte row.
    std::vector<std::uint8_t> row(picture.width() * 4);
    Rows rows{&picture, &row, {}};
    if (!write_rows(file.value().stream(), &rows)) {
        // An empty message means libpng failed before reporting one, as when
        // png_create_write_struct returns null.
        return Error{"cannot write '" + path + "': " + (rows.error[0] != '\0' ? rows.error : "libpng failed")};
    }
    return file.value().commit();
}

}  // namespace kelvane::render
