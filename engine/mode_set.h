#pragma once
// Engines that analyse only what a set of modes needs: for callers that
// draw a few modes only (a temporary history engine, lanes, offline
// renders). Not part of the exported interface.
#include <cstdint>

#include "engine/kv.h"

namespace kv {

constexpr std::uint32_t kAllModes = 0x1FFFu;
constexpr std::uint32_t mode_bit(int mode) { return 1u << mode; }

struct EngineOptions {
    // Drawn columns are kept for about two pictures of the last render
    // rather than up to a fixed budget: for engines that only ever draw one
    // small picture (lanes). Same pixels; columns drawn again after they
    // left are computed again.
    bool view_sized_caches = false;
};

// An engine that builds and feeds only the families the modes in `mode_mask`
// need (bit m: mode m). Works with every kv_ function; kv_render of a mode
// outside the mask returns -2; kv_reset keeps the mask and the options. Null
// for a rate kv_create refuses or an empty mask.
KvProcessor* create_for_modes(std::uint32_t rate, std::uint32_t mode_mask, EngineOptions options = {});

}  // namespace kv
