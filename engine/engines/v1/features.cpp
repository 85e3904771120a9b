/*
 * Builds density rows with the mode's checks and maps spectral bins to feature bands. The band
 * table is cached by sample rate.
 */
#include "engine/engines/v1/features.h"

#include <cmath>

namespace kv::v1 {

namespace density {

Result<std::vector<DensityRow>> analyze(std::span<const float> left, std::span<const float> right,
                                        std::size_t rows) {
    return build_density(left, right, rows, kChecks);
}

}  // namespace density

namespace features {

BandTable band_table(std::uint32_t rate) {
    BandTable table;
    table.fill(-1);
    for (std::size_t k = 1; k < table.size(); ++k) {
        // Bin k goes to floor(log2(k x rate / reference)). The small offset keeps exact powers of
        // two from rounding down. Bins below the reference go to band 0, while bin 0 and bins past
        // the last band stay -1.
        double band = std::trunc(std::log2(static_cast<double>(k) * rate / kReferenceRate) + 0.0001);
        if (!(band > 0.0)) band = 0.0;
        if (band < static_cast<double>(kFeatureBands)) table[k] = static_cast<std::int8_t>(band);
    }
    return table;
}

void Analyzer::analyze(std::span<const float> left, std::span<const float> right, std::uint32_t rate,
                       std::size_t rows, std::vector<FeatureVector>& out) {
    // The table is rebuilt only when the rate changes.
    if (rate != bands_rate_) {
        bands_ = band_table(rate);
        bands_rate_ = rate;
    }
    core_.compute(left, right, rows, bands_, out);
}

}  // namespace features

}  // namespace kv::v1
