#pragma once
// Modes 7 to 9: "RKRDBX BLUE", "RKRDBX RGB" and "RKRDBX 3BAND". One
// analysis of every frame feeds all three styles; rendering only reads it.
// Exists only at 44100 and 48000 Hz. One thread at a time.
#include <cstdint>
#include <vector>

#include "engine/engines/rekordbox/analysis.h"
#include "engine/engines/rekordbox/render.h"
#include "engine/engines/rekordbox/sources.h"
#include "engine/family.h"

namespace kv {

class Rekordbox {
public:
    static constexpr FamilyId kId = FamilyId::rekordbox;
    static constexpr std::uint32_t kBandsMode = 9;  // "RKRDBX 3BAND"

    explicit Rekordbox(std::uint32_t rate) : analysis_(rate) {}
    // Frames read back: the newest 40 s and a margin.
    static std::size_t frames_kept(std::uint32_t rate) { return rekordbox::Analysis::frames_kept(rate); }
    // Reading the frames from a history that the caller appends to.
    Rekordbox(std::uint32_t rate, std::shared_ptr<FrameHistory> history) : analysis_(rate, std::move(history)) {}

    // One frame of finite samples; never fails, never allocates.
    void push(float left, float right) { analysis_.push(left, right); }
    // The family step: every frame of the block.
    Status push(const Block& block);
    Status render(const RenderWindow& window, std::vector<std::uint8_t>& image);
    // 3BAND only: its columns inside the window whose entries are emitted
    // (their values never change). BLUE and RGB scale every column by the
    // loudest entry so far and place it in single-precision time relative
    // to the window, so none of their columns is final.
    ColumnSpan settled(const RenderWindow& window) const;

    // Draws width x source_rows opaque RGBA pixels into `image` (resized).
    // row_seconds: seconds per row; position: right edge of the view, in
    // frames; mode: 7, 8 or 9.
    void render(std::int64_t first_column, std::uint32_t rows_per_column, std::uint32_t width,
                std::uint64_t source_rows, double display_scale, double row_seconds, std::uint32_t mode,
                std::uint64_t oldest_frame, std::uint64_t position, std::vector<std::uint8_t>& image,
                std::uint32_t x0 = 0, std::uint32_t x1 = static_cast<std::uint32_t>(-1));

    // 1.0 once a non-zero sample was pushed, else 0.0.
    double peak() const { return rekordbox::PcmSource(analysis_).peak(); }

    std::uint64_t memory_bytes() const { return analysis_.memory_bytes(); }
    const rekordbox::Analysis& analysis() const { return analysis_; }

private:
    rekordbox::Analysis analysis_;
    rekordbox::DetailScratch scratch_;
};

}  // namespace kv
