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
constexpr std::size_t kQueueBlocks = 32;  // about 4 MiB of stereo audio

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
Result<std::shared_ptr<AudioBlock>> decode_block(AudioSource& source, const ChannelMix& mix,
                                                 std::vector<float>& raw, PeakColumns& peaks) {
    auto got = source.read(raw);
    if (!got.ok()) return Error{got.error()};
    auto block = std::make_shared<AudioBlock>();
    if (got.value() == 0) return block;
    mix.apply(std::span(raw).first(got.value() * source.channels()), *block);
    peaks.add(*block);
    return block;
}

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

Result<PassResult> run_pass(AudioSource& source, const ChannelMix& mix, const RenderSettings& settings,
                            const std::vector<LaneSpec>& specs, bool threaded, std::atomic<std::uint64_t>& analysed) {
    std::vector<Lane> lanes;
    for (const LaneSpec& spec : specs) {
        auto lane = Lane::create(settings, spec);
        if (!lane.ok()) return Error{lane.error()};
        lanes.push_back(std::move(lane.value()));
    }
    const std::uint32_t channels = mix.engine_channels();
    PeakColumns peaks(settings.rate, settings.zoom, channels);
    std::vector<float> raw(kReadFrames * source.channels());
    std::optional<std::string> failure;

    if (!threaded) {
        while (std::any_of(lanes.begin(), lanes.end(), [](const Lane& l) { return !l.done(); })) {
            auto block = decode_block(source, mix, raw, peaks);
            if (!block.ok()) return Error{block.error()};
            if (block.value()->empty()) break;
            for (Lane& lane : lanes) {
                if (Status s = feed(lane, *block.value(), channels, analysed); !s.ok()) return Error{s.error()};
            }
        }
        for (Lane& lane : lanes) {
            if (Status s = lane.finish(channels); !s.ok()) return Error{s.error()};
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
            });
        }
        try {
            while (true) {
                auto block = decode_block(source, mix, raw, peaks);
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

    PassResult result{gather(lanes, settings.height), std::move(peaks), 0, source.ended_early()};
    result.frames = result.peaks.frames();
    return result;
}

}  // namespace kelvane::render
