#include "engine/engines/rekordbox/analysis.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/time_units.h"

namespace kv::rekordbox {

namespace {

constexpr std::size_t kFrameMargin = 512;
constexpr std::size_t kOverviewMargin = 4;

// Look-around of the RGB bands and look-back of the band followers, in ms.
constexpr std::uint64_t kLowSpreadMillis = 12;
constexpr std::uint64_t kMidSpreadMillis = 1;
constexpr std::uint64_t kLowLookBackMillis = 300;
constexpr std::uint64_t kMidLookBackMillis = 200;
constexpr std::uint64_t kHighLookBackMillis = 100;
constexpr double kLowRelease = 0.99;
constexpr double kMidRelease = 0.98;
constexpr double kHighRelease = 0.97;
constexpr double kEnvelopeRelease = 0.98;
// The longest run of milliseconds a column reads: its look-back and itself.
constexpr std::size_t kMillisecondRun = 512;
static_assert(kMillisecondRun > kLowLookBackMillis + 1000 / kEntriesPerSecond + 1 + 2 * kLowSpreadMillis);

// Two magnitudes closer than this count as one signal on both channels.
constexpr double kMonoTolerance = 0.001;

constexpr float kInf = std::numeric_limits<float>::infinity();

// Running extremes that skip a NaN operand (the running value never is one).
float max_of(float running, float v) { return v > running ? v : running; }
float min_of(float running, float v) { return v < running ? v : running; }

// Peak follower step: instant attack, exponential release towards v.
double follow(double level, double v, double release) { return level <= v ? v : (level - v) * release + v; }

std::uint64_t ms_end_frame(std::uint32_t rate, std::uint64_t ms) {
    return (std::uint64_t{rate} * (ms + 1) + 999) / 1000;
}

std::uint64_t below(std::uint64_t at, std::uint64_t by) { return at > by ? at - by : 0; }

template <class Field>
float max_over(const Ring<Millisecond>& ms, std::uint64_t begin, std::uint64_t end, Field field) {
    float m = 0.0f;
    for (const Millisecond& p : ms.region(begin, end).elements) m = std::max(m, p.*field);
    return m;
}

template <class Field>
double follow_over(const Ring<Millisecond>& ms, std::uint64_t begin, std::uint64_t end, Field field,
                   double release, double level) {
    for (const Millisecond& p : ms.region(begin, end).elements) level = follow(level, p.*field, release);
    return level;
}

}  // namespace

float q15(double v) {
    const double t = std::trunc(v * kQ15Scale);
    return static_cast<float>(t < 0.0 ? 0.0 : (t > kQ15Max ? kQ15Max : t));
}

RgbCodes rgb_color(float low, float mid, float high) {
    const float p = std::max({low, mid, high, 0.0f});
    if (!(p > 0.0f)) return {7, 7, 7};
    const float l = low * 255.0f / p;
    const float m = mid * 255.0f / p;
    const float h = high * 255.0f / p;

    // Yellow from low and mid together is pulled out of red and green,
    // less so as the high band grows.
    double k = 0.0;
    if (h < 64.0f) {
        const float b = m * 0.0013071897f * l;
        k = static_cast<double>(b) * (1.0 - static_cast<double>(h) * 0.015625);
    }
    const double r = static_cast<double>(l) - k;
    const double g0 = static_cast<double>(m) - k;
    const double s = std::max(r, static_cast<double>(h));
    const double g = g0 * (1.0 - 0.00234375 * std::min(std::max(s, 0.0), 128.0));
    const double b = static_cast<double>(h) * 1.3;

    auto code = [](double v) {
        const double c = std::clamp(v, 0.0, 255.0);
        return static_cast<std::uint8_t>(static_cast<int>(std::trunc(c)) / 32);
    };
    return {r > 255.0 ? std::uint8_t{7} : code(r), code(g), code(b)};
}

std::size_t Analysis::frames_kept(std::uint32_t rate) {
    return static_cast<std::size_t>(kHistorySeconds * rate) + kFrameMargin;
}

Analysis::Analysis(std::uint32_t rate) : Analysis(rate, std::make_shared<FrameHistory>(frames_kept(rate))) {
    owns_history_ = true;
}

Analysis::Analysis(std::uint32_t rate, std::shared_ptr<FrameHistory> history)
    : history_(std::move(history)),
      owns_history_(false),
      rate_(rate),
      blue_frames_(rate / kEntriesPerSecond),
      frames_(*history_, frames_kept(rate)),
      overview_(static_cast<std::size_t>((kHistorySeconds * rate + kOverviewFrames - 1) / kOverviewFrames) +
                    kOverviewMargin,
                kElementsOnly),
      blue_entries_(kHistoryEntries, kElementsOnly),
      milliseconds_(kHistoryMillis, kMillisecondRun),
      rgb_columns_(kHistoryEntries, kElementsOnly),
      band_columns_(kHistoryEntries, kElementsOnly),
      envelope_(kHistoryEntries, kElementsOnly),
      blue_low_(Biquad::lowpass(150.0, rate)),
      a0_(Biquad::lowpass(100.0, rate)),
      a1_(Biquad::highpass(300.0, rate), Biquad::lowpass(3000.0, rate)),
      a2_(Biquad::highpass(1500.0, rate)),
      b0_(Biquad::lowpass(300.0, rate)),
      b1_(Biquad::highpass(250.0, rate), Biquad::lowpass(1200.0, rate)),
      b2_(Biquad::highpass(3000.0, rate), Biquad::lowpass(9000.0, rate)),
      next_ms_end_(ms_end_frame(rate, 0)),
      overview_min_(kInf),
      overview_max_(-kInf) {}

void Analysis::push(float left, float right) {
    if (owns_history_) history_->push(left, right);
    analyse(left, right);
}

void Analysis::analyse(float left, float right) {
    // fmin/fmax skip a NaN on either side.
    const float magnitude = std::fmax(std::fabs(left), std::fabs(right));
    peak_all_ = max_of(peak_all_, magnitude);
    const Extent extent{std::fmin(left, right), std::fmax(left, right)};
    ms_raw_ = max_of(ms_raw_, magnitude);
    overview_min_ = min_of(overview_min_, extent.min);
    overview_max_ = max_of(overview_max_, extent.max);

    // 16-bit views of the channels; the blue whiteness compares the mono
    // peak with the peak of its 150 Hz lowpass.
    const double l16 = std::trunc(static_cast<double>(left) * kQ15Scale);
    const double r16 = std::trunc(static_cast<double>(right) * kQ15Scale);
    const double x = std::trunc((l16 + r16) * 0.5);
    const double y = blue_low_.process(x);
    blue_peak_ = std::min(kQ15Max, std::max(blue_peak_, std::fabs(x)));
    blue_low_peak_ = std::min(kQ15Max, std::max(blue_low_peak_, std::fabs(std::trunc(y))));

    // Mono for the bands: a pair of (nearly) equal magnitude keeps its
    // louder side instead of averaging, so opposite phases do not cancel.
    const double dl = l16 / kQ15Max;
    const double dr = r16 / kQ15Max;
    double d;
    if (std::fabs(std::fabs(dl) - std::fabs(dr)) < kMonoTolerance) {
        d = std::fabs(dl) > std::fabs(dr) ? dl : dr;
    } else {
        d = (dl + dr) * 0.5;
    }
    ms_broad_ = std::max(ms_broad_, std::fabs(d));
    ms_bands_[0] = std::max(ms_bands_[0], std::fabs(a0_.process(d)));
    ms_bands_[1] = std::max(ms_bands_[1], std::fabs(a1_.process(d)));
    ms_bands_[2] = std::max(ms_bands_[2], std::fabs(a2_.process(d)));
    ms_bands_[3] = std::max(ms_bands_[3], std::fabs(b0_.process(d)));
    ms_bands_[4] = std::max(ms_bands_[4], std::fabs(b1_.process(d)));
    ms_bands_[5] = std::max(ms_bands_[5], std::fabs(b2_.process(d)));

    ++samples_pushed_;
    if (samples_pushed_ % kOverviewFrames == 0) {
        overview_.push({overview_min_, overview_max_});
        overview_min_ = kInf;
        overview_max_ = -kInf;
    }
    if (++blue_phase_ == blue_frames_) {
        blue_phase_ = 0;
        close_blue_entry();
    }
    if (samples_pushed_ >= next_ms_end_) close_millisecond();
}

void Analysis::close_blue_entry() {
    std::uint8_t whiteness = 7;
    if (blue_peak_ > 0.0) {
        // More low-frequency share gives a deeper blue.
        const double share = std::floor(blue_low_peak_ * 8.0 / blue_peak_);
        whiteness = static_cast<std::uint8_t>(7 - static_cast<int>(std::clamp(share, 0.0, 7.0)));
    }
    blue_max_ = std::max(blue_max_, blue_peak_);
    blue_entries_.push({blue_peak_, whiteness});
    blue_peak_ = 0.0;
    blue_low_peak_ = 0.0;
}

void Analysis::close_millisecond() {
    milliseconds_.push({q15(ms_broad_), q15(ms_bands_[0]), q15(ms_bands_[1]), q15(ms_bands_[2]), q15(ms_bands_[3]),
                        q15(ms_bands_[4]), q15(ms_bands_[5]), ms_raw_});
    ms_broad_ = 0.0;
    for (double& b : ms_bands_) b = 0.0;
    ms_raw_ = 0.0f;
    ++ms_count_;
    next_ms_end_ = ms_end_frame(rate_, ms_count_);

    while (ms_count_ >= column_start(column_count_ + 1) + kColumnLookAheadMillis) emit_column();
}

void Analysis::emit_column() {
    const std::uint64_t start = column_start(column_count_);
    const std::uint64_t end = column_start(column_count_ + 1);

    // RGB: height from the mono peaks; the running maximum leaves out each
    // column's last millisecond.
    float height = 0.0f;
    for (std::uint64_t p = start; p < end; ++p) {
        const Millisecond* ms = milliseconds_.get(p);
        if (ms == nullptr) continue;
        height = std::max(height, ms->broad);
        if (p + 1 < end) rgb_max_ = std::max(rgb_max_, ms->broad);
    }
    const float low = max_over(milliseconds_, below(start, kLowSpreadMillis), end + kLowSpreadMillis, &Millisecond::a0);
    const float mid = max_over(milliseconds_, below(start, kMidSpreadMillis), end + kMidSpreadMillis, &Millisecond::a1);
    const float high = max_over(milliseconds_, start, end, &Millisecond::a2);
    const RgbCodes codes = rgb_color(low, mid, high);
    rgb_columns_.push({height, codes.red, codes.green, codes.blue});

    // Bands: followers restarted per column over their look-back windows.
    const double band_low =
        follow_over(milliseconds_, below(start, kLowLookBackMillis), end, &Millisecond::b0, kLowRelease, 0.0);
    const double band_mid =
        follow_over(milliseconds_, below(start, kMidLookBackMillis), end, &Millisecond::b1, kMidRelease, 0.0);
    const double band_high =
        follow_over(milliseconds_, below(start, kHighLookBackMillis), end, &Millisecond::b2, kHighRelease, 0.0);
    band_columns_.push({static_cast<float>(band_low), static_cast<float>(band_mid), static_cast<float>(band_high)});

    envelope_level_ = follow_over(milliseconds_, start, end, &Millisecond::raw, kEnvelopeRelease, envelope_level_);
    envelope_.push(static_cast<float>(envelope_level_));

    ++column_count_;
}

std::uint64_t Analysis::memory_bytes() const {
    // A shared frame history is counted once, by its owner.
    return (owns_history_ ? history_->retained_bytes() : 0) + overview_.retained_bytes() + blue_entries_.retained_bytes() +
           milliseconds_.retained_bytes() + rgb_columns_.retained_bytes() + band_columns_.retained_bytes() +
           envelope_.retained_bytes();
}

}  // namespace kv::rekordbox
