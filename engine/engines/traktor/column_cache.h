#pragma once
// Rasterised bucket columns keyed by (bucket, source rows), bounded by a
// byte budget with first-in first-out eviction. One per Traktor handle;
// used by that handle's render thread only.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/engines/traktor/dsp.h"

namespace kv::traktor {

constexpr std::uint64_t kColumnCacheBudget = 75497472;  // 72 MiB

// What a handle keeps: up to the fixed budget, or about two pictures of its
// last render (at most the budget).
enum class CachePolicy { budget, last_view };

// A rasterised column, immutable once cached. Cells outside
// [first_lit, last_lit] are all zero (first_lit > last_lit: none lit).
struct Column {
    std::vector<dsp::Cell> cells;
    std::uint32_t first_lit;
    std::uint32_t last_lit;
};
using ColumnPtr = std::shared_ptr<const Column>;

class ColumnCache {
public:
    explicit ColumnCache(std::uint64_t budget = kColumnCacheBudget) : budget_(budget) {}

    ColumnPtr find(std::uint64_t bucket, std::uint32_t rows) const;
    // Evicts the oldest entries until the new column fits, then inserts it.
    // Columns already handed out stay valid after eviction. `column` is a
    // mutable Column (from spare() or make_shared<Column>) held as const.
    void insert(std::uint64_t bucket, std::uint32_t rows, ColumnPtr column);
    void clear();
    // A new budget; the oldest entries go until the rest fits.
    void set_budget(std::uint64_t budget);
    // Drops the entries, oldest first, while their bucket is below `bucket`
    // (buckets that left the retained audio are never drawn again).
    void drop_before(std::uint64_t bucket);
    // A column to fill for insertion: an evicted one nobody holds any more
    // when there is one (its cells keep their storage), else a new one.
    std::shared_ptr<Column> spare();

    std::size_t entries() const { return count_; }
    std::uint64_t bytes() const { return bytes_; }
    std::uint64_t budget() const { return budget_; }
    static std::uint64_t column_bytes(std::uint32_t rows) { return std::uint64_t{rows} * sizeof(dsp::Cell); }

private:
    static constexpr std::uint64_t kNone = ~std::uint64_t{0};

    struct Entry {
        std::uint64_t bucket;
        std::uint32_t rows;
        std::uint64_t older;  // sequence number of the same bucket's older entry, or kNone
        ColumnPtr column;
    };

    // Evicts the oldest entries until `incoming` more bytes fit the budget.
    void make_room(std::uint64_t incoming);
    void evict_oldest();
    Entry& at(std::uint64_t seq) { return ring_[(seq - head_seq_ + head_) & (ring_.size() - 1)]; }
    const Entry& at(std::uint64_t seq) const { return ring_[(seq - head_seq_ + head_) & (ring_.size() - 1)]; }
    // The index slot of a bucket (newest entry's sequence number + 1, 0: none).
    std::uint64_t& slot(std::uint64_t bucket) { return index_[bucket & (index_.size() - 1)]; }
    // True when `bucket`'s slot is free or already holds that bucket.
    bool slot_usable(std::uint64_t bucket) const;
    // Index large enough that every held bucket has a slot of its own.
    void rebuild_index(std::uint64_t incoming_bucket);

    std::uint64_t budget_;
    // Entries in insertion order: a ring of power-of-two size, oldest at head_.
    std::vector<Entry> ring_;
    std::size_t head_ = 0;
    std::uint64_t head_seq_ = 0;  // sequence number of the oldest entry
    std::size_t count_ = 0;
    // Direct-mapped by bucket number (buckets under a view are consecutive);
    // power-of-two size, wider than the span of held buckets.
    std::vector<std::uint64_t> index_;
    std::vector<std::shared_ptr<Column>> spares_;
    std::uint64_t bytes_ = 0;
};

}  // namespace kv::traktor
