#pragma once
// The data side of mode 2: the per-frame amplitude pyramid, the geometry of
// chunks (fixed stretches of time resampled to about 512 display
// intervals), interval encoding, resampling and the chunk cache.
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "engine/engines/modern/analysis.h"
#include "engine/ring.h"

namespace kv::modern {

constexpr std::uint64_t kTicksPerSecond = 960;
constexpr std::size_t kPyramidLevels = 5;
constexpr std::uint64_t kRetainedSeconds = 44;   // histories hold a little more than the 40 s drawn
constexpr std::uint64_t kRetainedMarginSamples = 4096;
constexpr std::size_t kChunkCacheEntries = 64;
constexpr std::uint64_t kChunkTargetIntervals = 512;
constexpr std::uint64_t kMaxChunkTicks = 3840;   // 4 s

// Amplitude range of a bin: {minimum, maximum}.
using AmplitudePair = std::array<float, 2>;

// Analysis hop in samples (half the FFT size).
std::uint64_t hop_size(std::uint32_t rate);
// Samples per level-0 amplitude bin.
std::uint64_t base_bin_size(std::uint32_t rate);
// Capacity of a ring holding one element per `span` samples for 44 s.
std::size_t history_capacity(std::uint32_t rate, std::uint64_t span);

// Minimum and maximum that skip NaN operands.
inline float min_skip_nan(float a, float b) { return (b < a || a != a) ? b : a; }
inline float max_skip_nan(float a, float b) { return (b > a || a != a) ? b : a; }

// Min/max pairs at five resolutions: level j holds one pair per
// base_bin * 2^j samples, each the merge of two pairs of level j - 1.
class AmplitudePyramid {
public:
    AmplitudePyramid(std::uint32_t rate, std::uint64_t base_bin);

    void push(float left, float right);
    // The same for a run of frames.
    void push(std::span<const float> left, std::span<const float> right);
    // The same for finite frames, which need no NaN tests.
    void push_finite(std::span<const float> left, std::span<const float> right);

    const Ring<AmplitudePair>& level(std::size_t j) const { return levels_[j]; }
    // First half of the incomplete bin of level j (1 to 4), if any.
    struct Pending {
        bool present = false;
        AmplitudePair pair{};
    };
    const Pending& pending(std::size_t j) const { return pending_[j]; }
    std::uint64_t base_bin() const { return base_bin_; }
    std::uint64_t retained_bytes() const;

private:
    template <bool kFinite>
    void fold(std::span<const float> left, std::span<const float> right);
    // Appends the bin just completed (bin_min_, bin_max_) to level 0 and
    // carries it up; starts the next bin.
    void close_bin();

    std::uint64_t base_bin_;
    std::array<Ring<AmplitudePair>, kPyramidLevels> levels_;
    std::array<Pending, kPyramidLevels> pending_{};  // slot 0 unused
    std::uint64_t bin_count_ = 0;
    float bin_min_;
    float bin_max_;
};

// Ticks covered by one chunk at `density` intervals per second, 1 to 3840.
std::uint64_t chunk_ticks(double density);

struct ChunkRequest {
    std::uint64_t start;      // first sample
    std::uint64_t count;      // samples covered
    std::uint64_t intervals;  // display intervals, about 512
};
ChunkRequest request(std::uint64_t index, double density, std::uint32_t rate);

struct AmplitudeRequest {
    std::size_t level;
    std::uint64_t first;  // bins [first, end) of that level
    std::uint64_t end;
};
AmplitudeRequest amplitude_request(std::uint64_t start, std::uint64_t count, std::uint64_t intervals,
                                   std::uint64_t base_bin);

namespace source {
// Chunk density for a render: a fixed level by column rate, times the
// output height over the reference display height.
double density(double columns_per_second, double height_ratio);
}  // namespace source

// Low byte: encoded minimum; high byte: encoded maximum.
std::uint16_t encode_interval(float lo, float hi);
std::pair<float, float> decode_interval(std::uint16_t word);

enum class ResampleMode { extrema, mean };

// Resamples rows of W floats to `count` rows. Reduction folds ranges
// (extrema: first float minimum, others maximum; mean: average); expansion
// copies the first output of each input row and blends the following ones
// towards the next input row.
template <std::size_t W>
void resample(std::span<const std::array<float, W>> input, std::size_t count, ResampleMode mode,
              std::vector<std::array<float, W>>& out) {
    using Row = std::array<float, W>;
    const std::uint64_t n = input.size();
    out.resize(count);
    if (n == 0) {
        for (Row& row : out) row = Row{};
        return;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t m = i * n / count;
        if (count == n) {
            out[i] = input[i];
        } else if (count < n) {
            std::uint64_t t = (i + 1) * n / count;
            if (t <= m) t = m + 1;
            if (mode == ResampleMode::extrema) {
                Row acc = input[m];
                for (std::uint64_t k = m + 1; k < t; ++k) {
                    acc[0] = min_skip_nan(acc[0], input[k][0]);
                    for (std::size_t c = 1; c < W; ++c) acc[c] = max_skip_nan(acc[c], input[k][c]);
                }
                out[i] = acc;
            } else {
                Row acc{};
                const float span = static_cast<float>(t - m);
                for (std::uint64_t k = m; k < t; ++k) {
                    for (std::size_t c = 0; c < W; ++c) acc[c] += input[k][c] / span;
                }
                out[i] = acc;
            }
        } else if (i > 0 && m + 1 != n && (i - 1) * n / count == m) {
            const float x = static_cast<float>(i) * static_cast<float>(n) / static_cast<float>(count);
            const float f = x - std::floor(x);
            Row blended;
            for (std::size_t c = 0; c < W; ++c) blended[c] = input[m][c] * (1.0f - f) + input[m + 1][c] * f;
            out[i] = blended;
        } else {
            out[i] = input[m];
        }
    }
}

// One cache entry's data: an encoded amplitude range and a colour per
// display interval.
struct Chunk {
    std::vector<std::uint16_t> intervals;
    std::vector<Rgb> colors;
};

struct ChunkKey {
    std::uint64_t density_bits;
    std::uint64_t index;
    bool operator==(const ChunkKey&) const = default;
};

// At most 64 chunks, cleared whole when full. Entries live in a fixed pool
// whose buffers are reused, so steady rendering allocates nothing.
class ChunkCache {
public:
    struct Entry {
        ChunkKey key;
        std::uint64_t end_sample;  // first sample after the chunk
        bool complete;             // built after all of its audio had been pushed
        Chunk chunk;
    };

    ChunkCache();

    const Entry* find(const ChunkKey& key) const;
    // A slot for a new entry, after the clear-when-full rule; the caller
    // fills its chunk.
    Entry& insert(const ChunkKey& key, std::uint64_t end_sample, bool complete);
    template <class Predicate>
    void remove_if(Predicate drop) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < size_; ++i) {
            if (drop(entries_[i])) continue;
            if (kept != i) std::swap(entries_[kept], entries_[i]);
            ++kept;
        }
        size_ = kept;
        rebuild_index();
    }

    std::span<const Entry> entries() const { return {entries_.data(), size_}; }
    std::size_t size() const { return size_; }
    std::uint64_t retained_bytes() const;

private:
    static constexpr std::size_t kIndexSlots = 2 * kChunkCacheEntries;  // power of two
    static std::size_t slot_of(const ChunkKey& key);
    void rebuild_index();

    std::vector<Entry> entries_;
    std::array<std::int16_t, kIndexSlots> index_;  // entry number or -1, linear probing
    std::size_t size_ = 0;
};

}  // namespace kv::modern
