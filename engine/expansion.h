#pragma once
// Modes 10 to 12: the expansion family. Per frame: band-split blocks of 128
// frames with incrementally kept level histograms, short peak/RMS envelopes
// and two alternating streams of spectral colours, all for the newest 40 s.
// Exists only at 44100 and 48000 Hz. Push and render run on the handle's
// thread, never concurrently.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/engines/expansion/bars.h"
#include "engine/engines/expansion/block_queue.h"
#include "engine/engines/expansion/columns.h"
#include "engine/engines/expansion/density_plot.h"
#include "engine/history.h"
#include "engine/engines/expansion/pixels.h"
#include "engine/engines/expansion/records.h"
#include "engine/engines/expansion/spectrum.h"
#include "engine/engines/expansion/three.h"
#include "engine/family.h"
#include "engine/frame_history.h"
#include "engine/ring.h"

namespace kv::expansion {

constexpr std::uint64_t kBlockFrames = 128;
constexpr std::uint64_t kColorHop = 256;  // frames between colours of one stream
constexpr std::uint64_t kHistorySeconds = 40;
constexpr std::uint64_t kFrameMargin = 1024;  // retained beyond 40 s
constexpr std::uint32_t kModeCustomV1 = 10;
constexpr std::uint32_t kModeSpectral = 11;
constexpr std::uint32_t kModeDensity = 12;

}  // namespace kv::expansion

namespace kv {

struct Expansion {
    static constexpr FamilyId kId = FamilyId::expansion;

    // rate: 44100 or 48000 (the processor builds no Expansion at other rates).
    // Frames read back: the newest 40 s and a margin.
    static std::size_t frames_kept(std::uint32_t rate);

    // With a frame history of its own.
    explicit Expansion(std::uint32_t rate);
    // Reading the frames from a history that the caller appends to.
    Expansion(std::uint32_t rate, std::shared_ptr<FrameHistory> history);

    // One stereo frame; a mono stream arrives as left == right. Appended to
    // the history when the history is its own.
    void push(float left, float right);
    // The family step: every frame of the block (already in the history).
    Status push(const Block& block);
    // Refuses a display scale above the height, and every render after a
    // push of more than two channels.
    Status render(const RenderWindow& window, std::vector<std::uint8_t>& image);

    // Draws mode 10, 11 or 12 into `image` as width x height RGBA (resized).
    // The caller guarantees height >= 63 and display_scale <= height.
    void render(std::uint32_t mode, std::int64_t first_column, std::uint32_t rows_per_column, std::uint32_t width,
                double display_scale, std::uint32_t height, std::uint64_t spr, std::vector<std::uint8_t>& image);

    // Stream-B colour around a frame position, channels 0..1.
    expansion::Tint tint(double position) const;
    // The tints of the output columns of mode 12.
    void density(const expansion::ColumnGrid& grid, std::uint32_t width, std::vector<expansion::Tint>& tints) const;

    // First frame of the retained 40 s.
    std::uint64_t oldest() const;
    std::uint64_t memory_bytes() const;

private:
    std::shared_ptr<FrameHistory> history_;
    bool owns_history_;

public:
    std::uint32_t rate;
    std::uint64_t total = 0;  // frames pushed; absolute index of the next frame
    FrameWindow frames;
    expansion::BlockQueue blocks;
    expansion::Three histograms;  // over the counted blocks in `blocks`
    std::uint64_t hop;  // envelope step in frames: 160 at 44100 Hz, 147 at 48000 Hz
    Ring<expansion::Envelope> envelopes;
    expansion::Spectrum spectrum;
    Ring<expansion::Color> band_colors;  // stream A: windows centred on frames 256 (k + 1)
    Ring<expansion::Color> tint_colors;  // stream B: windows centred on frames 128 + 256 k

private:
    void analyse(std::span<const float> left, std::span<const float> right);
    void finish_block(std::uint64_t last_frame, const std::array<double, 3>& halved_peaks);
    void analyze_window(std::uint64_t end, bool tint_stream);
    // A window due at frame `end`: analysed at once, or, while a block is
    // pushed, in pairs (the second window's frames are the newer ones);
    // flush_windows analyses one left over.
    void window_due(std::uint64_t end, bool tint_stream);
    void flush_windows();
    // Mono samples of frames end - 512 .. end - 1 into `out`.
    void window_samples(std::uint64_t end, std::array<double, expansion::kSpectrumSize>& out) const;

    // Band-split filter states.
    double low1_ = 0.0;
    double band1_ = 0.0;
    double low2_ = 0.0;
    double band2_ = 0.0;

    // The block being collected.
    std::array<double, 3> band_peaks_{};  // running |low|, |mid|, |high|
    double block_min_ = 0.0;
    double block_max_ = 0.0;
    double block_peak_ = 0.0;
    double block_squares_ = 0.0;
    std::uint32_t block_count_ = 0;

    // The envelope step being collected.
    std::uint64_t envelope_count_ = 0;
    double envelope_peak_ = 0.0;
    double envelope_squares_ = 0.0;

    // The newest mono samples, frame i at i % kMonoFrames: the windows are
    // read from here rather than mixed again from the frame history.
    static constexpr std::size_t kMonoFrames = 2 * expansion::kSpectrumSize;
    std::array<double, kMonoFrames> mono_{};
    std::array<double, expansion::kSpectrumSize> window_{};  // mono samples for the next colour
    std::array<double, expansion::kSpectrumSize> window_after_{};
    bool pairing_ = false;  // windows are analysed in pairs
    bool pending_ = false;  // a window waits for its pair
    std::uint64_t pending_end_ = 0;
    bool pending_tint_ = false;
    // Render scratch, reused between renders.
    std::vector<double> bar_distances_;
    expansion::DensityScratch density_scratch_;
    expansion::BarScratch bar_scratch_;
};

}  // namespace kv
