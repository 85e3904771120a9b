#pragma once
// One pass over a track: decodes it once, hands the audio to every lane of
// the plan (each on its own thread when several threads are allowed) and
// gathers the pictures of the pass's modes and the sample peaks; a sink
// finishes each picture as soon as its lanes are done, on the pass's
// threads. `analysed` counts the frames the lanes took, summed over lanes.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/offline_render/audio_source.h"
#include "tools/offline_render/channel_mix.h"
#include "tools/offline_render/column_strip.h"
#include "tools/offline_render/lane.h"
#include "tools/offline_render/peak_columns.h"
#include "tools/offline_render/picture_queue.h"
#include "tools/offline_render/result.h"

namespace kelvane::render {

struct PassResult {
    std::vector<ModePicture> pictures;  // one per mode of the lanes, ascending, after the sink
    std::optional<PeakColumns> peaks;   // when asked for
    std::uint64_t frames = 0;           // decoded
    std::optional<std::string> ended_early;  // why the input stopped before its end
};

struct PassSetup {
    RenderSettings settings;
    std::vector<LaneJob> lanes;
    bool threaded = false;  // each lane on its own thread, decoding on the caller's
    bool peaks = false;     // gather the sample peaks too
    PictureSink finish = nullptr;  // none: the pictures come back whole
    std::uint32_t finishers = 1;  // pictures finished at once, at most
    // Decoded audio that readers of later parts of the track (with threads)
    // hold ahead, together: 4.5 minutes of 44.1 kHz stereo.
    std::uint64_t read_ahead_bytes = std::uint64_t{96} << 20;
};

Result<PassResult> run_pass(AudioSource& source, const ChannelMix& mix, const PassSetup& setup,
                            std::atomic<std::uint64_t>& analysed);

}  // namespace kelvane::render
