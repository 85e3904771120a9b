#pragma once
// Rasterised bucket columns keyed by (bucket, source rows), bounded by a
// byte budget with first-in first-out eviction. One per Traktor handle;
// used by that handle's render thread only.
#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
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
    // Columns already handed out stay valid after eviction.
    void insert(std::uint64_t bucket, std::uint32_t rows, ColumnPtr column);
    void clear();
    // A new budget; the oldest entries go until the rest fits.
    void set_budget(std::uint64_t budget);
    // Drops the entries, oldest first, while their bucket is below `bucket`
    // (buckets that left the retained audio are never drawn again).
    void drop_before(std::uint64_t bucket);

    std::size_t entries() const { return map_.size(); }
    std::uint64_t bytes() const { return bytes_; }
    std::uint64_t budget() const { return budget_; }
    static std::uint64_t column_bytes(std::uint32_t rows) { return std::uint64_t{rows} * sizeof(dsp::Cell); }

private:
    // Evicts the oldest entries until `incoming` more bytes fit the budget.
    void make_room(std::uint64_t incoming);

    struct Key {
        std::uint64_t bucket;
        std::uint32_t rows;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const {
            return std::hash<std::uint64_t>{}(k.bucket * 0x9e3779b97f4a7c15ull ^ k.rows);
        }
    };

    std::uint64_t budget_;
    std::unordered_map<Key, ColumnPtr, KeyHash> map_;
    std::deque<Key> order_;  // insertion order, oldest first
    std::uint64_t bytes_ = 0;
};

}  // namespace kv::traktor
