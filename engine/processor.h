#pragma once
// The engine behind a handle: splits pushed audio into blocks that end where
// records end, feeds every family it keeps with each block, and hands each
// render to the family that draws the requested mode.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/record_analysis.h"
#include "engine/family.h"
#include "engine/frame_history.h"
#include "engine/kv.h"
#include "engine/mode_set.h"
#include "engine/modes.h"
#include "engine/time_units.h"

namespace kv {

constexpr std::uint32_t kMaxPushFrames = 65536;
constexpr std::uint32_t kMaxChannels = 64;

// Rows kept by the row-based histories: 40 s of records plus two spare.
std::size_t row_limit(std::uint32_t rate);

// One row in seconds, or 0.0 where mode_status is not 0.
double mode_record_seconds(std::uint32_t rate, std::uint32_t mode);

class Processor {
public:
    // Null when the rate is outside 8000 to 96000 Hz or no mode of
    // `mode_mask` (bit m: mode m) is left; only the families the masked
    // modes need at this rate are built and fed.
    static std::unique_ptr<Processor> create(std::uint32_t rate, std::uint32_t mode_mask = kAllModes,
                                             EngineOptions options = {});

    // Arguments already checked by the flat interface.
    std::int32_t push(const float* samples, std::uint32_t frames, std::uint32_t channels);
    std::int32_t render(const KvRenderRequest& request, std::uint8_t* pixels, std::size_t length,
                        KvRenderInfo& info);
    KvStats stats() const;

    std::uint32_t rate() const { return rate_; }
    std::uint32_t mode_mask() const { return mode_mask_; }
    EngineOptions options() const { return options_; }
    bool channel_flag() const { return channel_flag_; }

    // The family of type F (Og, V1, Modern, Traktor, Rekordbox, Expansion),
    // or null when this processor has none.
    template <class F>
    const F* family() const {
        for (const auto& f : families_) {
            if (f->id() == F::kId) return &static_cast<const FamilyNode<F>&>(*f).get();
        }
        return nullptr;
    }

private:
    Processor(std::uint32_t rate, std::uint32_t mode_mask, EngineOptions options);

    std::uint64_t memory_bytes() const;
    // Deinterleaves `frames` frames into the record buffers at the fill
    // point, replacing non-finite samples by zero.
    void take_frames(const float* samples, std::uint32_t frames, std::uint32_t channels);

    std::uint32_t rate_;
    std::uint32_t mode_mask_;
    EngineOptions options_;
    std::uint64_t spr_;

    // The record being filled; each block is read from here.
    std::vector<float> record_left_;
    std::vector<float> record_right_;
    std::uint64_t record_fill_ = 0;

    // Shared by modes 0 and 1; null when neither is kept.
    std::shared_ptr<RecordAnalysis> records_;
    // The pushed frames, shared by the families that read them back; null
    // when none is kept.
    std::shared_ptr<FrameHistory> frames_;
    std::vector<std::unique_ptr<Family>> families_;
    std::array<Family*, kModeCount> by_mode_{};  // null: mode not kept

    std::uint64_t total_frames_ = 0;
    std::uint64_t rows_produced_ = 0;
    std::uint64_t render_serial_ = 0;
    std::uint64_t nonfinite_ = 0;
    bool channel_flag_ = true;

    // Draws the mode's source image into image_, taking the columns that
    // are final in both this and the previous render of the same mode and
    // geometry from that render.
    // Returns the image drawn, or null when the family failed.
    const std::vector<std::uint8_t>* draw(Family& family, RenderWindow& window);

    std::vector<std::uint8_t> image_;   // the mode's source image

    // The previous source image of a mode with final columns, and what it
    // showed. A steady scroll draws only the columns that came in.
    struct Previous {
        bool valid = false;
        std::uint32_t mode = 0, width = 0, height = 0, rows_per_column = 0;
        std::uint64_t source_rows = 0;
        double display_scale = 0.0;
        std::int64_t first_column = 0;
        ColumnSpan settled;
        std::vector<std::uint8_t> image;

        bool same_geometry(const RenderWindow& w) const {
            return valid && mode == w.mode && width == w.width && height == w.height &&
                   rows_per_column == w.rows_per_column && source_rows == w.source_rows &&
                   display_scale == w.display_scale;
        }
    };
    Previous previous_;
};

}  // namespace kv

// The opaque handle: a reset replaces the processor inside it whole.
struct KvProcessor {
    std::unique_ptr<kv::Processor> processor;
};
