#pragma once
// Bounded per-frame history addressed by absolute index, stored once.
//
// The per-frame extents are the largest history of the family (40 s of
// frames) and are only ever read in short runs, so unlike Ring they are not
// written twice for contiguous slices: a run comes back as at most two
// pieces.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kv::rekordbox {

template <class T>
class FrameHistory {
public:
    explicit FrameHistory(std::size_t limit) : storage_(limit < 1 ? 1 : limit) {}

    void push(const T& element) {
        storage_[slot_] = element;
        slot_ = slot_ + 1 == storage_.size() ? 0 : slot_ + 1;
        ++end_;
    }

    // Absolute index of the oldest retained element.
    std::uint64_t first_index() const { return end_ > storage_.size() ? end_ - storage_.size() : 0; }
    // Absolute index the next pushed element gets.
    std::uint64_t end_index() const { return end_; }
    std::size_t size() const { return static_cast<std::size_t>(end_ - first_index()); }
    std::size_t limit() const { return storage_.size(); }

    // The retained elements of [begin, end) in order, as two pieces (the
    // second empty unless the run wraps). Indices outside are skipped.
    struct Run {
        std::span<const T> head;
        std::span<const T> tail;
    };
    Run run(std::uint64_t begin, std::uint64_t end) const {
        if (begin < first_index()) begin = first_index();
        if (end > end_) end = end_;
        if (begin >= end) return {};
        const std::size_t n = storage_.size();
        const std::size_t at = static_cast<std::size_t>(begin % n);
        const std::size_t count = static_cast<std::size_t>(end - begin);
        if (at + count <= n) return {{storage_.data() + at, count}, {}};
        return {{storage_.data() + at, n - at}, {storage_.data(), at + count - n}};
    }

    std::uint64_t retained_bytes() const { return static_cast<std::uint64_t>(size()) * sizeof(T); }

private:
    std::vector<T> storage_;
    std::size_t slot_ = 0;    // where the next element goes
    std::uint64_t end_ = 0;
};

}  // namespace kv::rekordbox
