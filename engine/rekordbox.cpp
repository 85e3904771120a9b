#include "engine/rekordbox.h"

namespace kv {

Status Rekordbox::push(const Block& block) {
    analysis_.analyse(block.left, block.right);
    return Status::success();
}

Status Rekordbox::render(const RenderWindow& w, std::vector<std::uint8_t>& image) {
    render(w.first_column, w.rows_per_column, w.width, w.source_rows, w.display_scale, w.row_seconds, w.mode,
           w.oldest_frame, w.position, image);
    return Status::success();
}

void Rekordbox::render(std::int64_t first_column, std::uint32_t rows_per_column, std::uint32_t width,
                       std::uint64_t source_rows, double display_scale, double row_seconds, std::uint32_t mode,
                       std::uint64_t oldest_frame, std::uint64_t position, std::vector<std::uint8_t>& image) {
    const rekordbox::ColumnWindow window{row_seconds * rows_per_column, analysis_.rate(), oldest_frame, position};
    const std::uint32_t rows = static_cast<std::uint32_t>(source_rows);
    if (mode == 9) {
        rekordbox::render_bands(analysis_, first_column, width, rows, window, image);
    } else {
        const int style = mode == 8 ? rekordbox::kRgbStyle : rekordbox::kBlueStyle;
        rekordbox::render_detail(analysis_, style, first_column, width, rows, display_scale, window, scratch_, image);
    }
}

}  // namespace kv
