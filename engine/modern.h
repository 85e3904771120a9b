#pragma once
// Mode 2: a five-level min/max amplitude pyramid and eight-band spectral
// colours per hop, read through a cache of resampled chunks and drawn with
// a soft outer envelope. One thread at a time: push and render share the
// chunk cache.
#include <cstdint>
#include <vector>

#include "engine/engines/modern/analysis.h"
#include "engine/engines/modern/raster.h"
#include "engine/engines/modern/source.h"
#include "engine/family.h"
#include "engine/result.h"
#include "engine/ring.h"

namespace kv {

class Modern {
public:
    static constexpr FamilyId kId = FamilyId::modern;

    explicit Modern(std::uint32_t rate);

    // The family step: every frame of the block, then, at the end of a push
    // call, the frontier pruning of the cache.
    Status push(const Block& block);
    Status render(const RenderWindow& window, std::vector<std::uint8_t>& image);
    std::uint64_t memory_bytes() const { return payload(); }

    // One finite frame. Allocates nothing.
    Status push(float left, float right);
    // Drops cache entries that may no longer match the histories; once per
    // push call, after its last frame.
    void invalidate_frontier();

    // The cached chunk, built on a miss. The reference stays valid only
    // until the next chunk request.
    const modern::Chunk& chunk(std::uint64_t index, double density);
    // Builds a chunk from the histories as they are now, bypassing the cache.
    void build_chunk(std::uint64_t index, double density, modern::Chunk& out);
    // The display column centred at `time_seconds`.
    modern::ColumnRecord column(double time_seconds, double density);

    // Draws width x height RGBA pixels into `image` (resized). Columns whose
    // record equals that of the same column in the previous render (same
    // geometry) are copied from it.
    Status render(std::int64_t first_column, std::uint32_t rows_per_column, std::uint32_t width,
                  std::uint32_t height, double display_scale, double row_seconds, double window_start_row,
                  std::uint64_t rows_produced, std::vector<std::uint8_t>& image);

    // Retained bytes, for the memory estimate.
    std::uint64_t payload() const;

    std::uint32_t rate() const { return rate_; }
    std::uint64_t hop() const { return hop_; }
    std::uint64_t base_bin() const { return pyramid_.base_bin(); }
    std::uint64_t samples_pushed() const { return samples_pushed_; }
    const modern::AmplitudePyramid& pyramid() const { return pyramid_; }
    const Ring<modern::FeatureRow>& feature_rows() const { return feature_rows_; }
    const modern::ChunkCache& cache() const { return cache_; }
    // Chunks built since creation, cache misses included.
    std::uint64_t chunk_builds() const { return chunk_builds_; }
    // Samples after a chunk's end that must exist before its data is final.
    std::uint64_t frontier_margin() const { return 16 * pyramid_.base_bin() + hop_; }

private:
    void build_into(const modern::ChunkRequest& request, modern::Chunk& out);
    // Shades output columns [x0, x1) of columns_ into `image`.
    void shade_columns(std::uint32_t x0, std::uint32_t x1, std::uint32_t width, std::uint32_t height,
                       double display_scale, std::vector<std::uint8_t>& image);

    // The previous render: its geometry, column records and pixels.
    struct Previous {
        std::uint32_t width = 0, height = 0, rows_per_column = 0;
        double display_scale = 0.0, row_seconds = 0.0;
        std::int64_t first_column = 0;
        std::vector<modern::ColumnRecord> records;
        std::vector<std::uint8_t> valid;
        std::vector<std::uint8_t> image;
    };
    Previous previous_;

    std::uint32_t rate_;
    std::uint64_t hop_;
    modern::AmplitudePyramid pyramid_;
    Ring<modern::FeatureRow> feature_rows_;
    modern::SpectrumAnalyzer analyzer_;

    // The previous hop in [0, hop), the hop being collected after it.
    std::vector<float> window_left_;
    std::vector<float> window_right_;
    std::uint64_t collected_ = 0;

    std::uint64_t samples_pushed_ = 0;
    modern::ChunkCache cache_;
    std::uint64_t chunk_builds_ = 0;

    // Scratch, sized at creation and reused.
    std::vector<modern::AmplitudePair> bins_;
    std::vector<modern::AmplitudePair> ranges_;
    std::vector<modern::FeatureRow> rows_;
    std::vector<modern::FeatureRow> means_;
    std::vector<modern::ColumnRecord> columns_;
    std::vector<std::uint8_t> valid_;
    std::vector<modern::ColumnShape> shapes_;
    std::vector<modern::RasterPixel> row_pixels_;
};

}  // namespace kv
