#pragma once
// Mode-1 columns: a column's counts and colour become a vertical profile of
// source entries, which the output rows sample through a fixed framing.
#include <cstdint>
#include <span>
#include <vector>

#include "engine/engines/v1/sampling.h"
#include "engine/core/density.h"
#include "engine/core/features.h"
#include "engine/core/renderer.h"

namespace kv::v1::column {

// Colour of the column plus the bin's scaled count capped at 255.
struct SourceEntry {
    std::uint8_t red = 0, green = 0, blue = 0, count = 0;
    bool operator==(const SourceEntry&) const = default;
    bool empty() const { return (red | green | blue | count) == 0; }
};

inline constexpr std::size_t kMargin = 1;                          // empty entries at each end
inline constexpr std::size_t kEntries = kDensityBins + 2 * kMargin;  // 74

// 72 + 2 * margin entries; entry margin + b belongs to bin b (0 = most
// negative). An empty bin directly below a drawn bin that follows a gap takes
// that bin's entry. `plain` drops the colour. source_into fills `out`, which
// should hold 72 + 2 * margin entries (bins past its end are left out).
void source_into(const FeatureVector* features, const DensityCounts& counts, std::size_t margin, bool plain,
                 std::span<SourceEntry> out);
std::vector<SourceEntry> source(const FeatureVector* features, const DensityCounts& counts, std::size_t margin,
                                bool plain);

// Rows of the logical raster whose middle band (10/92 to 82/92) the output
// shows: min(16384, ceil(height * 92 / 72)).
std::uint64_t logical_height(std::uint32_t height);

// Where output row j samples the source profile: between entries lo and hi,
// at `fraction` of the way from lo to hi. Top rows show the highest entries.
struct RowSample {
    std::uint8_t lo;
    std::uint8_t hi;
    double fraction;
};

// One element per output row, top first (`out` resized).
void row_map(std::uint32_t height, std::vector<RowSample>& out);

// Red, green and blue of a pixel between entries lo and hi at `fraction`:
// the four channels interpolated, then each colour channel looked up in the
// palette at the interpolated count's intensity.
Rgb shade(const SourceEntry& lo, const SourceEntry& hi, double fraction, const intensity::Table& palette);

// Draws one column of RGBA pixels down an image whose rows are `stride`
// bytes apart, exactly as `shade` colours them; rows whose two entries are
// empty are left untouched.
void draw(std::span<const SourceEntry, kEntries> entries, std::span<const RowSample> rows,
          const intensity::Table& palette, std::uint8_t* top, std::size_t stride);

}  // namespace kv::v1::column
