// The engine on real music and on the synthetic beat, side by side: push
// throughput per family, steady-scroll renders per mode and the memory of
// one engine after 60 s. Real music comes from bench/fetch_music.sh; without
// it only the synthetic runs are registered.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <ctime>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/kv.h"
#include "engine/mode_set.h"
#include "music_track.h"

namespace {

constexpr std::uint32_t kBlock = 2048;     // the render thread drains at most this much at once
constexpr std::uint32_t kSteps = 30;       // renders per second of audio
constexpr std::size_t kSyntheticSeconds = 60;

struct Family {
    const char* name;
    std::uint32_t modes;
};

constexpr Family kFamilies[] = {
    {"og", 0x0001}, {"v1", 0x0002}, {"og+v1", 0x0003}, {"modern", 0x0004}, {"traktor", 0x0078},
    {"rekordbox", 0x0380}, {"expansion", 0x1C00}, {"all", kv::kAllModes},
};

// Feeds `audio` to an engine from a running position, wrapping at its end
// as a stream that goes on.
struct Feeder {
    KvProcessor* engine;
    const kvbench::Audio& audio;
    std::size_t at = 0;

    void push(std::size_t frames) {
        while (frames > 0) {
            const std::size_t n = std::min<std::size_t>({frames, kBlock, audio.frames() - at});
            kv_push_interleaved(engine, audio.stereo.data() + 2 * at, static_cast<std::uint32_t>(n), 2);
            at = (at + n) % audio.frames();
            frames -= n;
        }
    }
};

// Seconds of audio pushed per second, in a steady state: the histories are
// full before timing starts.
void push_steady(benchmark::State& state, const kvbench::Audio& audio, std::uint32_t modes) {
    KvProcessor* engine = kv::create_for_modes(audio.rate, modes);
    Feeder feed{engine, audio};
    feed.push(std::size_t{audio.rate} * 41);
    for (auto _ : state) feed.push(audio.rate);
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    kv_destroy(engine);
}

// CPU time of this thread: the machine may be shared, wall time would count
// the others' work.
double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Seconds of audio pushed per second from a fresh engine through its first
// 45 s, while the histories fill (their pages are first touched here).
void push_fresh(benchmark::State& state, const kvbench::Audio& audio, std::uint32_t modes) {
    for (auto _ : state) {
        KvProcessor* engine = kv::create_for_modes(audio.rate, modes);
        Feeder feed{engine, audio};
        feed.push(std::size_t{audio.rate} * 45);
        kv_destroy(engine);
    }
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 45.0, benchmark::Counter::kIsRate);
}

// A 900 x 250 live view in a steady scroll: 1/30 s of audio arrives between
// renders, as on the render thread. Only the render is timed (CPU time).
void scroll_render(benchmark::State& state, const kvbench::Audio& audio, std::uint32_t mode, std::uint32_t zoom) {
    KvProcessor* engine = kv::create_for_modes(audio.rate, kv::mode_bit(static_cast<int>(mode)));
    Feeder feed{engine, audio};
    feed.push(std::size_t{audio.rate} * 45);
    const KvRenderRequest r{mode, 900, 250, zoom, 250.0, -1};
    std::vector<std::uint8_t> pixels(std::size_t{r.width} * r.height * 4);
    KvRenderInfo info{};
    if (kv_render(engine, &r, pixels.data(), pixels.size(), &info) != 0) state.SkipWithError("mode unavailable");
    for (auto _ : state) {
        feed.push(audio.rate / kSteps);
        const double start = thread_seconds();
        benchmark::DoNotOptimize(kv_render(engine, &r, pixels.data(), pixels.size(), &info));
        state.SetIterationTime(thread_seconds() - start);
    }
    kv_destroy(engine);
}

std::size_t heap_in_use() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// Heap held by one engine after 60 s of audio (counter "MiB"), and its own
// estimate (kv_stats). With `rendered`, each of its modes is also drawn live
// at 900 x 250 thirty times a second over the last 20 s, filling the caches.
void memory_after_60s(benchmark::State& state, const kvbench::Audio& audio, std::uint32_t modes, bool rendered) {
    for (auto _ : state) {
        const std::size_t before = heap_in_use();
        KvProcessor* engine = kv::create_for_modes(audio.rate, modes);
        Feeder feed{engine, audio};
        feed.push(std::size_t{audio.rate} * (rendered ? 40 : 60));
        if (rendered) {
            std::vector<std::uint8_t> pixels(900 * 250 * 4);
            for (std::uint32_t step = 0; step < 20 * kSteps; ++step) {
                feed.push(audio.rate / kSteps);
                for (std::uint32_t mode = 0; mode < 13; ++mode) {
                    if ((modes & kv::mode_bit(static_cast<int>(mode))) == 0) continue;
                    const KvRenderRequest r{mode, 900, 250, 1, 250.0, -1};
                    KvRenderInfo info{};
                    kv_render(engine, &r, pixels.data(), pixels.size(), &info);
                }
            }
        }
        const std::size_t after = heap_in_use();
        KvStats stats{};
        kv_stats(engine, &stats);
        state.counters["MiB"] = static_cast<double>(after - before) / 1048576.0;
        state.counters["estimate_MiB"] = static_cast<double>(stats.memory_bytes) / 1048576.0;
        kv_destroy(engine);
    }
}

void register_all() {
    std::vector<const kvbench::Audio*> signals;
    if (const kvbench::Audio* music = kvbench::music_track()) {
        signals.push_back(music);
    } else {
        std::fprintf(stderr, "music benchmarks skipped: no track at %s (run bench/fetch_music.sh)\n",
                     kvbench::music_track_path().c_str());
    }
    signals.push_back(&kvbench::synthetic(44100, kSyntheticSeconds));

    for (const kvbench::Audio* audio : signals) {
        const std::string tag = "/" + audio->name;
        for (const Family& f : kFamilies) {
            benchmark::RegisterBenchmark(("BM_Push/" + std::string(f.name) + tag).c_str(),
                                         [audio, f](benchmark::State& s) { push_steady(s, *audio, f.modes); })
                ->Unit(benchmark::kMillisecond);
        }
        benchmark::RegisterBenchmark(("BM_PushFresh45s/all" + tag).c_str(),
                                     [audio](benchmark::State& s) { push_fresh(s, *audio, kv::kAllModes); })
            ->Unit(benchmark::kMillisecond);
        for (std::uint32_t mode = 0; mode < 13; ++mode) {
            for (std::uint32_t zoom : {1u, 16u}) {
                const std::string name =
                    "BM_ScrollRender/mode:" + std::to_string(mode) + "/zoom:" + std::to_string(zoom) + tag;
                benchmark::RegisterBenchmark(name.c_str(), [audio, mode, zoom](benchmark::State& s) {
                    scroll_render(s, *audio, mode, zoom);
                })->UseManualTime()->Unit(benchmark::kMicrosecond);
            }
        }
        for (const Family& f : kFamilies) {
            for (bool rendered : {false, true}) {
                const std::string name = std::string("BM_Memory60s/") + f.name + (rendered ? "/rendered" : "/pushed") + tag;
                benchmark::RegisterBenchmark(name.c_str(), [audio, f, rendered](benchmark::State& s) {
                    memory_after_60s(s, *audio, f.modes, rendered);
                })->Iterations(1)->Unit(benchmark::kMillisecond);
            }
        }
    }
}

const bool registered = (register_all(), true);

}  // namespace
