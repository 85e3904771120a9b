// What each engine family costs kelvane-render on a file: milliseconds per
// second of audio to analyse it, and to draw its modes as the program does
// for a fitted picture. The lane planner's cost table comes from here.
//
//   render_family_costs FILE [--width N] [--height N] [--repeat N]
//
// Each figure is the least of the repeats: on a shared machine that is the
// one least disturbed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/mode_set.h"
#include "tools/offline_render/audio_source.h"
#include "tools/offline_render/channel_mix.h"
#include "tools/offline_render/lane.h"
#include "tools/offline_render/plan.h"
#include "tools/offline_render/track_geometry.h"

namespace {

using namespace kelvane::render;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The mode numbers are both OR-ed into the engine's mask and handed to the lane as its job.
struct FamilyRow {
    const char* name;
    std::vector<std::uint32_t> modes;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: render_family_costs FILE [--width N] [--height N] [--repeat N]\n");
        return 2;
    }
    Options options;
    int repeat = 3;
    // Flags are read in pairs after the file. Unknown flags are skipped along with their value,
    // and a trailing flag with no value is ignored.
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--width") == 0) options.width = static_cast<std::uint32_t>(std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--height") == 0) options.height = static_cast<std::uint32_t>(std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--repeat") == 0) repeat = std::max(1, std::atoi(argv[i + 1]));
    }
    auto opened = open_audio_file(argv[1]);
    if (!opened.ok()) {
        std::fprintf(stderr, "%s\n", opened.error().c_str());
        return 1;
    }
    AudioSource& source = *opened.value();
    auto mix = ChannelMix::plan(ChannelChoice{}, source.channels());
    std::vector<float> audio;
    std::vector<float> raw(16384 * source.channels());
    std::vector<float> mixed;
    // Starting huge lets the first repeat set the minimum.
    double decode = 1e30;
    for (int r = 0; r < repeat; ++r) {
        // Each repeat after the first rewinds so it times decoding the whole file again.
        if (r > 0) (void)source.rewind();
        audio.clear();
        audio.reserve(source.frames_hint().value_or(0) * mix.value().engine_channels());
        const auto decode_start = Clock::now();
        while (true) {
            auto got = source.read(raw);
            if (!got.ok() || got.value() == 0) break;
            // Only the frames actually read are mixed, so a short final read does not mix stale
            // samples left in raw.
            mix.value().apply(std::span(raw).first(got.value() * source.channels()), mixed);
            audio.insert(audio.end(), mixed.begin(), mixed.end());
        }
        decode = std::min(decode, seconds_since(decode_start));
    }
    const std::uint32_t channels = mix.value().engine_channels();
    const std::uint32_t rate = source.rate();
    // For example, 1,323,000 frames at 44100 Hz are 30 s, so 0.6 s of work prints as 20 ms per
    // second.
    const double audio_seconds = static_cast<double>(audio.size() / channels) / rate;

    const std::uint64_t frames = audio.size() / channels;
    const auto width = fitted_width(options, frames, rate);
    // The zoom must be chosen before window_columns, which depends on it.
    RenderSettings settings{rate, options.height, choose_zoom(options, width, frames, rate), 0, {}};
    settings.window_columns = window_columns(rate, settings.zoom, settings.height);
    std::printf("%s: %.1f s of audio, %u Hz, zoom %u, %u rows; decoding %.2f ms per second\n", argv[1], audio_seconds,
                rate, settings.zoom, settings.height, decode * 1000.0 / audio_seconds);
    std::printf("%-10s %12s %12s   (ms per second of audio)\n", "family", "analyse", "draw all");
    const FamilyRow families[] = {{"OG", {0}},          {"V1", {1}},          {"Modern", {2}},
                                  {"Traktor", {3, 4, 5, 6}}, {"Rekordbox", {7, 8, 9}}, {"Expansion", {10, 11, 12}}};
    for (const FamilyRow& family : families) {
        std::uint32_t mask = 0;
        for (std::uint32_t mode : family.modes) mask |= kv::mode_bit(static_cast<int>(mode));
        double analyse = 1e30;
        double both = 1e30;
        for (int r = 0; r < repeat; ++r) {
            KvProcessor* engine = kv::create_for_modes(rate, mask);
            const auto push_start = Clock::now();
            // Chunks of 65536 frames; 100000 frames go as 65536 then 34464.
            for (std::size_t at = 0; at < frames; at += 65536) {
                const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(65536, frames - at));
                kv_push_interleaved(engine, audio.data() + at * channels, n, channels);
            }
            analyse = std::min(analyse, seconds_since(push_start));
            // The engine is destroyed before the lane is built, so only one of them holds memory
            // at a time.
            kv_destroy(engine);

            // The lane both analyses and draws the family's modes, so subtracting the analyse time
            // leaves the drawing cost. Each term is its own minimum over the repeats.
            auto lane = Lane::create(settings, LaneJob{family.modes});
            const auto lane_start = Clock::now();
            (void)lane.value().push(audio, channels);
            (void)lane.value().finish(channels);
            both = std::min(both, seconds_since(lane_start));
        }
        std::printf("%-10s %12.3f %12.3f\n", family.name, analyse * 1000.0 / audio_seconds,
                    (both - analyse) * 1000.0 / audio_seconds);
    }
    return 0;
}
