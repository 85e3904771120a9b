/*
 * Turns pushed stereo frames into the expansion analyses. Each frame is mixed to mono and split by
 * two chained state-variable filters into low, mid and high peaks, then gathered into 128-frame
 * blocks, envelope steps of `hop` frames and two interleaved streams of spectral windows. analyse
 * copies the running state from members into locals and writes it back before finish_block and at
 * the end. During a block push, windows are analysed in pairs. Blocks older than 40 s leave the
 * queue and, if counted, the histograms; render builds a ColumnGrid from total and oldest() and
 * dispatches on the mode.
 */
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

// envelope_hop rounds 160 × 44100 / rate to the nearest integer, so a step spans about the same
// time at either rate.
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

// One stream's colours over 40 s plus 4; at 44100 Hz that is ceil(1764000 / 256) + 4 = 6895.
std::size_t color_limit(std::uint32_t rate) { return ceil_div(history_frames(rate), kColorHop) + 4; }

// Byte code of a sample value, as the loudness gate sees it.
double gate_code(double v) { return std::trunc(std::clamp((v + 1.0) * kGateCodeScale, 0.0, 255.0)); }

// A silent block shows the gate at work: min and max 0 give code trunc(127.5) = 127 and amplitude
// |127 / 127.5 - 1| ≈ 0.0039. The gate is then round(255 × 0.0039) = 1, below the minimum of 3, so
// the block is not counted.
double gate_amplitude(double code) { return code > 255.0 ? 1.0 : std::abs(code / kGateCodeScale - 1.0); }

// A floored colour position as an index; NaN gives 0, and the range keeps
// the neighbours c - 1 and c + 2 representable.
std::int64_t color_index(double q) {
    // 9e18 stays below 2^63, so tint's c - 1 and c + 2 do not overflow.
    constexpr double kLimit = 9.0e18;
    if (std::isnan(q)) return 0;
    return static_cast<std::int64_t>(std::clamp(q, -kLimit, kLimit));
}

}  // namespace

std::size_t Expansion::frames_kept(std::uint32_t rate) {
    return static_cast<std::size_t>(history_frames(rate) + kFrameMargin);
}

// The delegated constructor sets owns_history_ to false; only this constructor, which made the
// history, appends to it.
Expansion::Expansion(std::uint32_t sample_rate)
    : Expansion(sample_rate, std::make_shared<FrameHistory>(frames_kept(sample_rate))) {
    owns_history_ = true;
}

// Members initialise in declaration order, so history_ is set before frames dereferences it. At
// 44100 Hz this gives 13783 block slots (ceil(1764000 / 128) + 1) and 11027 envelope slots
// (1764000 / 160 + 2).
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

// For example, total 2000000 at 44100 Hz gives 236000.
std::uint64_t Expansion::oldest() const {
    const std::uint64_t history = history_frames(rate);
    return total < history ? 0 : total - history;
}

// Non-finite samples become 0 before the history or the analysis sees them. pairing_ is false
// here, so any due window is analysed at once.
void Expansion::push(float left, float right) {
    if (!std::isfinite(left)) left = 0.0f;
    if (!std::isfinite(right)) right = 0.0f;
    if (owns_history_) history_->push(left, right);
    analyse(std::span(&left, 1), std::span(&right, 1));
}

void Expansion::analyse(std::span<const float> left, std::span<const float> right) {
    // The running state lives in registers through the loop; it is written
    // back before finish_block, which reads and resets the block's part.
    double low1 = low1_, band1 = band1_, low2 = low2_, band2 = band2_;
    std::array<double, 3> peaks = band_peaks_;
    double block_min = block_min_, block_max = block_max_, block_peak = block_peak_, block_squares = block_squares_;
    std::uint32_t block_count = block_count_;
    std::uint64_t envelope_count = envelope_count_;
    double envelope_peak = envelope_peak_, envelope_squares = envelope_squares_;
    std::uint64_t n = total;
    const auto write_back = [&] {
        low1_ = low1;
        band1_ = band1;
        low2_ = low2;
        band2_ = band2;
        band_peaks_ = peaks;
        block_min_ = block_min;
        block_max_ = block_max;
        block_peak_ = block_peak;
        block_squares_ = block_squares;
        block_count_ = block_count;
        envelope_count_ = envelope_count;
        envelope_peak_ = envelope_peak;
        envelope_squares_ = envelope_squares;
        total = n;
    };

    for (std::size_t f = 0; f < left.size(); ++f) {
        const std::uint64_t i = n;
        n = i + 1;
        const double x = (static_cast<double>(left[f]) + static_cast<double>(right[f])) * 0.5;
        mono_[i % kMonoFrames] = x;

        // Two state-variable filters split low (< ~250 Hz), mid and high (> ~2 kHz).
        low1 = low1 + kSplitHigh * band1;
        const double high1 = x - low1 - band1;
        band1 = band1 + kSplitHigh * high1;
        low2 = low2 + kSplitLow * band2;
        const double high2 = low1 - low2 - band2;
        band2 = band2 + kSplitLow * high2;

        std::array<double, 3> halved{};
        // v - v is +0 for every finite v and NaN otherwise: one test for all six.
        const double probe =
            (low1 - low1) + (band1 - band1) + (low2 - low2) + (band2 - band2) + (high1 - high1) + (high2 - high2);
        // An infinity also yields NaN here (inf - inf). After a reset, halved stays zero, so a
        // block finishing on this frame gets zero band peaks.
        if (probe != 0.0) {
            // Restart a filter that ran away; the other histories carry on.
            low1 = band1 = low2 = band2 = 0.0;
            peaks = {};
        } else {
            const std::array<double, 3> magnitude{std::abs(low2), std::abs(high2), std::abs(high1)};
            for (std::size_t b = 0; b < 3; ++b) {
                if (magnitude[b] > peaks[b]) peaks[b] = magnitude[b];
                halved[b] = peaks[b] * 0.5;
            }
        }
        block_min = std::min(block_min, x);
        block_max = std::max(block_max, x);
        block_peak = std::max(block_peak, std::abs(x));
        block_squares += x * x;
        // write_back runs first so finish_block sees this frame's min, max, peak and squares; the
        // locals are then reloaded from the members it reset.
        if (++block_count == kBlockFrames) {
            write_back();
            finish_block(i, halved);
            peaks = band_peaks_;
            block_min = block_min_;
            block_max = block_max_;
            block_peak = block_peak_;
            block_squares = block_squares_;
            block_count = block_count_;
        }

        ++envelope_count;
        envelope_peak = std::max(envelope_peak, std::abs(x));
        envelope_squares += x * x;
        if (envelope_count == hop) {
            envelopes.push({envelope_peak, std::sqrt(envelope_squares / static_cast<double>(envelope_count))});
            envelope_count = 0;
            envelope_peak = 0.0;
            envelope_squares = 0.0;
        }

        // The streams alternate every 128 frames: at most one transform per block.
        if (n >= kSpectrumSize && n % kColorHop == 0) {
            window_due(n, false);
        } else if (n >= kSpectrumSize - kBlockFrames && n % kColorHop == kBlockFrames) {
            window_due(n, true);
        }

        // For example, at 44100 Hz, once n reaches 1764128 the oldest frame is 128, so the block
        // starting at 0 is dropped and its counts, if any, leave the histograms.
        const std::uint64_t history = history_frames(rate);
        const std::uint64_t oldest_frame = n < history ? 0 : n - history;
        while (!blocks.empty() && blocks.front().start < oldest_frame) {
            if (blocks.front().counted) histograms.remove(blocks.front().bands);
            blocks.pop_front();
        }
    }
    write_back();
}

// The gate takes the larger amplitude of the block's min and max seen as byte codes; only blocks
// at or above kGateMinimum feed the histograms.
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
    // 0.0078125 is 1 / 128, giving the block RMS; the start is the first of its 128 frames, e.g.
    // last frame 255 gives 128.
    blocks.push_back({block_peak_, std::sqrt(block_squares_ * 0.0078125), last_frame - (kBlockFrames - 1), bands,
                      counted});
    block_count_ = 0;
    block_min_ = 0.0;
    block_max_ = 0.0;
    block_peak_ = 0.0;
    block_squares_ = 0.0;
    band_peaks_ = {};
}

// The ring is read in at most two runs. For example, with a 512-frame window, start 800 copies 224
// frames from slot 800 and 288 from slot 0.
void Expansion::window_samples(std::uint64_t end, std::array<double, kSpectrumSize>& out) const {
    // Frames before the stream start count as silence. A window ends at most
    // one window behind the newest frame, so the mono ring still holds it.
    const std::uint64_t start = end >= kSpectrumSize ? end - kSpectrumSize : 0;
    const std::size_t lead = static_cast<std::size_t>(kSpectrumSize - (end - start));
    std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(lead), 0.0);
    const std::size_t count = static_cast<std::size_t>(end - start);
    const std::size_t slot = static_cast<std::size_t>(start % kMonoFrames);
    const std::size_t first_run = std::min(count, kMonoFrames - slot);
    std::copy_n(mono_.data() + slot, first_run, out.data() + lead);
    std::copy_n(mono_.data(), count - first_run, out.data() + lead + first_run);
}

void Expansion::analyze_window(std::uint64_t end, bool tint_stream) {
    window_samples(end, window_);
    const Color color = spectrum.analyze(window_, tint_stream);
    (tint_stream ? tint_colors : band_colors).push(color);
}

void Expansion::window_due(std::uint64_t end, bool tint_stream) {
    if (!pairing_) {
        analyze_window(end, tint_stream);
        return;
    }
    if (!pending_) {
        pending_ = true;
        pending_end_ = end;
        pending_tint_ = tint_stream;
        return;
    }
    // Streams alternate, so the pair feeds both histories, each in order.
    window_samples(pending_end_, window_);
    window_samples(end, window_after_);
    Color first{}, second{};
    spectrum.analyze(window_, pending_tint_, first, window_after_, tint_stream, second);
    (pending_tint_ ? tint_colors : band_colors).push(first);
    (tint_stream ? tint_colors : band_colors).push(second);
    pending_ = false;
}

void Expansion::flush_windows() {
    if (!pending_) return;
    pending_ = false;
    analyze_window(pending_end_, pending_tint_);
}

// For example, position 1000 gives c = floor(872 / 256) = 3 and averages colours 2 to 5. Indices
// are clamped to [dropped, dropped + size - 1], so if only 0 to 3 are kept, 4 and 5 both read
// colour 3.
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
    // Four full 255 values sum to 1020, and 1020 / 255 / 3.5 ≈ 1.14 caps at 1.
    auto channel = [](std::uint32_t s) { return std::min(1.0, static_cast<double>(s) / 255.0 / kTintDivisor); };
    return {channel(sum[0]), channel(sum[1]), channel(sum[2])};
}

void Expansion::density(const ColumnGrid& grid, std::uint32_t width, std::vector<Tint>& tints) const {
    tints.resize(width);
    for (std::uint32_t x = 0; x < width; ++x) tints[x] = tint(grid.centre(x));
}

// A window still pending after a block that does not end the push is paired in the next block of
// the same push.
Status Expansion::push(const Block& block) {
    pairing_ = true;
    analyse(block.left, block.right);
    // Renders come between push calls: every window due is analysed by then.
    if (block.ends_push) flush_windows();
    pairing_ = false;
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
    // The second value is rows_per_column × spr / kRowsPerRecord; the product is taken in 64 bits
    // before the conversion to double.
    const ColumnGrid grid{first_column,
                          static_cast<double>(std::uint64_t{rows_per_column} * spr) / static_cast<double>(kRowsPerRecord), total, oldest()};
    // Modes 10 and 11 share the bar path and differ only in how the looks are filled; any other
    // mode leaves a black image.
    switch (mode) {
        case kModeCustomV1:
            bar_distances(height, bar_distances_);
            three_band_looks(*this, grid, width, bar_scratch_.looks);
            draw_bars(mode, first_column, width, bar_distances_, bar_scratch_, image);
            break;
        case kModeSpectral:
            bar_distances(height, bar_distances_);
            spectral_band_looks(*this, grid, width, bar_scratch_.looks);
            draw_bars(mode, first_column, width, bar_distances_, bar_scratch_, image);
            break;
        case kModeDensity:
            clear_to_black(image, width, height);
            render_density_plot(*this, grid, width, height, display_scale, density_scratch_, image.data());
            break;
        default:
            clear_to_black(image, width, height);
            break;
    }
}

std::uint64_t Expansion::memory_bytes() const {
    // A shared frame history is counted once, by its owner.
    return (owns_history_ ? history_->retained_bytes() : 0) + blocks.retained_bytes() + envelopes.retained_bytes() +
           band_colors.retained_bytes() + tint_colors.retained_bytes() + density_scratch_.retained_bytes() + bar_scratch_.retained_bytes() +
           bar_distances_.capacity() * sizeof(double);
}

}  // namespace kv
