#include "engine/engines/traktor/column_cache.h"

namespace kv::traktor {

ColumnPtr ColumnCache::find(std::uint64_t bucket, std::uint32_t rows) const {
    const auto it = map_.find(Key{bucket, rows});
    return it == map_.end() ? nullptr : it->second;
}

void ColumnCache::insert(std::uint64_t bucket, std::uint32_t rows, ColumnPtr column) {
    const Key key{bucket, rows};
    if (map_.contains(key)) return;  // columns never change once computed
    const std::uint64_t size = column_bytes(rows);
    make_room(size);
    map_.emplace(key, std::move(column));
    order_.push_back(key);
    bytes_ += size;
}

void ColumnCache::set_budget(std::uint64_t budget) {
    budget_ = budget;
    make_room(0);
}

void ColumnCache::make_room(std::uint64_t incoming) {
    while (!order_.empty() && incoming + bytes_ > budget_) {
        const Key oldest = order_.front();
        order_.pop_front();
        if (map_.erase(oldest) != 0) bytes_ -= column_bytes(oldest.rows);
    }
}

void ColumnCache::drop_before(std::uint64_t bucket) {
    while (!order_.empty() && order_.front().bucket < bucket) {
        const Key oldest = order_.front();
        order_.pop_front();
        if (map_.erase(oldest) != 0) bytes_ -= column_bytes(oldest.rows);
    }
}

void ColumnCache::clear() {
    map_.clear();
    order_.clear();
    bytes_ = 0;
}

}  // namespace kv::traktor
