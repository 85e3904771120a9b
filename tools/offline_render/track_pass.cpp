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
constexpr std::size_t kQueueBlocks = 64;  // about 8 MiB, 24 s of stereo audio
// Decoded audio a second reader holds ahead: 3 minutes of 44.1 kHz stereo.
constexpr std::uint64_t kTailBytes = std::uint64_t{64} << 20;

// Pushes one decoded block into a lane and counts what it took.
Status feed(Lane& lane, const AudioBlock& block, std::uint32_t channels, std::atomic<std::uint64_t>& analysed) {
    const std::uint64_t before = lane.frames_pushed();
    Status s = lane.push(block, channels);
    analysed += lane.frames_pushed() - before;
    return s;
}

// Decodes a track from some frame on with a reader of its own, on a thread
// of its own, at most `slots.count()` blocks ahead of the one taking them.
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

    // The next block of interleaved frames into `out`; false at the end.
    bool take(AudioBlock& out) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return filled_ > 0 || ended_; });
        if (filled_ == 0) return false;
        const std::size_t at = head_;
        lock.unlock();  // the reader leaves a filled slot alone
        const std::span<const float> block = slots_->slot(at).first(lengths_[at]);
        out.assign(block.begin(), block.end());
        lock.lock();
        head_ = (head_ + 1) % lengths_.size();
        --filled_;
        changed_.notify_all();
        return true;
    }

    // Once take() found the end: why reading failed, if it did.
    const std::optional<std::string>& failure() const { return failure_; }
    const AudioSource& source() const { return *source_; }

private:
    void run() {
        const std::uint32_t channels = source_->channels();
        try {
            while (true) {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stopped_ || filled_ < lengths_.size(); });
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
    std::size_t head_ = 0;              // the slot taken next
    std::size_t filled_ = 0;            // slots from head_ on that hold a block
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;
    bool stopped_ = false;
    std::optional<std::string> failure_;
    std::thread thread_;  // last: starts once the rest is ready
};

// Reads, mixes and measures the next block; empty at the end. Split at a
// frame, the track is decoded by two readers at once: this one up to the
// split and a second one, started a block before it, from there on. Their
// frames in that block must be the same bits before the second one's are
// taken (a compressed format may seek inexactly); otherwise this reader
// goes on alone.
class Decoder {
public:
    Decoder(AudioSource& source, const ChannelMix& mix, std::optional<PeakColumns>& peaks, std::uint64_t split)
        : source_(source), mix_(mix), peaks_(peaks), split_(split) {
        if (!mix.passes_through()) raw_.resize(kReadFrames * source.channels());
        if (split_ >= kReadFrames) {
            const std::size_t block_floats = kReadFrames * source.channels();
            auto slots = std::make_unique<BlockSlots>(kTailBytes / (block_floats * sizeof(float)), block_floats);
            if (slots->count() > 0) {
                if (auto tail = source.open_at(split_ - kReadFrames)) {
                    tail_ = std::make_unique<TailReader>(std::move(tail), std::move(slots));
                }
            }
        }
    }

    Result<std::shared_ptr<AudioBlock>> next() {
        std::shared_ptr<AudioBlock> block = pool_.take();
        const std::uint32_t channels = source_.channels();
        // Channels that pass as they are are read straight into the block.
        std::vector<float>& into = mix_.passes_through() ? *block : raw_;
        if (from_tail_) {
            if (!tail_->take(into)) {
                if (tail_->failure()) return Error{*tail_->failure()};
                into.clear();
            }
        } else {
            // Up to the split at most, so that a block ends there.
            std::uint64_t wanted = kReadFrames;
            if (tail_ && frames_ < split_) wanted = std::min<std::uint64_t>(wanted, split_ - frames_);
            into.resize(wanted * channels);
            auto got = source_.read(into);
            if (!got.ok()) return Error{got.error()};
            into.resize(got.value() * channels);
            if (tail_ && frames_ + got.value() == split_) switch_to_tail(into);
        }
        const std::size_t frames = into.size() / channels;
        if (!mix_.passes_through()) mix_.apply(into, *block);
        if (peaks_) peaks_->add(*block);
        frames_ += frames;
        return block;
    }

    std::uint64_t frames() const { return frames_; }
    std::optional<std::string> ended_early() {
        if (!from_tail_) return source_.ended_early();
        tail_->stop();
        return tail_->source().ended_early();
    }

private:
    // `last` holds this reader's frames just before the split.
    void switch_to_tail(const AudioBlock& last) {
        AudioBlock first;
        const bool same = tail_->take(first) && first.size() == last.size() &&
                          std::memcmp(first.data(), last.data(), last.size() * sizeof(float)) == 0;
        if (same) {
            from_tail_ = true;
        } else {
            tail_.reset();
        }
    }

    AudioSource& source_;
    const ChannelMix& mix_;
    std::optional<PeakColumns>& peaks_;
    std::vector<float> raw_;
    BlockPool pool_{kQueueBlocks + 2};  // the blocks the lanes may hold, and the one being filled
    std::uint64_t frames_ = 0;
    std::uint64_t split_ = 0;
    std::unique_ptr<TailReader> tail_;
    bool from_tail_ = false;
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
    // With threads, a second reader decodes the later part of the track at
    // the same time: the second half, or as much as it may hold ahead.
    std::uint64_t split = 0;
    if (const auto hint = source.frames_hint(); setup.threaded && hint && *hint >= 8 * kReadFrames) {
        const std::uint64_t frame_bytes = std::uint64_t{source.channels()} * sizeof(float);
        const std::uint64_t tail_frames = std::min<std::uint64_t>(*hint / 2, kTailBytes / frame_bytes);
        split = (*hint - tail_frames) / kReadFrames * kReadFrames;
    }
    Decoder decoder(source, mix, peaks, split);
    PictureQueue pictures(lanes, setup.settings.height, setup.finish, setup.finishers);
    std::optional<std::string> failure;

    if (!setup.threaded) {
        while (std::any_of(lanes.begin(), lanes.end(), [](const Lane& l) { return !l.done(); })) {
            auto block = decoder.next();
            if (!block.ok()) return Error{block.error()};
            if (block.value()->empty()) break;
            for (Lane& lane : lanes) {
                if (Status s = feed(lane, *block.value(), channels, analysed); !s.ok()) return Error{s.error()};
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
                        if (Status s = feed(lane, *block, channels, analysed); !s.ok()) {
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
                if (block.value()->empty() || !queue.push(std::move(block.value()))) break;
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
