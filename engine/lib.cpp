// The flat C interface: argument checks and status codes around Processor.
#include "engine/kv.h"
#include "engine/processor.h"

namespace kv {

// Nothing may throw across this boundary: allocation failures become
// null handles or -1.
KvProcessor* create_for_modes(std::uint32_t rate, std::uint32_t mode_mask, EngineOptions options) {
    // An exception from Processor::create or from new becomes a null handle instead of crossing
    // the C boundary.
    try {
        auto processor = Processor::create(rate, mode_mask, options);
        // An empty processor means the rate or mask was refused, and it is reported as a null
        // handle.
        if (!processor) return nullptr;
        // The handle owns the processor until kv_destroy deletes it.
        return new KvProcessor{std::move(processor)};
    } catch (...) {
        return nullptr;
    }
}

}  // namespace kv

extern "C" {

uint32_t kv_abi_version(void) { return 1; }

// The mask sets bits 0 to 12, one for each of the thirteen modes, with default options.
KvProcessor* kv_create(uint32_t sample_rate) { return kv::create_for_modes(sample_rate, kv::kAllModes); }

// Deleting a null handle does nothing.
void kv_destroy(KvProcessor* handle) { delete handle; }

int32_t kv_reset(KvProcessor* handle) {
    if (handle == nullptr) return kv::kInvalid;
    try {
        const kv::Processor& old = *handle->processor;
        // The replacement is built before the assignment, so if create throws, the handle keeps
        // its old processor. The rate, mask and options carry over.
        handle->processor = kv::Processor::create(old.rate(), old.mode_mask(), old.options());
        return kv::kOk;
    } catch (...) {
        return kv::kInvalid;  // the old state stays in place
    }
}

int32_t kv_mode_status(uint32_t sample_rate, uint32_t mode) { return kv::mode_status(sample_rate, mode); }

double kv_mode_record_seconds(uint32_t sample_rate, uint32_t mode) {
    return kv::mode_record_seconds(sample_rate, mode);
}

int32_t kv_push_interleaved(KvProcessor* handle, const float* samples, uint32_t frames, uint32_t channels) {
    // Every argument is checked before the processor is touched. samples may be null only when
    // frames is zero.
    if (handle == nullptr || frames > kv::kMaxPushFrames || channels == 0 || channels > kv::kMaxChannels ||
        (frames != 0 && samples == nullptr)) {
        return kv::kInvalid;
    }
    // An empty push succeeds without reaching the processor.
    if (frames == 0) return kv::kOk;
    try {
        return handle->processor->push(samples, frames, channels);
    } catch (...) {
        // A throw during analysis gets its own code, kept apart from argument errors.
        return kv::kAnalysisFailed;
    }
}

int32_t kv_render(KvProcessor* handle, const KvRenderRequest* request, uint8_t* pixels, size_t pixels_length,
                  KvRenderInfo* info) {
    // Only null pointers are checked here, and field ranges are left to Processor::render.
    if (handle == nullptr || request == nullptr || pixels == nullptr || info == nullptr) return kv::kInvalid;
    try {
        return handle->processor->render(*request, pixels, pixels_length, *info);
    } catch (...) {
        return kv::kInvalid;
    }
}

int32_t kv_stats(const KvProcessor* handle, KvStats* stats) {
    if (handle == nullptr || stats == nullptr) return kv::kInvalid;
    *stats = handle->processor->stats();
    // Stats only reads the processor and has no failure path after the null checks.
    return kv::kOk;
}

}  // extern "C"
