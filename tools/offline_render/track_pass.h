#pragma once
// One pass over a track: decodes it once, hands the audio to every lane of
// the plan (each on its own thread when several threads are allowed) and
// gathers the pictures of the pass's modes and the sample peaks. `analysed`
// counts the frames the lanes took, summed over lanes.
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
#include "tools/offline_render/result.h"

namespace kelvane::render {

struct ModePicture {
    std::uint32_t mode = 0;
    std::int32_t status = 0;  // the failing kv_render status; 0: `strip` holds the picture
    ColumnStrip strip;
};

struct PassResult {
    std::vector<ModePicture> pictures;  // one per mode of the lanes, ascending
    std::optional<PeakColumns> peaks;   // when asked for
    std::uint64_t frames = 0;           // decoded
    std::optional<std::string> ended_early;  // why the input stopped before its end
};

struct PassSetup {
    RenderSettings settings;
    std::vector<LaneJob> lanes;
    bool threaded = false;  // each lane on its own thread, decoding on the caller's
    bool peaks = false;     // gather the sample peaks too
};

Result<PassResult> run_pass(AudioSource& source, const ChannelMix& mix, const PassSetup& setup,
                            std::atomic<std::uint64_t>& analysed);

}  // namespace kelvane::render
