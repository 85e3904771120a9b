/*
 * Locates and decodes the benchmarks' music track and builds synthetic signals on request. The
 * path comes from environment variables, and libsndfile decodes the file into interleaved stereo
 * floats. Both the decoded track, or null, and each synthetic signal are kept in function-local
 * statics, so callers get pointers or references that last for the whole process.
 */
#include "music_track.h"

#include <sndfile.h>

#include <cstdlib>
#include <map>
#include <memory>

#include "support/signals.h"

namespace kvbench {

// A non-empty KELVANE_MUSIC wins. Otherwise the cache root is XDG_CACHE_HOME, then HOME/.cache;
// with neither set the root is empty and the path starts at "/kelvane".
std::string music_track_path() {
    if (const char* path = std::getenv("KELVANE_MUSIC"); path != nullptr && *path != '\0') return path;
    std::string cache;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && *xdg != '\0') {
        cache = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr) {
        cache = std::string(home) + "/.cache";
    }
    return cache + "/kelvane/music/usr/share/games/frozen-bubble/snd/frozen-mainzik-1p.ogg";
}

namespace {

std::unique_ptr<Audio> decode(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return nullptr;
    auto audio = std::make_unique<Audio>();
    audio->name = "music";
    audio->rate = static_cast<std::uint32_t>(info.samplerate);
    const int channels = info.channels;
    std::vector<float> block(4096 * static_cast<std::size_t>(channels));
    for (;;) {
        const sf_count_t n = sf_readf_float(file, block.data(), 4096);
        if (n <= 0) break;
        for (sf_count_t f = 0; f < n; ++f) {
            const float* frame = &block[static_cast<std::size_t>(f) * channels];
            audio->stereo.push_back(frame[0]);
            // Mono is copied into both sides and channels past the second are dropped, so the
            // result is always two interleaved channels.
            audio->stereo.push_back(channels > 1 ? frame[1] : frame[0]);
        }
    }
    sf_close(file);
    // A file that decodes to no frames is treated like a missing one.
    if (audio->stereo.empty()) return nullptr;
    return audio;
}

}  // namespace

const Audio* music_track() {
    // Decoded only on the first call; a failed decode stays null for the rest of the process.
    static const std::unique_ptr<Audio> track = decode(music_track_path());
    return track.get();
}

const Audio& synthetic(std::uint32_t rate, std::size_t seconds) {
    static std::map<std::pair<std::uint32_t, std::size_t>, Audio> made;
    Audio& audio = made[{rate, seconds}];
    // Filled only while empty, so later calls with the same rate and seconds reuse it. Map
    // references stay valid as other entries are added.
    if (audio.stereo.empty()) {
        audio.name = "synthetic";
        audio.rate = rate;
        audio.stereo = kvtest::music_like(rate, std::size_t{rate} * seconds);
    }
    return audio;
}

}  // namespace kvbench
