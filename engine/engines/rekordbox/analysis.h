#pragma once
// Per-frame analysis behind the Rekordbox styles: raw frame extents and
// their 256-frame overview, per-millisecond peaks of seven filtered signals,
// and three histories at 150 entries per second (blue with whiteness, RGB
// colour codes, three bands) plus an amplitude envelope.
//
// Every history is allocated at its limit on construction; push never
// allocates. One thread at a time (the handle's render thread).
#include <cstdint>

#include <array>
#include <memory>
#include <vector>
#include <span>

#include "engine/engines/rekordbox/biquad.h"
#include "engine/frame_history.h"
#include "engine/ring.h"

namespace kv::rekordbox {

constexpr std::uint64_t kEntriesPerSecond = 150;
constexpr std::uint64_t kOverviewFrames = 256;
constexpr std::size_t kHistoryEntries = 6064;   // 40.4 s of entries
constexpr std::size_t kHistoryMillis = 40400;   // 40.4 s of milliseconds
constexpr std::uint64_t kColumnLookAheadMillis = 12;

// Full scale of the 16-bit views of a sample.
constexpr double kQ15Scale = 32768.0;
constexpr double kQ15Max = 32767.0;

struct Extent {
    float min;
    float max;
};

// Peaks within one millisecond: q15 levels of the mono signal and of the
// six band outputs, and the raw peak of max(|left|, |right|).
struct Millisecond {
    float broad, a0, a1, a2, b0, b1, b2;
    float raw;
};

struct BlueEntry {
    double peak;              // 0 to 32767
    std::uint8_t whiteness;   // 0 (deep blue) to 7 (white)
};

struct RgbColumn {
    float height;  // q15 scale
    std::uint8_t red, green, blue;  // 3-bit codes
};

struct BandColumn {
    float low, mid, high;
};

struct RgbCodes {
    std::uint8_t red, green, blue;
};

// clamp(trunc(v * 32768), 0, 32767).
float q15(double v);

// 3-bit colour codes of one column from its band levels (q15 units).
RgbCodes rgb_color(float low, float mid, float high);

// Milliseconds covered by column c: [column_start(c), column_start(c + 1)).
constexpr std::uint64_t column_start(std::uint64_t c) { return (c * 1000 + kEntriesPerSecond - 1) / kEntriesPerSecond; }

// Whether the analysis may take its AVX paths where the processor has them
// (on by default). Both paths give the same bits; tests compare them.
void allow_avx(bool allowed);

class Analysis {
public:
    // Frames read back: the newest 40 s and a margin.
    static std::size_t frames_kept(std::uint32_t rate);

    // With a frame history of its own.
    explicit Analysis(std::uint32_t rate);
    // Reading the frames from a history that the caller appends to.
    Analysis(std::uint32_t rate, std::shared_ptr<FrameHistory> history);

    // One frame of finite samples, appended to the history when it is its own.
    void push(float left, float right);
    // Frames of finite samples that the caller has already appended to the
    // history.
    void analyse(std::span<const float> left, std::span<const float> right);

    std::uint32_t rate() const { return rate_; }
    std::uint64_t samples_pushed() const { return samples_pushed_; }
    float peak_all() const { return peak_all_; }
    double blue_max() const { return blue_max_; }
    float rgb_max() const { return rgb_max_; }
    std::uint64_t ms_count() const { return ms_count_; }
    std::uint64_t column_count() const { return column_count_; }

    const FrameWindow& frames() const { return frames_; }
    const Ring<Extent>& overview() const { return overview_; }
    const Ring<BlueEntry>& blue_entries() const { return blue_entries_; }
    const Ring<Millisecond>& milliseconds() const { return milliseconds_; }
    const Ring<RgbColumn>& rgb_columns() const { return rgb_columns_; }
    const Ring<BandColumn>& band_columns() const { return band_columns_; }
    const Ring<float>& envelope() const { return envelope_; }
    // The filter sections' coefficients and state, two sections a pair.
    const std::array<BiquadPair, 5>& filter_sections() const { return sections_; }

    std::uint64_t memory_bytes() const;

private:
    static constexpr std::size_t kChunkFrames = 256;
    void analyse_chunk(std::span<const float> left, std::span<const float> right);
    void filter_frames(std::size_t n);
    void close_blue_entry();
    void close_millisecond();
    void emit_column();

    // A band follower restarted for each column over its look-back window,
    // and the levels it went through for the previous column: once the two
    // runs reach the same level at the same millisecond they go on alike,
    // so most of a run is taken from the previous one.
    struct Trail {
        std::uint64_t first = 0;     // millisecond of levels[0]
        std::vector<double> levels;  // after each millisecond of the last run
        std::vector<double> next;
        // The follower over `region` from 0; its final level.
        double run(const Ring<Millisecond>::Region& region, float Millisecond::*field, double release);
    };
    std::array<Trail, 3> trails_;  // low, mid, high

    std::shared_ptr<FrameHistory> history_;
    bool owns_history_;
    std::uint32_t rate_;
    std::uint64_t blue_frames_;  // frames per blue entry: rate / 150

    FrameWindow frames_;
    Ring<Extent> overview_;
    Ring<BlueEntry> blue_entries_;
    Ring<Millisecond> milliseconds_;
    Ring<RgbColumn> rgb_columns_;
    Ring<BandColumn> band_columns_;
    Ring<float> envelope_;

    // The ten filter sections, two at a time; see analysis.cpp.
    std::array<BiquadPair, 5> sections_;
    // Per-frame values of the chunk being analysed.
    struct Chunk {
        std::array<float, kChunkFrames> magnitude, low, high;
        std::array<double, kChunkFrames> x, d, blue_low;
        // Band magnitudes in the lanes of their filter pairs (A0, A2),
        // (A1, B1), (B2, B0).
        std::array<std::array<double, 2>, kChunkFrames> a0_a2, a1_b1, b2_b0;
    };
    Chunk chunk_;

    std::uint64_t samples_pushed_ = 0;
    std::uint64_t next_ms_end_;       // frame count that closes the next millisecond
    std::uint64_t blue_phase_ = 0;    // frames into the current blue entry
    float overview_min_;
    float overview_max_;
    float peak_all_ = 0.0f;
    float ms_raw_ = 0.0f;
    double blue_peak_ = 0.0;
    double blue_low_peak_ = 0.0;
    double blue_max_ = 0.0;
    // Millisecond peaks: mono, then bands A0, A1, A2, B0, B1, B2.
    double ms_broad_ = 0.0;
    double ms_bands_[6] = {};
    std::uint64_t ms_count_ = 0;
    std::uint64_t column_count_ = 0;
    float rgb_max_ = 0.0f;
    double envelope_level_ = 0.0;
};

}  // namespace kv::rekordbox
