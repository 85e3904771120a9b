#pragma once
// Audio the benchmarks feed the engine: a real music track decoded from the
// cache that bench/fetch_music.sh fills, and the synthetic beat.
#include <cstdint>
#include <string>
#include <vector>

namespace kvbench {

struct Audio {
    std::string name;
    std::uint32_t rate = 0;
    std::vector<float> stereo;  // interleaved left, right
    std::size_t frames() const { return stereo.size() / 2; }
};

// Where the track is looked for: $KELVANE_MUSIC, else the fetch script's cache.
std::string music_track_path();

// The decoded track (first two channels; mono doubled), or null when the
// file is missing or unreadable; decoded once per process.
const Audio* music_track();

// The synthetic beat of the tests, `seconds` long at `rate`.
const Audio& synthetic(std::uint32_t rate, std::size_t seconds);

}  // namespace kvbench
