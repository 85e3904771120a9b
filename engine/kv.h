/* Kelvane waveform engine: the flat C interface. */
#ifndef KELVANE_KV_H
#define KELVANE_KV_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define KV_API __declspec(dllexport)
#else
#define KV_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KvProcessor KvProcessor;

/* Limits beyond the field ranges, each refused with -1 by kv_render:
 * - width x height may not exceed 8388608 pixels, so not every pair inside
 *   the ranges is allowed (8192 x 2048 is not; 8192 x 1024 is);
 * - modes 10 to 12 refuse a display_scale above the height;
 * - after one kv_push_interleaved call with more than two channels, modes 10
 *   to 12 refuse every render until kv_reset (other modes are unaffected). */
typedef struct KvRenderRequest {
    uint32_t mode;            /* engine mode 0 to 12 */
    uint32_t width;           /* 1 to 8192 pixels; width x height <= 8388608 */
    uint32_t height;          /* 63 to 2048 pixels */
    uint32_t rows_per_column; /* 1, 2, 4, 8 or 16 */
    double display_scale;     /* reference display height, 63 to 2048; modes 10 to 12: at most height */
    int64_t position;         /* right-edge frame, or -1 for the live view */
} KvRenderRequest;

typedef struct KvRenderInfo {
    int64_t first_column;  /* column drawn at the left edge */
    uint64_t position;     /* right-edge frame actually used */
    uint64_t total_frames; /* frames pushed since create or reset */
    uint64_t serial;       /* renders that reached the drawing stage */
} KvRenderInfo;

typedef struct KvStats {
    uint32_t sample_rate;
    uint32_t history_frames;
    uint64_t total_frames;
    uint64_t analysed_frames;
    uint64_t oldest_frame;
    uint64_t render_serial;
    uint64_t nonfinite_samples;
    uint64_t memory_bytes;
} KvStats;

KV_API uint32_t kv_abi_version(void);
KV_API KvProcessor* kv_create(uint32_t sample_rate);
KV_API void kv_destroy(KvProcessor* processor);
KV_API int32_t kv_reset(KvProcessor* processor);
KV_API int32_t kv_mode_status(uint32_t sample_rate, uint32_t mode);
KV_API double kv_mode_record_seconds(uint32_t sample_rate, uint32_t mode);
/* Up to 65536 frames of 1 to 64 interleaved channels; only the first two are
 * analysed. A call with more than two channels (and at least one frame)
 * makes modes 10 to 12 unavailable (-1 from kv_render) until kv_reset. */
KV_API int32_t kv_push_interleaved(KvProcessor* processor, const float* samples, uint32_t frames,
                                   uint32_t channels);
/* Writes width x height RGBA pixels (row-major, top row first). 0 on success;
 * -2 when the mode is not available at the handle's rate (tested first);
 * -1 for a null pointer, a buffer shorter than width x height x 4, a field
 * outside its range, more than 8388608 pixels, and the mode 10 to 12 limits
 * listed above KvRenderRequest. */
KV_API int32_t kv_render(KvProcessor* processor, const KvRenderRequest* request, uint8_t* pixels,
                         size_t pixels_length, KvRenderInfo* info);
KV_API int32_t kv_stats(const KvProcessor* processor, KvStats* stats);

#ifdef __cplusplus
}
#endif

#endif
