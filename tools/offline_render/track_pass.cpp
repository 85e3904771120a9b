#include "tools/offline_render/track_pass.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "tools/offline_render/block_pool.h"
#include "tools/offline_render/block_queue.h"
#include "tools/offline_render/block_slots.h"

namespace kelvane::render {
namespace {

constexpr std::size_t kReadFrames = 16384;
// Blocks of decoded audio of its own the queue holds at most: about 8 MiB,
// 24 s of stereo audio.
constexpr std::size_t kQueueBlocks = 64;
// Readers of one track at most, and the fewest blocks each decodes.
constexpr std::size_t kMaxReaders = 4;
constexpr std::uint64_t kMinReaderBlocks = 8;

// Pushes one decoded block into a lane and counts what it took.
Status feed(Lane& lane, std::span<const float> block, std::uint32_t channels, std::atomic<std::uint64_t>& analysed) {
    const std::uint64_t before = lane.frames_pushed();
    Status s = lane.push(block, channels);
    analysed += lane.frames_pushed() - before;
    return s;
}

// Decodes a track from some frame on with a reader of its own, on a thread
// of its own, into `slots.count()` slots: a slot is filled again once the
// block taken from it is let go by all that hold it (in the order taken).
class TailReader {
public:
    TailReader(std::unique_ptr<AudioSource> source, std::unique_ptr<BlockSlots> slots)
        : source_(std::move(source)),
          slots_(std::move(slots)),
          lengths_(slots_->count()),
          thread_([this] { run(); }) {}
    TailReader(const TailReader&) = delete;
    TailReader& operator=(const TailReader&) = delete;
    ~TailReader() { stop(); }

    // Stops reading; the source is then this thread's alone.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    // The next block of interleaved frames, in its slot; none at the end.
    // The reader must outlive the block.
    std::optional<SharedBlock> take() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return filled_ > 0 || ended_; });
        if (filled_ == 0) return std::nullopt;
        const std::size_t at = head_;
        head_ = (head_ + 1) % lengths_.size();
        --filled_;
        ++held_;
        // The slot is filled again once the block is let go.
        std::shared_ptr<const void> storage(nullptr, [this, at](const void*) { let_go(at); });
        return SharedBlock{slots_->slot(at).first(lengths_[at]), std::move(storage)};
    }

    // Once take() found the end: why reading failed, if it did.
    const std::optional<std::string>& failure() const { return failure_; }
    const AudioSource& source() const { return *source_; }

private:
    // Slots are taken in order and mostly let go in order; the oldest held
    // ones come free as soon as each of them is let go.
    void let_go(std::size_t at) {
        std::lock_guard lock(mutex_);
        let_go_[at] = true;
        const std::size_t n = lengths_.size();
        while (held_ > 0 && let_go_[(head_ + n - held_) % n]) {
            let_go_[(head_ + n - held_) % n] = false;
            --held_;
        }
        changed_.notify_all();
    }

    void run() {
        const std::uint32_t channels = source_->channels();
        try {
            while (true) {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stopped_ || held_ + filled_ < lengths_.size(); });
                if (stopped_) break;
                const std::size_t at = (head_ + filled_) % lengths_.size();
                lock.unlock();  // the taker leaves an empty slot alone
                const std::span<float> slot = slots_->slot(at).first(kReadFrames * channels);
                auto got = source_->read(slot);
                if (!got.ok()) {
                    failure_ = got.error();
                    break;
                }
                if (got.value() == 0) break;
                lock.lock();
                lengths_[at] = got.value() * channels;
                ++filled_;
                changed_.notify_all();
            }
        } catch (...) {
            failure_ = what_of(std::current_exception());
        }
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }

    std::unique_ptr<AudioSource> source_;
    std::unique_ptr<BlockSlots> slots_;
    std::vector<std::size_t> lengths_;  // per slot: samples it holds
    std::vector<bool> let_go_ = std::vector<bool>(lengths_.size());  // taken and let go, not yet free
    std::size_t head_ = 0;              // the slot taken next
    std::size_t filled_ = 0;            // slots from head_ on that hold a block
    std::size_t held_ = 0;              // slots before head_ taken and not yet free
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;
    bool stopped_ = false;
    std::optional<std::string> failure_;
    std::thread thread_;  // last: starts once the rest is ready
};

// Reads, mixes and measures the next block; empty at the end. Split at
// some frames, the track is decoded by several readers at once: this one
// up to the first split and one more from each split on, each started a
// block before its split. Where one reader hands over to the next, their
// frames in that block must be the same bits before the next one's are
// taken (a compressed format may seek inexactly); otherwise the reader
// goes on alone past the split.
class Decoder {
public:
    // `splits`: ascending multiples of kReadFrames, the first at least kReadFrames.
    // `read_ahead`: bytes the further readers hold, together.
    Decoder(AudioSource& source, const ChannelMix& mix, std::optional<PeakColumns>& peaks,
            const std::vector<std::uint64_t>& splits, std::uint64_t read_ahead)
        : source_(source), mix_(mix), peaks_(peaks) {
        if (!mix.passes_through()) raw_.resize(kReadFrames * source.channels());
        const std::size_t block_floats = kReadFrames * source.channels();
        const std::uint64_t budget = read_ahead / (block_floats * sizeof(float));
        std::uint64_t held = 0;
        for (std::size_t k = 0; k < splits.size(); ++k) {
            // Each reader holds its stretch and the block before it; the last one the rest of the budget.
            const std::uint64_t wanted = k + 1 < splits.size() ? (splits[k + 1] - splits[k]) / kReadFrames + 1 : budget;
            const std::uint64_t count = std::min(wanted, budget > held ? budget - held : 0);
            if (count < 2) break;
            auto slots = std::make_unique<BlockSlots>(count, block_floats);
            if (slots->count() == 0) break;
            auto reader = source.open_at(splits[k] - kReadFrames);
            if (!reader) break;
            held += count;
            tails_.push_back(std::make_unique<TailReader>(std::move(reader), std::move(slots)));
            splits_.push_back(splits[k]);
        }
    }

    // The next block, and whether it holds memory of its own (a further
    // reader's blocks stay in that reader's slots where they pass as read).
    // Empty at the end.
    Result<std::pair<SharedBlock, bool>> next() {
        const std::uint32_t channels = source_.channels();
        const std::size_t ahead = current_ + 1;  // the reader that takes over next, if any
        std::shared_ptr<AudioBlock> own;
        std::span<const float> read;
        std::optional<SharedBlock> taken;
        if (current_ == kMain) {
            own = pool_.take();
            // Channels that pass as they are are read straight into the block.
            std::vector<float>& into = mix_.passes_through() ? *own : raw_;
            // Up to the next split at most, so that a block ends there.
            std::uint64_t wanted = kReadFrames;
            if (ahead < tails_.size() && frames_ < splits_[ahead]) {
                wanted = std::min<std::uint64_t>(wanted, splits_[ahead] - frames_);
            }
            into.resize(wanted * channels);
            auto got = source_.read(into);
            if (!got.ok()) return Error{got.error()};
            into.resize(got.value() * channels);
            read = into;
        } else {
            taken = tails_[current_]->take();
            if (!taken && tails_[current_]->failure()) return Error{*tails_[current_]->failure()};
            if (taken) read = taken->samples;
        }
        const std::size_t frames = read.size() / channels;
        if (ahead < tails_.size() && frames > 0 && frames_ + frames == splits_[ahead]) hand_over(read);
        SharedBlock block;
        if (!mix_.passes_through()) {
            if (!own) own = pool_.take();
            mix_.apply(read, *own);
            taken.reset();  // its slot may be filled again
        }
        if (own) {
            block = SharedBlock{*own, own};
        } else if (taken) {
            block = std::move(*taken);
        }
        if (peaks_) peaks_->add(block.samples);
        frames_ += frames;
        return std::pair{std::move(block), own != nullptr};
    }

    std::uint64_t frames() const { return frames_; }
    std::optional<std::string> ended_early() {
        if (current_ == kMain) return source_.ended_early();
        tails_[current_]->stop();
        return tails_[current_]->source().ended_early();
    }

private:
    static constexpr std::size_t kMain = static_cast<std::size_t>(-1);  // the caller's source

    // `last` holds the current reader's frames just before the next split.
    void hand_over(std::span<const float> last) {
        const std::size_t ahead = current_ + 1;
        std::optional<SharedBlock> first = tails_[ahead]->take();
        const bool same = first && first->samples.size() == last.size() &&
                          std::memcmp(first->samples.data(), last.data(), last.size() * sizeof(float)) == 0;
        first.reset();  // let go while its reader is there
        if (same) {
            if (current_ != kMain) tails_[current_]->stop();
            current_ = ahead;
        } else {
            // This reader goes on alone: the later ones are no use.
            tails_.resize(ahead);
            splits_.resize(ahead);
        }
    }

    AudioSource& source_;
    const ChannelMix& mix_;
    std::optional<PeakColumns>& peaks_;
    std::vector<float> raw_;
    BlockPool pool_{kQueueBlocks + 2};  // the blocks the lanes may hold, and the one being filled
    std::uint64_t frames_ = 0;
    std::vector<std::uint64_t> splits_;                // where each further reader takes over
    std::vector<std::unique_ptr<TailReader>> tails_;   // the further readers, in order
    std::size_t current_ = kMain;                      // the reader read from
};

}  // namespace

Result<PassResult> run_pass(AudioSource& source, const ChannelMix& mix, const PassSetup& setup,
                            std::atomic<std::uint64_t>& analysed) {
    std::vector<Lane> lanes;
    for (const LaneJob& job : setup.lanes) {
        auto lane = Lane::create(setup.settings, job);
        if (!lane.ok()) return Error{lane.error()};
        lanes.push_back(std::move(lane.value()));
    }
    const std::uint32_t channels = mix.engine_channels();
    std::optional<PeakColumns> peaks;
    if (setup.peaks) peaks.emplace(setup.settings.rate, setup.settings.zoom, channels);
    // With threads, further readers decode later parts of the track at the
    // same time: equal parts, or the later parts as far as they may hold ahead.
    std::vector<std::uint64_t> splits;
    if (const auto hint = source.frames_hint(); setup.threaded && hint) {
        const std::uint64_t blocks = *hint / kReadFrames;
        const std::size_t readers = static_cast<std::size_t>(
            std::clamp<std::uint64_t>(blocks / kMinReaderBlocks, 1, kMaxReaders));
        const std::uint64_t frame_bytes = std::uint64_t{source.channels()} * sizeof(float);
        const std::uint64_t budget = setup.read_ahead_bytes / frame_bytes / kReadFrames;
        const std::uint64_t tail_blocks =
            std::min<std::uint64_t>(blocks * (readers - 1) / readers, budget > readers ? budget - readers : 0);
        for (std::size_t k = 1; k < readers; ++k) {
            splits.push_back((blocks - tail_blocks + tail_blocks * (k - 1) / (readers - 1)) * kReadFrames);
        }
    }
    Decoder decoder(source, mix, peaks, splits, setup.read_ahead_bytes);
    PictureQueue pictures(lanes, setup.settings.height, setup.finish, setup.finishers);
    std::optional<std::string> failure;

    if (!setup.threaded) {
        while (std::any_of(lanes.begin(), lanes.end(), [](const Lane& l) { return !l.done(); })) {
            auto block = decoder.next();
            if (!block.ok()) return Error{block.error()};
            const std::span<const float> samples = block.value().first.samples;
            if (samples.empty()) break;
            for (Lane& lane : lanes) {
                if (Status s = feed(lane, samples, channels, analysed); !s.ok()) return Error{s.error()};
            }
        }
        pictures.decoded(decoder.frames());
        for (std::size_t i = 0; i < lanes.size(); ++i) {
            if (Status s = lanes[i].finish(channels); !s.ok()) return Error{s.error()};
            lanes[i].release_engine();
            pictures.lane_done(i);
        }
        pictures.work();
    } else {
        BlockQueue queue(lanes.size(), kQueueBlocks);
        std::vector<std::optional<std::string>> lane_errors(lanes.size());
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < lanes.size(); ++i) {
            threads.emplace_back([&, i] {
                Lane& lane = lanes[i];
                try {
                    while (!lane.done()) {
                        auto block = queue.next(i);
                        if (!block) {
                            if (Status s = lane.finish(channels); !s.ok()) lane_errors[i] = s.error();
                            break;
                        }
                        if (Status s = feed(lane, block->samples, channels, analysed); !s.ok()) {
                            lane_errors[i] = s.error();
                            break;
                        }
                    }
                } catch (...) {
                    lane_errors[i] = what_of(std::current_exception());
                }
                queue.leave(i);
                lane.release_engine();  // a stretch done early frees its memory for the others
                if (lane_errors[i]) pictures.stop();
                pictures.lane_done(i);
                pictures.work();  // this thread is free: it finishes pictures that are ready
            });
        }
        try {
            while (true) {
                auto block = decoder.next();
                if (!block.ok()) {
                    failure = block.error();
                    break;
                }
                if (block.value().first.samples.empty()) break;
                if (!queue.push(std::move(block.value().first), block.value().second)) break;
            }
        } catch (...) {
            failure = what_of(std::current_exception());
        }
        // Every picture is complete only after the last frame: its length is known by then.
        if (failure) {
            pictures.stop();
        } else {
            pictures.decoded(decoder.frames());
        }
        queue.close();
        pictures.work();
        for (std::thread& t : threads) t.join();
        if (failure) return Error{*failure};
        for (const auto& error : lane_errors) {
            if (error) return Error{*error};
        }
    }

    if (auto thrown = pictures.failure()) return Error{*thrown};
    std::optional<std::string> ended_early = decoder.ended_early();
    return PassResult{pictures.take_pictures(), std::move(peaks), decoder.frames(), std::move(ended_early)};
}

}  // namespace kelvane::render
