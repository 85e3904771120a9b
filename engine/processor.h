#pragma once
// The engine behind a handle: feeds every family with each pushed frame,
// groups frames into records for the record-based families, and dispatches
// each render to the family that serves the requested mode.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/expansion.h"
#include "engine/kv.h"
#include "engine/mode_set.h"
#include "engine/modern.h"
#include "engine/og.h"
#include "engine/traktor.h"
#include "engine/rekordbox.h"
#include "engine/time_units.h"
#include "engine/v1.h"

namespace kv {

constexpr std::uint32_t kMinRate = 8000;
constexpr std::uint32_t kMaxRate = 96000;
constexpr std::uint32_t kModeCount = 13;
constexpr std::uint32_t kMaxPushFrames = 65536;
constexpr std::uint32_t kMaxChannels = 64;

// Status codes of the flat interface.
constexpr std::int32_t kOk = 0;
constexpr std::int32_t kInvalid = -1;
constexpr std::int32_t kUnavailable = -2;
constexpr std::int32_t kAnalysisFailed = -3;


// Rows kept by the row-based histories: 40 s of records plus two spare.
std::size_t row_limit(std::uint32_t rate);

std::int32_t mode_status(std::uint32_t rate, std::uint32_t mode);
double mode_record_seconds(std::uint32_t rate, std::uint32_t mode);

class Processor {
public:
    // Null when the rate is outside 8000 to 96000 Hz or no mode of
    // `mode_mask` (bit m: mode m) is left; only the families the masked
    // modes need are built and fed.
    static std::unique_ptr<Processor> create(std::uint32_t rate, std::uint32_t mode_mask = kAllModes);

    // Arguments already checked by the flat interface.
    std::int32_t push(const float* samples, std::uint32_t frames, std::uint32_t channels);
    std::int32_t render(const KvRenderRequest& request, std::uint8_t* pixels, std::size_t length,
                        KvRenderInfo& info);
    KvStats stats() const;

    std::uint32_t rate() const { return rate_; }
    std::uint32_t mode_mask() const { return mode_mask_; }
    bool channel_flag() const { return channel_flag_; }
    const Og& og() const { return *og_; }
    const std::optional<Traktor>& traktor() const { return traktor_; }
    const std::optional<Expansion>& expansion() const { return expansion_; }
    const V1& v1() const { return *v1_; }

private:
    Processor(std::uint32_t rate, std::uint32_t mode_mask);
    bool serves(std::uint32_t first_mode, std::uint32_t last_mode) const;

    Status complete_record();
    std::uint64_t memory_bytes() const;
    // Draws the mode's source image into image_; false when the family failed
    // or has not landed.
    bool draw(std::uint32_t mode, std::int64_t first_column, std::uint32_t rows_per_column, std::uint32_t width,
              std::uint32_t height, std::uint64_t source_rows, double display_scale, const KvStats& stats,
              std::uint64_t position);

    std::uint32_t rate_;
    std::uint32_t mode_mask_;
    std::uint64_t spr_;
    std::uint64_t record_fill_ = 0;  // frames of the record being filled
    std::vector<float> record_left_;   // kept only for modes 0 and 1
    std::vector<float> record_right_;

    // Each family exists when the rate supports one of its modes and the
    // mask asks for one.
    std::optional<Expansion> expansion_;  // 44100 and 48000 Hz only; built first
    std::optional<Og> og_;
    std::optional<Modern> modern_;
    std::optional<Traktor> traktor_;  // rates of 22050 Hz and above
    std::optional<Rekordbox> rekordbox_;  // 44100 and 48000 Hz only
    std::optional<V1> v1_;

    std::uint64_t total_frames_ = 0;
    std::uint64_t rows_produced_ = 0;
    std::uint64_t render_serial_ = 0;
    std::uint64_t nonfinite_ = 0;
    bool channel_flag_ = true;

    std::vector<std::uint8_t> image_;   // the mode's source image
    std::vector<std::uint8_t> fitted_;  // scratch for the output fitting
};

}  // namespace kv

// The opaque handle: a reset replaces the processor inside it whole.
struct KvProcessor {
    std::unique_ptr<kv::Processor> processor;
};
