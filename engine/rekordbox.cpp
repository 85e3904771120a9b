/*
 * Adapts the rekordbox analysis to the family interface. Each pushed block is analysed in full. A
 * render turns the window's row seconds, zoom, oldest frame and position into a ColumnWindow and
 * hands it to the bands renderer for mode 9 or to the detail renderer for modes 7 and 8.
 */
#include "engine/rekordbox.h"

#include <cmath>

namespace kv {

Status Rekordbox::push(const Block& block) {
    analysis_.analyse(block.left, block.right);
    return Status::success();
}

Status Rekordbox::render(const RenderWindow& w, std::vector<std::uint8_t>& image) {
    render(w.first_column, w.rows_per_column, w.width, w.source_rows, w.display_scale, w.row_seconds, w.mode,
           w.oldest_frame, w.position, image, w.draw_begin, w.draw_end);
    return Status::success();
}

ColumnSpan Rekordbox::settled(const RenderWindow& w) const {
    // Modes 7 and 8 get an empty span, so each render redraws all their columns.
    if (w.mode != kBandsMode) return {};
    const rekordbox::ColumnWindow window{w.row_seconds * w.rows_per_column, analysis_.rate(), w.oldest_frame,
                                         w.position};
    // For example, column_seconds 0.02 at 48000 Hz gives 960 frames per column, so oldest_frame
    // 1000 starts begin at ceil(1000 / 960) = 2.
    const double frames_per_column = window.column_seconds * window.rate;
    // Drawn columns form one run: from the first inside the window to the
    // last whose audio is analysed and entries emitted.
    auto begin = static_cast<std::int64_t>(std::ceil(static_cast<double>(w.oldest_frame) / frames_per_column));
    while (begin > 0 && window.valid(begin - 1)) --begin;
    while (begin < w.first_column + static_cast<std::int64_t>(w.width) && !window.valid(begin)) ++begin;
    std::int64_t end = w.first_column + static_cast<std::int64_t>(w.width);
    while (end > begin && !rekordbox::bands_column_drawn(analysis_, end - 1, window)) --end;
    // The span is empty when no column is left or when begin itself is not drawn.
    if (begin >= end || !rekordbox::bands_column_drawn(analysis_, begin, window)) return {};
    return {begin, end};
}

void Rekordbox::render(std::int64_t first_column, std::uint32_t rows_per_column, std::uint32_t width,
                       std::uint64_t source_rows, double display_scale, double row_seconds, std::uint32_t mode,
                       std::uint64_t oldest_frame, std::uint64_t position, std::vector<std::uint8_t>& image,
                       std::uint32_t x0, std::uint32_t x1) {
    const rekordbox::ColumnWindow window{row_seconds * rows_per_column, analysis_.rate(), oldest_frame, position};
    const std::uint32_t rows = static_cast<std::uint32_t>(source_rows);
    if (mode == kBandsMode) {
        // Only the bands renderer takes x0 and x1; the detail styles redraw the whole image using
        // scratch_.
        rekordbox::render_bands(analysis_, first_column, width, rows, window, image, x0, x1);
    } else {
        // Mode 8 draws the RGB style; the other non-bands mode, 7, draws blue.
        const int style = mode == 8 ? rekordbox::kRgbStyle : rekordbox::kBlueStyle;
        rekordbox::render_detail(analysis_, style, first_column, width, rows, display_scale, window, scratch_, image);
    }
}

}  // namespace kv
