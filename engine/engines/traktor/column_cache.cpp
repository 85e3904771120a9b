/*
 * Keeps columns in a ring in insertion order, each entry named by a sequence number that at()
 * turns into a ring position relative to head_seq_. A direct-mapped index maps a bucket to its
 * newest entry's sequence number plus one. Each entry's older link chains back through the same
 * bucket's entries with other row counts. insert appends at the newest end after evicting from the
 * oldest end to fit the budget; eviction unlinks the entry from its bucket's chain and may keep
 * its column as a spare.
 */
#include "engine/engines/traktor/column_cache.h"

#include <algorithm>
#include <bit>

namespace kv::traktor {

namespace {
constexpr std::size_t kMinIndex = 64;
constexpr std::size_t kMaxSpares = 16;
}  // namespace

// A slot holding another bucket means this one has no entries, since rebuild_index gives every
// held bucket its own slot. The chain is then walked from newest to oldest for the matching row
// count.
ColumnPtr ColumnCache::find(std::uint64_t bucket, std::uint32_t rows) const {
    if (count_ == 0) return nullptr;
    const std::uint64_t s = index_[bucket & (index_.size() - 1)];
    if (s == 0 || at(s - 1).bucket != bucket) return nullptr;
    for (std::uint64_t seq = s - 1; seq != kNone; seq = at(seq).older) {
        if (at(seq).rows == rows) return at(seq).column;
    }
    return nullptr;
}

bool ColumnCache::slot_usable(std::uint64_t bucket) const {
    const std::uint64_t s = index_[bucket & (index_.size() - 1)];
    return s == 0 || at(s - 1).bucket == bucket;
}

// Sizes the index to a power of two that is at least 64 and at least twice the span of the held
// buckets plus the incoming one; buckets 100 to 199 give a span of 100 and a size of 256.
// Consecutive buckets fewer than the size land on distinct slots. The older links are sequence
// numbers, independent of the index, so only the slots are rewritten.
void ColumnCache::rebuild_index(std::uint64_t incoming_bucket) {
    std::uint64_t lo = incoming_bucket, hi = incoming_bucket;
    for (std::uint64_t seq = head_seq_; seq < head_seq_ + count_; ++seq) {
        lo = std::min(lo, at(seq).bucket);
        hi = std::max(hi, at(seq).bucket);
    }
    // Twice the span, so a steady scroll reuses slots a while before the next rebuild.
    const std::uint64_t span = hi - lo + 1;
    const std::size_t size = std::max<std::size_t>(kMinIndex, std::bit_ceil(static_cast<std::size_t>(2 * span)));
    index_.assign(size, 0);
    // Oldest first: each bucket's slot ends on its newest entry.
    for (std::uint64_t seq = head_seq_; seq < head_seq_ + count_; ++seq) slot(at(seq).bucket) = seq + 1;
}

void ColumnCache::insert(std::uint64_t bucket, std::uint32_t rows, ColumnPtr column) {
    // A duplicate (bucket, rows) is dropped, and the stored column is left as it was.
    if (find(bucket, rows)) return;  // columns never change once computed
    const std::uint64_t size = column_bytes(rows);
    // When this column alone exceeds the budget, the cache is emptied and the column is still
    // inserted, leaving bytes above the budget.
    make_room(size);

    // A full ring doubles (64 at first), with entries copied oldest first from position 0. at()
    // stays correct because head_ restarts at 0 while head_seq_ is unchanged.
    if (count_ == ring_.size()) {
        std::vector<Entry> grown(std::max<std::size_t>(kMinIndex, 2 * ring_.size()));
        for (std::size_t i = 0; i < count_; ++i) grown[i] = std::move(ring_[(head_ + i) & (ring_.size() - 1)]);
        ring_ = std::move(grown);
        head_ = 0;
    }
    if (index_.empty() || !slot_usable(bucket)) rebuild_index(bucket);

    const std::uint64_t seq = head_seq_ + count_;
    ++count_;
    const std::uint64_t previous = slot(bucket);
    // The new entry links to the bucket's previous newest entry and then becomes the bucket's
    // newest. Slots store sequence + 1, so 0 can mean empty.
    at(seq) = Entry{bucket, rows, previous == 0 ? kNone : previous - 1, std::move(column)};
    slot(bucket) = seq + 1;
    bytes_ += size;
}

void ColumnCache::evict_oldest() {
    const std::uint64_t seq = head_seq_;
    Entry& oldest = at(seq);
    // The oldest entry is the last of its bucket's chain.
    std::uint64_t& head = slot(oldest.bucket);
    // If this is the bucket's only entry, the slot is emptied. Otherwise the chain is walked from
    // the newest entry to the one just above the oldest, which becomes the new tail.
    if (head == seq + 1) {
        head = 0;
    } else {
        std::uint64_t s = head - 1;
        while (at(s).older != seq) s = at(s).older;
        at(s).older = kNone;
    }
    bytes_ -= column_bytes(oldest.rows);
    // A use count of 1 means only this entry holds the column, so it can be refilled; at most 16
    // spares are kept.
    if (oldest.column.use_count() == 1 && spares_.size() < kMaxSpares) {
        // Made as a mutable Column by spare() or its caller; nobody else holds it.
        spares_.push_back(std::const_pointer_cast<Column>(std::move(oldest.column)));
    }
    oldest.column.reset();
    head_ = (head_ + 1) & (ring_.size() - 1);
    ++head_seq_;
    --count_;
}

std::shared_ptr<Column> ColumnCache::spare() {
    if (spares_.empty()) return std::make_shared<Column>();
    std::shared_ptr<Column> column = std::move(spares_.back());
    spares_.pop_back();
    return column;
}

void ColumnCache::set_budget(std::uint64_t budget) {
    budget_ = budget;
    make_room(0);
}

void ColumnCache::make_room(std::uint64_t incoming) {
    while (count_ > 0 && incoming + bytes_ > budget_) evict_oldest();
}

// Stops at the first entry whose bucket is not below `bucket`, so lower buckets inserted after
// that entry stay.
void ColumnCache::drop_before(std::uint64_t bucket) {
    while (count_ > 0 && at(head_seq_).bucket < bucket) evict_oldest();
}

void ColumnCache::clear() {
    for (Entry& e : ring_) e.column.reset();
    std::fill(index_.begin(), index_.end(), 0);
    head_ = 0;
    // Advancing head_seq_ keeps sequence numbers increasing across a clear. The index keeps its
    // size, and the spares stay available.
    head_seq_ += count_;
    count_ = 0;
    bytes_ = 0;
}

}  // namespace kv::traktor
