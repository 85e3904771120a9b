/*
 * Sizes and maintains the min/max amplitude history, chooses the sample ranges and pyramid level
 * behind a display chunk, and caches built chunks. AmplitudePyramid folds stereo frames into bins
 * of base_bin frames. close_bin then pushes each finished bin into level 0 and carries pairs
 * upward, with one ring per level and each level's bin twice the size of the one below. request
 * turns a chunk index and density into a sample range and interval count. amplitude_request picks
 * the level and bin range that cover that range. ChunkCache keeps a fixed array of entries behind
 * an open-addressed index that is cleared all at once when the entries run out.
 */
#include "engine/engines/modern/source.h"

#include <cmath>
#include <limits>

namespace kv::modern {
namespace {

// Double to unsigned with saturation; negative and NaN give 0.
std::uint64_t to_unsigned(double v) {
    if (!(v > 0.0)) return 0;
    // The literal is 2^64, the smallest double beyond the uint64 range.
    if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

std::uint8_t encode_byte(float v) {
    // This maps -1 to 0, 0 to 127 and 1 to 255. For example, 0.5 gives trunc(191.25) = 191.
    // Out-of-range inputs clamp.
    const double x = std::trunc(static_cast<double>(v) * 127.5 + 127.5);
    if (!(x > 0.0)) return 0;  // also NaN
    return x > 255.0 ? 255 : static_cast<std::uint8_t>(x);
}

}  // namespace

// At every rate, each hop is half of spectrum_size.
std::uint64_t hop_size(std::uint32_t rate) {
    if (rate < 44100) return 128;
    if (rate <= 48000) return 256;
    if (rate <= 96000) return 512;
    return 1024;
}

std::uint64_t base_bin_size(std::uint32_t rate) {
    // For example, 48000 Hz gives 133 frames per bin. Rates below 360 would give 0, so they are
    // raised to 1.
    const std::uint64_t b = rate / 360;
    return b < 1 ? 1 : b;
}

std::size_t history_capacity(std::uint32_t rate, std::uint64_t span) {
    const std::uint64_t samples = kRetainedSeconds * rate + kRetainedMarginSamples;
    // This is the ceiling of the retained samples over the span, plus two entries.
    return static_cast<std::size_t>((samples + span - 1) / span + 2);
}

// Level j's ring is sized for bins of base_bin << j. The bin starts at +inf and -inf so that the
// first sample replaces both.
AmplitudePyramid::AmplitudePyramid(std::uint32_t rate, std::uint64_t base_bin)
    : base_bin_(base_bin),
      levels_{Ring<AmplitudePair>(history_capacity(rate, base_bin), kElementsOnly),
              Ring<AmplitudePair>(history_capacity(rate, base_bin << 1), kElementsOnly),
              Ring<AmplitudePair>(history_capacity(rate, base_bin << 2), kElementsOnly),
              Ring<AmplitudePair>(history_capacity(rate, base_bin << 3), kElementsOnly),
              Ring<AmplitudePair>(history_capacity(rate, base_bin << 4), kElementsOnly)},
      bin_min_(std::numeric_limits<float>::infinity()),
      bin_max_(-std::numeric_limits<float>::infinity()) {}

void AmplitudePyramid::push(float left, float right) { push(std::span(&left, 1), std::span(&right, 1)); }

void AmplitudePyramid::push(std::span<const float> left, std::span<const float> right) { fold<false>(left, right); }

void AmplitudePyramid::push_finite(std::span<const float> left, std::span<const float> right) {
    fold<true>(left, right);
}

template <bool kFinite>
void AmplitudePyramid::fold(std::span<const float> left, std::span<const float> right) {
    // min_skip_nan keeps the earlier of equal values (and skips NaN), so
    // taking a frame's two samples together first picks the same value, to
    // the bit, as taking them one after the other. Without NaN it is a
    // plain comparison (the running extremes are never NaN).
    const auto lower = [](float a, float b) { return kFinite ? (b < a ? b : a) : min_skip_nan(a, b); };
    const auto higher = [](float a, float b) { return kFinite ? (b > a ? b : a) : max_skip_nan(a, b); };
    float lo = bin_min_;
    float hi = bin_max_;
    std::uint64_t count = bin_count_;
    for (std::size_t i = 0; i < left.size(); ++i) {
        // The frame's two channels are combined first, then merged into the running bin.
        lo = lower(lo, lower(left[i], right[i]));
        hi = higher(hi, higher(left[i], right[i]));
        // count counts frames, so the bin closes on the base_bin-th frame.
        if (++count < base_bin_) continue;
        // The running values are stored before close_bin, which reads these members and then
        // resets them, and are reloaded afterwards.
        bin_min_ = lo;
        bin_max_ = hi;
        close_bin();
        lo = bin_min_;
        hi = bin_max_;
        count = 0;
    }
    bin_min_ = lo;
    bin_max_ = hi;
    bin_count_ = count;
}

void AmplitudePyramid::close_bin() {
    AmplitudePair carry{bin_min_, bin_max_};
    levels_[0].push(carry);
    for (std::size_t j = 1; j < kPyramidLevels; ++j) {
        // Each level above 0 works like a binary counter digit: a lone pair waits, and the second
        // arrival merges with it and carries upward. For example, after four base bins, level 1
        // has received 2 pairs and level 2 has received 1.
        Pending& half = pending_[j];
        if (!half.present) {
            half.present = true;
            half.pair = carry;
            break;
        }
        half.present = false;
        carry = {min_skip_nan(half.pair[0], carry[0]), max_skip_nan(half.pair[1], carry[1])};
        levels_[j].push(carry);
    }
    bin_count_ = 0;
    bin_min_ = std::numeric_limits<float>::infinity();
    bin_max_ = -std::numeric_limits<float>::infinity();
}

std::uint64_t AmplitudePyramid::retained_bytes() const {
    std::uint64_t bytes = 0;
    for (const auto& level : levels_) bytes += level.retained_bytes();
    return bytes;
}

std::uint64_t chunk_ticks(double density) {
    // A chunk spans kChunkTargetIntervals / density seconds, expressed in ticks.
    const double w = std::trunc(static_cast<double>(kChunkTargetIntervals) / density *
                                static_cast<double>(kTicksPerSecond));
    // Zero density makes the quotient infinite, which clamps to kMaxChunkTicks. Negative density
    // gives 1.
    if (!(w > 1.0)) return 1;  // also NaN
    if (w > static_cast<double>(kMaxChunkTicks)) return kMaxChunkTicks;
    return static_cast<std::uint64_t>(w);
}

ChunkRequest request(std::uint64_t index, double density, std::uint32_t rate) {
    const double w = static_cast<double>(chunk_ticks(density));
    const double r = rate;
    const double tick = 1.0 / static_cast<double>(kTicksPerSecond);
    const double begin = r * (static_cast<double>(index) * w * tick);
    const double end = r * ((static_cast<double>(index) + 1.0) * w * tick);
    const std::uint64_t intervals = to_unsigned(std::trunc(w / static_cast<double>(kTicksPerSecond) * density));
    // The sample count comes from the untruncated difference end - begin, not from two truncated
    // bounds.
    return {to_unsigned(std::trunc(begin)), to_unsigned(std::trunc(end - begin)), intervals < 1 ? 1 : intervals};
}

AmplitudeRequest amplitude_request(std::uint64_t start, std::uint64_t count, std::uint64_t intervals,
                                   std::uint64_t base_bin) {
    // The highest level is chosen whose bin fits at least once in the samples per interval. For
    // example, with base 133, 5000 samples and 10 intervals, each interval is 500 samples; that is
    // at least 266 but below 532, so level 1 is used with bin 266 and 19 bins.
    const std::uint64_t n = count < 1 ? 1 : count;
    const std::uint64_t per_interval = n / (intervals < 1 ? 1 : intervals);
    std::size_t level = 0;
    if (per_interval >= 16 * base_bin) {
        level = 4;
    } else if (per_interval >= 8 * base_bin) {
        level = 3;
    } else if (per_interval >= 4 * base_bin) {
        level = 2;
    } else if (per_interval >= 2 * base_bin) {
        level = 1;
    }
    const std::uint64_t bin = base_bin << level;
    const std::uint64_t first = start / bin;
    return {level, first, first + (n + bin - 1) / bin};
}

namespace source {
double density(double columns_per_second, double height_ratio) {
    // The column rate is snapped down to one of five steps before scaling. For example, 200 gives
    // 179, and anything below 44 gives 22.
    double level = 22.0;
    if (columns_per_second >= 358.0) {
        level = 358.0;
    } else if (columns_per_second >= 179.0) {
        level = 179.0;
    } else if (columns_per_second >= 89.0) {
        level = 89.0;
    } else if (columns_per_second >= 44.0) {
        level = 44.0;
    }
    return level * height_ratio;
}
}  // namespace source

std::uint16_t encode_interval(float lo, float hi) {
    // lo goes in the low byte and hi in the high byte.
    return static_cast<std::uint16_t>(encode_byte(lo) | (encode_byte(hi) << 8));
}

std::pair<float, float> decode_interval(std::uint16_t word) {
    // This maps byte 0 to -1 and byte 255 to +1. For example, 0.5 encodes to 191 and decodes to
    // 0.498.
    const auto decode = [](unsigned byte) { return (static_cast<float>(byte) / 255.0f - 0.5f) * 2.0f; };
    return {decode(word & 0xFFu), decode(word >> 8)};
}

// Reserving the vectors lets the first fill of each entry skip reallocation. An index value of -1
// marks an empty slot.
ChunkCache::ChunkCache() : entries_(kChunkCacheEntries) {
    for (Entry& e : entries_) {
        e.chunk.intervals.reserve(kChunkTargetIntervals);
        e.chunk.colors.reserve(kChunkTargetIntervals);
    }
    index_.fill(-1);
}

std::size_t ChunkCache::slot_of(const ChunkKey& key) {
    // splitmix64 finaliser over both halves of the key
    std::uint64_t h = key.density_bits ^ (key.index * 0x9E3779B97F4A7C15ull);
    h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
    h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
    h ^= h >> 31;
    // The mask is a modulo only when kIndexSlots is a power of two.
    return static_cast<std::size_t>(h) & (kIndexSlots - 1);
}

const ChunkCache::Entry* ChunkCache::find(const ChunkKey& key) const {
    // Linear probing reaches a hit or stops at the first empty slot, which means the key is
    // absent.
    for (std::size_t s = slot_of(key);; s = (s + 1) & (kIndexSlots - 1)) {
        const std::int16_t e = index_[s];
        if (e < 0) return nullptr;
        if (entries_[static_cast<std::size_t>(e)].key == key) return &entries_[static_cast<std::size_t>(e)];
    }
}

ChunkCache::Entry& ChunkCache::insert(const ChunkKey& key, std::uint64_t end_sample, bool complete) {
    // When every entry is used, the whole cache is dropped at once and entries are reused from 0.
    // Their vectors keep their capacity.
    if (size_ >= kChunkCacheEntries) {
        size_ = 0;
        index_.fill(-1);
    }
    Entry& entry = entries_[size_];
    // insert does not look for an existing entry with this key, so calling it twice stores the key
    // twice.
    entry.key = key;
    entry.end_sample = end_sample;
    entry.complete = complete;
    entry.chunk.intervals.clear();
    entry.chunk.colors.clear();
    std::size_t s = slot_of(key);
    while (index_[s] >= 0) s = (s + 1) & (kIndexSlots - 1);
    index_[s] = static_cast<std::int16_t>(size_);
    ++size_;
    return entry;
}

void ChunkCache::rebuild_index() {
    // Every live entry is re-probed from its current key, in entry order.
    index_.fill(-1);
    for (std::size_t i = 0; i < size_; ++i) {
        std::size_t s = slot_of(entries_[i].key);
        while (index_[s] >= 0) s = (s + 1) & (kIndexSlots - 1);
        index_[s] = static_cast<std::int16_t>(i);
    }
}

std::uint64_t ChunkCache::retained_bytes() const {
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < size_; ++i) {
        // This counts 2 bytes per encoded interval and 3 per colour, using sizes rather than
        // capacities.
        bytes += 2 * entries_[i].chunk.intervals.size() + 3 * entries_[i].chunk.colors.size();
    }
    return bytes;
}

}  // namespace kv::modern
