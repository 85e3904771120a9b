#include "engine/expansion.h"

#include <algorithm>
#include <cmath>

#include "engine/engines/expansion/bars.h"
#include "engine/time_units.h"

namespace kv {

using namespace expansion;

namespace {

// Band-split coefficients 2 sin(pi fc / 44100) for 2000 Hz and 250 Hz; the
// same at 48000 Hz, where the cutoffs move to about 2177 Hz and 272 Hz.
constexpr double kSplitHigh = 0.28398863591525353;
constexpr double kSplitLow = 0.035617081433013086;

constexpr std::uint64_t kEnvelopeHop44100 = 160;
constexpr double kGateCodeScale = 127.5;
constexpr double kGateMinimum = 3.0;
constexpr double kTintDivisor = 3.5;
constexpr double kTintEmpty = 0.2;

constexpr std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

std::uint64_t history_frames(std::uint32_t rate) { return std::uint64_t{rate} * expansion::kHistorySeconds; }

std::uint64_t envelope_hop(std::uint32_t rate) {
    return static_cast<std::uint64_t>(
        std::llround(static_cast<double>(kEnvelopeHop44100) * 44100.0 / static_cast<double>(rate)));
}

std::size_t color_limit(std::uint32_t rate) { return ceil_div(history_frames(rate), kColorHop) + 4; }

// Byte code of a sample value, as the loudness gate sees it.
double gate_code(double v) { return std::trunc(std::clamp((v + 1.0) * kGateCodeScale, 0.0, 255.0)); }

double gate_amplitude(double code) { return code > 255.0 ? 1.0 : std::abs(code / kGateCodeScale - 1.0); }

// A floored colour position as an index; NaN gives 0, and the range keeps
// the neighbours c - 1 and c + 2 representable.
std::int64_t color_index(double q) {
    constexpr double kLimit = 9.0e18;
    if (std::isnan(q)) return 0;
    return static_cast<std::int64_t>(std::clamp(q, -kLimit, kLimit));
}

}  // namespace

std::size_t Expansion::frames_kept(std::uint32_t rate) {
    return static_cast<std::size_t>(history_frames(rate) + kFrameMargin);
}

Expansion::Expansion(std::uint32_t sample_rate)
    : Expansion(sample_rate, std::make_shared<FrameHistory>(frames_kept(sample_rate))) {
    owns_history_ = true;
}

Expansion::Expansion(std::uint32_t sample_rate, std::shared_ptr<FrameHistory> history)
    : history_(std::move(history)),
      owns_history_(false),
      rate(sample_rate),
      frames(*history_, frames_kept(sample_rate)),
      blocks(ceil_div(history_frames(sample_rate), kBlockFrames) + 1),
      hop(envelope_hop(sample_rate)),
      envelopes(ceil_div(history_frames(sample_rate), envelope_hop(sample_rate)) + 2, kElementsOnly),
      spectrum(sample_rate),
      band_colors(color_limit(sample_rate), kElementsOnly),
      tint_colors(color_limit(sample_rate), kElementsOnly) {}

std::uint64_t Expansion::oldest() const {
    const std::uint64_t history = history_frames(rate);
    return total < history ? 0 : total - history;
}

void Expansion::push(float left, float right) {
    if (!std::isfinite(left)) left = 0.0f;
    if (!std::isfinite(right)) right = 0.0f;
    if (owns_history_) history_->push(left, right);
    analyse(left, right);
}

void Expansion::analyse(float left, float right) {
    const std::uint64_t i = total;
    total = i + 1;
    const double x = (static_cast<double>(left) + static_cast<double>(right)) * 0.5;

    // Two state-variable filters split low (< ~250 Hz), mid and high (> ~2 kHz).
    low1_ = low1_ + kSplitHigh * band1_;
    const double high1 = x - low1_ - band1_;
    band1_ = band1_ + kSplitHigh * high1;
    low2_ = low2_ + kSplitLow * band2_;
    const double high2 = low1_ - low2_ - band2_;
    band2_ = band2_ + kSplitLow * high2;

    std::array<double, 3> halved{};
    // v - v is +0 for every finite v and NaN otherwise: one test for all six.
    const double probe = (low1_ - low1_) + (band1_ - band1_) + (low2_ - low2_) + (band2_ - band2_) + (high1 - high1) +
                         (high2 - high2);
    if (probe != 0.0) {
        // Restart a filter that ran away; the other histories carry on.
        low1_ = band1_ = low2_ = band2_ = 0.0;
        band_peaks_ = {};
    } else {
        const std::array<double, 3> magnitude{std::abs(low2_), std::abs(high2), std::abs(high1)};
        for (std::size_t b = 0; b < 3; ++b) {
            if (magnitude[b] > band_peaks_[b]) band_peaks_[b] = magnitude[b];
            halved[b] = band_peaks_[b] * 0.5;
        }
    }
    block_min_ = std::min(block_min_, x);
    block_max_ = std::max(block_max_, x);
    block_peak_ = std::max(block_peak_, std::abs(x));
    block_squares_ += x * x;
    if (++block_count_ == kBlockFrames) finish_block(i, halved);

    ++envelope_count_;
    envelope_peak_ = std::max(envelope_peak_, std::abs(x));
    envelope_squares_ += x * x;
    if (envelope_count_ == hop) {
        envelopes.push({envelope_peak_, std::sqrt(envelope_squares_ / static_cast<double>(envelope_count_))});
        envelope_count_ = 0;
        envelope_peak_ = 0.0;
        envelope_squares_ = 0.0;
    }

    // The streams alternate every 128 frames: at most one transform per block.
    const std::uint64_t n = total;
    if (n >= kSpectrumSize && n % kColorHop == 0) {
        analyze_window(n, false);
    } else if (n >= kSpectrumSize - kBlockFrames && n % kColorHop == kBlockFrames) {
        analyze_window(n, true);
    }

    const std::uint64_t oldest_frame = oldest();
    while (!blocks.empty() && blocks.front().start < oldest_frame) {
        if (blocks.front().counted) histograms.remove(blocks.front().bands);
        blocks.pop_front();
    }
}

void Expansion::finish_block(std::uint64_t last_frame, const std::array<double, 3>& halved_peaks) {
    const Three::Levels bands = Three::finish(halved_peaks);
    const double gate =
        std::round(255.0 * std::max(gate_amplitude(gate_code(block_min_)), gate_amplitude(gate_code(block_max_))));
    const bool counted = gate >= kGateMinimum;
    if (counted) histograms.add(bands);
    if (blocks.full()) {
        // Cannot happen: the capacity covers 40 s of blocks. Keep the counts
        // consistent all the same.
        if (blocks.front().counted) histograms.remove(blocks.front().bands);
        blocks.pop_front();
    }
    blocks.push_back({block_peak_, std::sqrt(block_squares_ * 0.0078125), last_frame - (kBlockFrames - 1), bands,
                      counted});
    block_count_ = 0;
    block_min_ = 0.0;
    block_max_ = 0.0;
    block_peak_ = 0.0;
    block_squares_ = 0.0;
    band_peaks_ = {};
}

void Expansion::analyze_window(std::uint64_t end, bool tint_stream) {
    // Mono samples of frames end - 512 .. end - 1; frames before the stream
    // start count as silence.
    const std::uint64_t start = end >= kSpectrumSize ? end - kSpectrumSize : 0;
    const std::size_t lead = static_cast<std::size_t>(kSpectrumSize - (end - start));
    std::fill(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(lead), 0.0);
    const FrameWindow::Runs runs = frames.region(start, end);
    std::size_t j = lead;
    for (const std::span<const StereoFrame> run : {runs.first, runs.second}) {
        for (const StereoFrame& f : run) {
            window_[j++] = (static_cast<double>(f.left) + static_cast<double>(f.right)) * 0.5;
        }
    }
    std::fill(window_.begin() + static_cast<std::ptrdiff_t>(j), window_.end(), 0.0);
    const Color color = spectrum.analyze(window_, tint_stream);
    (tint_stream ? tint_colors : band_colors).push(color);
}

Tint Expansion::tint(double position) const {
    if (tint_colors.empty()) return {kTintEmpty, kTintEmpty, kTintEmpty};
    // Colour k of stream B is centred on frame 128 + 256 k.
    const std::int64_t c =
        color_index(std::floor((position - static_cast<double>(kBlockFrames)) / static_cast<double>(kColorHop)));
    const std::int64_t lo = static_cast<std::int64_t>(tint_colors.dropped());
    const std::int64_t hi = lo + static_cast<std::int64_t>(tint_colors.size()) - 1;
    std::array<std::uint32_t, 3> sum{};
    for (std::int64_t index = c - 1; index <= c + 2; ++index) {
        const Color* color = tint_colors.get(static_cast<std::uint64_t>(std::clamp(index, lo, hi)));
        for (std::size_t ch = 0; ch < 3; ++ch) sum[ch] += color->rgb[ch];
    }
    auto channel = [](std::uint32_t s) { return std::min(1.0, static_cast<double>(s) / 255.0 / kTintDivisor); };
    return {channel(sum[0]), channel(sum[1]), channel(sum[2])};
}

void Expansion::density(const ColumnGrid& grid, std::uint32_t width, std::vector<Tint>& tints) const {
    tints.resize(width);
    for (std::uint32_t x = 0; x < width; ++x) tints[x] = tint(grid.centre(x));
}

Status Expansion::push(const Block& block) {
    for (std::size_t i = 0; i < block.left.size(); ++i) analyse(block.left[i], block.right[i]);
    return Status::success();
}

Status Expansion::render(const RenderWindow& w, std::vector<std::uint8_t>& image) {
    if (w.display_scale > static_cast<double>(w.height) || !w.channel_flag) {
        return Failure{"Expansion needs a display scale within the height and at most two channels"};
    }
    render(w.mode, w.first_column, w.rows_per_column, w.width, w.display_scale, w.height, w.record_frames, image);
    return Status::success();
}

void Expansion::render(std::uint32_t mode, std::int64_t first_column, std::uint32_t rows_per_column,
                       std::uint32_t width, double display_scale, std::uint32_t height, std::uint64_t spr,
                       std::vector<std::uint8_t>& image) {
    clear_to_black(image, width, height);
    const ColumnGrid grid{first_column,
                          static_cast<double>(std::uint64_t{rows_per_column} * spr) / static_cast<double>(kRowsPerRecord), total, oldest()};
    switch (mode) {
        case kModeCustomV1:
            bar_distances(height, bar_distances_);
            render_three_band(*this, grid, width, bar_distances_, image.data());
            break;
        case kModeSpectral:
            bar_distances(height, bar_distances_);
            render_spectral_bands(*this, grid, width, bar_distances_, image.data());
            break;
        case kModeDensity:
            render_density_plot(*this, grid, width, height, display_scale, density_scratch_, image.data());
            break;
        default:
            break;
    }
}

std::uint64_t Expansion::memory_bytes() const {
    // A shared frame history is counted once, by its owner.
    return (owns_history_ ? history_->retained_bytes() : 0) + blocks.retained_bytes() + envelopes.retained_bytes() +
           band_colors.retained_bytes() + tint_colors.retained_bytes() + density_scratch_.retained_bytes() +
           bar_distances_.capacity() * sizeof(double);
}

}  // namespace kv
