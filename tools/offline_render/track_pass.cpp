#include "tools/offline_render/track_pass.h"

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <thread>

#include "tools/offline_render/block_queue.h"

namespace kelvane::render {
namespace {

constexpr std::size_t kReadFrames = 16384;
constexpr std::size_t kQueueBlocks = 64;  // about 8 MiB, 24 s of stereo audio

std::string what_of(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& e) {
        return e.what();
    }
}

// Pushes one decoded block into a lane and counts what it took.
Status feed(Lane& lane, const AudioBlock& block, std::uint32_t channels, std::atomic<std::uint64_t>& analysed) {
    const std::uint64_t before = lane.frames_pushed();
    Status s = lane.push(block, channels);
    analysed += lane.frames_pushed() - before;
    return s;
}

// Reads, mixes and measures the next block; empty at the end.
class Decoder {
public:
    Decoder(AudioSource& source, const ChannelMix& mix, std::optional<PeakColumns>& peaks)
        : source_(source), mix_(mix), peaks_(peaks) {
        if (!mix.passes_through()) raw_.resize(kReadFrames * source.channels());
    }

    Result<std::shared_ptr<AudioBlock>> next() {
        auto block = std::make_shared<AudioBlock>();
        const std::uint32_t channels = source_.channels();
        // Channels that pass as they are are read straight into the block.
        std::vector<float>& into = mix_.passes_through() ? *block : raw_;
        into.resize(kReadFrames * channels);
        auto got = source_.read(into);
        if (!got.ok()) return Error{got.error()};
        into.resize(got.value() * channels);
        if (!mix_.passes_through()) mix_.apply(into, *block);
        if (peaks_) peaks_->add(*block);
        frames_ += got.value();
        return block;
    }

    std::uint64_t frames() const { return frames_; }

private:
    AudioSource& source_;
    const ChannelMix& mix_;
    std::optional<PeakColumns>& peaks_;
    std::vector<float> raw_;
    std::uint64_t frames_ = 0;
};

std::vector<ModePicture> gather(std::vector<Lane>& lanes, std::uint32_t height) {
    std::map<std::uint32_t, std::vector<LaneOutput*>> by_mode;
    for (Lane& lane : lanes) {
        for (LaneOutput& output : lane.outputs()) by_mode[output.mode].push_back(&output);
    }
    std::vector<ModePicture> pictures;
    for (auto& [mode, outputs] : by_mode) {
        ModePicture picture{mode, 0, ColumnStrip(height)};
        for (const LaneOutput* output : outputs) {
            if (output->status != 0) picture.status = output->status;
        }
        if (picture.status == 0) {
            std::vector<PixelBlock*> blocks;
            for (LaneOutput* output : outputs) {
                for (PixelBlock& block : output->blocks) blocks.push_back(&block);
            }
            std::sort(blocks.begin(), blocks.end(),
                      [](const PixelBlock* a, const PixelBlock* b) { return a->first_column < b->first_column; });
            for (PixelBlock* block : blocks) picture.strip.append(std::move(*block));
        }
        pictures.push_back(std::move(picture));
    }
    return pictures;
}

}  // namespace

Result<PassResult> run_pass(AudioSource& source, const ChannelMix& mix, const PassSetup& setup,
                            std::atomic<std::uint64_t>& analysed) {
    std::vector<Lane> lanes;
    for (const LaneSpec& spec : setup.lanes) {
        auto lane = Lane::create(setup.settings, spec);
        if (!lane.ok()) return Error{lane.error()};
        lanes.push_back(std::move(lane.value()));
    }
    const std::uint32_t channels = mix.engine_channels();
    std::optional<PeakColumns> peaks;
    if (setup.peaks) peaks.emplace(setup.settings.rate, setup.settings.zoom, channels);
    Decoder decoder(source, mix, peaks);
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
        for (Lane& lane : lanes) {
            if (Status s = lane.finish(channels); !s.ok()) return Error{s.error()};
            lane.release_engine();
        }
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
        queue.close();
        for (std::thread& t : threads) t.join();
        if (failure) return Error{*failure};
        for (const auto& error : lane_errors) {
            if (error) return Error{*error};
        }
    }

    return PassResult{gather(lanes, setup.settings.height), std::move(peaks), decoder.frames(), source.ended_early()};
}

}  // namespace kelvane::render
