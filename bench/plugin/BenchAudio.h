#pragma once
// Audio for the render-thread benchmarks: real music (the track named by
// KELVANE_BENCH_MUSIC, decoded with libsndfile; bench/plugin/fetch-music.sh
// fetches one) or the synthetic test beat.
#include <cstdlib>
#include <string>
#include <vector>

#include "support/signals.h"
#include "tools/offline_render/audio_source.h"

namespace kelvane::bench {

enum class Signal { Synthetic, Music };

inline const char* signalName(Signal s) { return s == Signal::Music ? "music" : "synthetic"; }

// `frames` interleaved stereo frames at `rate`; the track repeats when it is
// shorter. Empty, with `why` set, when no music can be had.
inline std::vector<float> benchAudio(Signal signal, std::uint32_t rate, std::size_t frames, std::string& why) {
    if (signal == Signal::Synthetic) return kvtest::music_like(rate, frames);
    const char* path = std::getenv("KELVANE_BENCH_MUSIC");
    if (path == nullptr || *path == '\0') {
        why = "set KELVANE_BENCH_MUSIC to a track (bench/plugin/fetch-music.sh prints one)";
        return {};
    }
    auto opened = render::open_audio_file(path);
    if (!opened.ok()) {
        why = opened.error();
        return {};
    }
    auto& source = *opened.value();
    if (source.rate() != rate || source.channels() != 2) {
        why = std::string(path) + " is not stereo at " + std::to_string(rate) + " Hz";
        return {};
    }
    std::vector<float> audio(frames * 2);
    for (std::size_t at = 0; at < frames;) {
        auto got = source.read({audio.data() + at * 2, (frames - at) * 2});
        if (!got.ok() || got.value() == 0) {
            if (at == 0 || !source.rewind().ok()) {
                why = "cannot decode " + std::string(path);
                return {};
            }
            continue;
        }
        at += got.value();
    }
    return audio;
}

} // namespace kelvane::bench
