// Peaks data read back as a web player or script would: the JSON with a
// JSON parser, the binary by its documented layout, both checked against
// the decoded samples and a direct render of the same audio.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/signals.h"
#include "tool_support.h"

namespace kvtools {
namespace {

constexpr std::uint32_t kRate = 44100;
constexpr std::uint32_t kZoom = 1;
constexpr std::uint32_t kHeight = 120;
// The width is this rate times the track's seconds, rounded: 265377 frames give 222.65, so 223
// columns.
constexpr double kPixelsPerSecond = 37.0;
// Passed to the tool as "0,9,12". The JSON modes array and the binary mode bytes are checked
// against it index by index, so its order matters.
const std::vector<std::uint32_t> kModes = {0, 9, 12};

// The documented mapping: peaks column x covers engine columns
// [floor(x n / W), max(that + 1, floor((x + 1) n / W))).
std::pair<std::uint64_t, std::uint64_t> span_of(std::uint64_t x, std::uint64_t n, std::uint64_t w) {
    // Example with 10 engine columns and 4 pixels: the spans are [0,2), [2,5), [5,7) and [7,10).
    // With 3 columns and 4 pixels, x=0 and x=1 both get [0,1): the max keeps every span non-empty,
    // so narrow tracks repeat columns.
    const std::uint64_t first = x * n / w;
    return {first, std::max(first + 1, (x + 1) * n / w)};
}

// The documented fit: per pixel, the alpha-weighted mean colour and the
// mean alpha of the columns merged, rounded half up.
std::vector<std::uint8_t> fitted(const std::vector<std::uint8_t>& image, std::uint32_t n, std::uint32_t height,
                                 std::uint32_t w) {
    // image is row-major RGBA with n columns per row; out has w columns per row.
    std::vector<std::uint8_t> out(std::size_t{w} * height * 4);
    for (std::uint32_t x = 0; x < w; ++x) {
        const auto [first, end] = span_of(x, n, w);
        for (std::uint32_t y = 0; y < height; ++y) {
            std::uint64_t alpha = 0;
            std::uint64_t sum[3] = {0, 0, 0};
            for (std::uint64_t c = first; c < end; ++c) {
                const std::uint8_t* p = image.data() + (std::size_t{y} * n + c) * 4;
                alpha += p[3];
                for (int k = 0; k < 3; ++k) sum[k] += std::uint64_t{p[k]} * p[3];
            }
            std::uint8_t* q = out.data() + (std::size_t{y} * w + x) * 4;
            // A column with zero alpha adds nothing to the colour. For example, red 200 at alpha
            // 255 merged with red 100 at alpha 0 gives (51000 + 127) / 255 = 200. Pixels that are
            // transparent in every merged column come out black.
            for (int k = 0; k < 3; ++k) q[k] = alpha == 0 ? 0 : static_cast<std::uint8_t>((sum[k] + alpha / 2) / alpha);
            // Alpha is averaged over all merged columns, transparent ones included: 255 and 0 give
            // (255 + 1) / 2 = 128.
            q[3] = static_cast<std::uint8_t>((alpha + (end - first) / 2) / (end - first));
        }
    }
    return out;
}

// The documented colour: pixels weighted by alpha x max(r, g, b); "" when
// nothing is lit.
std::string colour_of(const std::vector<std::uint8_t>& image, std::uint32_t w, std::uint32_t height, std::uint32_t x) {
    std::uint64_t total = 0;
    std::uint64_t sum[3] = {0, 0, 0};
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* p = image.data() + (std::size_t{y} * w + x) * 4;
        // Black or transparent pixels weigh nothing, so a dark background does not pull the colour
        // toward black.
        const std::uint64_t weight = std::uint64_t{p[3]} * std::max({p[0], p[1], p[2]});
        total += weight;
        for (int k = 0; k < 3; ++k) sum[k] += weight * p[k];
    }
    if (total == 0) return "";
    // Room for '#', six hex digits and the terminating null.
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%02x%02x%02x", static_cast<unsigned>((sum[0] + total / 2) / total),
                  static_cast<unsigned>((sum[1] + total / 2) / total), static_cast<unsigned>((sum[2] + total / 2) / total));
    return hex;
}

std::int16_t as_16(float v) {
    // Clamped before scaling, so 1.5 maps to 32767. lround rounds halves away from zero, so -0.5
    // gives -16384.
    return static_cast<std::int16_t>(std::lround(std::clamp(static_cast<double>(v), -1.0, 1.0) * 32767.0));
}

template <class T>
T read_le(const std::string& bytes, std::size_t at) {
    std::uint64_t v = 0;
    // The byte at at + i goes into bits 8i, so the value is read little-endian, and at() throws if
    // the file is too short. Narrowing to a signed type keeps the low bits, so 0xffff reads as -1
    // for int16_t.
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= std::uint64_t{static_cast<std::uint8_t>(bytes.at(at + i))} << (8 * i);
    return static_cast<T>(v);
}

class PeaksFile : public ::testing::Test {
protected:
    void SetUp() override {
        // Six seconds plus 777 frames gives 265377 stereo frames, so the last column covers only
        // part of its stretch.
        audio_ = Audio{kRate, 2, kvtest::music_like(kRate, kRate * 6 + 777)};
        // A silent stretch, a clipped one and a few NaNs: the engine takes NaN as 0.
        for (std::size_t f = kRate; f < kRate * 3 / 2; ++f) audio_.samples[2 * f] = audio_.samples[2 * f + 1] = 0.0f;
        // Left channel only, above 1.0, to show that the peaks keep values beyond full scale.
        for (std::size_t f = kRate * 2; f < kRate * 2 + 500; ++f) audio_.samples[2 * f] = 1.5f;
        // Right channel, at the frame that starts the fifth second.
        audio_.samples[2 * (kRate * 4) + 1] = std::numeric_limits<float>::quiet_NaN();
        write_audio(dir_ / "music.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, audio_);
        // One run writes all three pictures and both peaks formats, and every test in the fixture
        // reads them.
        run_ = run_render({(dir_ / "music.wav").string(), "--mode", "0,9,12", "--zoom", "1", "--pps", "37", "--height",
                           std::to_string(kHeight), "--peaks", "json,binary", "--out", dir_.path().string()});
        ASSERT_EQ(run_.exit_code, 0) << run_.err;
        // With 5159 frames per column this is (265377 × 28 + 5158) / 5159 = 1441.
        engine_columns_ = track_columns(audio_.frames(), kRate, kZoom);
        width_ = static_cast<std::uint32_t>(std::lround(kPixelsPerSecond * audio_.frames() / kRate));
    }

    // Lowest and highest sample of peaks column x, channel ch, from the audio.
    std::pair<float, float> expected_range(std::uint32_t x, std::uint32_t ch) const {
        // The same span mapping the tool documents, so the expected range merges exactly the
        // engine columns behind pixel x.
        const auto [first, end] = span_of(x, engine_columns_, width_);
        const std::uint64_t per_column = record_frames(kRate) * kZoom;
        float lo = std::numeric_limits<float>::infinity();
        float hi = -lo;
        // Frame f belongs to engine column floor(f × 28 / per_column). The loop bounds only
        // approximate that range, and the check below enforces exact membership.
        for (std::size_t f = first * per_column / 28; f < std::min<std::size_t>(audio_.frames(), end * per_column / 28 + 1);
             ++f) {
            const std::uint64_t column = f * 28 / per_column;
            if (column < first || column >= end) continue;
            float v = audio_.samples[f * 2 + ch];
            // Matches the engine, which takes NaN as 0, so the NaN at 4 s shows as 0 instead of
            // poisoning min and max.
            if (!std::isfinite(v)) v = 0.0f;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        // A span with no frames in range yields 0, 0.
        return lo <= hi ? std::pair{lo, hi} : std::pair{0.0f, 0.0f};
    }

    // Removed with the fixture, so each test gets a fresh output directory.
    ScratchDir dir_;
    Audio audio_;
    RunResult run_;
    std::uint64_t engine_columns_ = 0;
    // Number of peaks columns, which is also the picture width.
    std::uint32_t width_ = 0;
};

TEST_F(PeaksFile, JsonHoldsTheSamplesAndTheColoursOfADirectRender) {
    const auto path = dir_ / "music.wav-peaks.json";
    // The tool lists each file it writes on stdout, one per line.
    EXPECT_NE(run_.out.find(path.string() + "\n"), std::string::npos) << run_.out;
    const nlohmann::json peaks = nlohmann::json::parse(read_file(path));
    EXPECT_EQ(peaks["format"], "kelvane-peaks");
    EXPECT_EQ(peaks["version"], 1);
    EXPECT_EQ(peaks["input"], "music.wav");
    EXPECT_EQ(peaks["sample_rate"], kRate);
    EXPECT_EQ(peaks["channels"], 2);
    EXPECT_EQ(peaks["frames"], audio_.frames());
    EXPECT_EQ(peaks["columns"], width_);
    EXPECT_EQ(peaks["zoom"], kZoom);
    // 44100 × 117 / 1000 = 5159.7, floored.
    EXPECT_EQ(peaks["record_frames"], 5159);
    EXPECT_EQ(peaks["engine_columns"], engine_columns_);
    // The asked rate, after the width was rounded to whole columns.
    EXPECT_DOUBLE_EQ(peaks["pixels_per_second"].get<double>(), width_ / (static_cast<double>(audio_.frames()) / kRate));
    EXPECT_DOUBLE_EQ(peaks["seconds"].get<double>(), static_cast<double>(audio_.frames()) / kRate);

    for (std::uint32_t ch = 0; ch < 2; ++ch) {
        ASSERT_EQ(peaks["min"][ch].size(), width_);
        ASSERT_EQ(peaks["max"][ch].size(), width_);
        for (std::uint32_t x = 0; x < width_; ++x) {
            const auto [lo, hi] = expected_range(x, ch);
            // Compared exactly as float, so the JSON numbers must round-trip the decoded samples
            // without loss.
            ASSERT_EQ(static_cast<float>(peaks["min"][ch][x].get<double>()), lo) << "channel " << ch << ", column " << x;
            ASSERT_EQ(static_cast<float>(peaks["max"][ch][x].get<double>()), hi) << "channel " << ch << ", column " << x;
        }
    }
    // Pixel 74 covers engine columns [478, 484), which are frames 88072 to 89176. They contain the
    // 1.5 run that starts at frame 88200.
    EXPECT_EQ(peaks["max"][0][static_cast<std::size_t>(2.0 * kPixelsPerSecond)], 1.5) << "not clipped";

    // Renders the whole track in one engine call. Fitted down to width_, it is the expected
    // picture for every mode.
    SingleRender reference(audio_, kZoom);
    ASSERT_EQ(peaks["modes"].size(), kModes.size());
    for (std::size_t m = 0; m < kModes.size(); ++m) {
        const nlohmann::json& mode = peaks["modes"][m];
        SCOPED_TRACE("mode " + std::to_string(kModes[m]));
        EXPECT_EQ(mode["mode"], kModes[m]);
        const std::vector<std::uint8_t> picture =
            fitted(reference.render(kModes[m], kHeight), reference.columns(), kHeight, width_);
        // The picture written beside the peaks is the same fitted render.
        const Picture png = read_png(dir_ / ("music.wav-mode" + std::to_string(kModes[m]) + ".png"));
        ASSERT_EQ(png.width, width_);
        // Byte-exact, so the tool must use the same fit, rounding included.
        EXPECT_TRUE(png.rgba == picture);
        ASSERT_EQ(mode["colours"].size(), width_);
        std::uint32_t unlit = 0;
        for (std::uint32_t x = 0; x < width_; ++x) {
            const std::string expected = colour_of(picture, width_, kHeight, x);
            // An unlit column must be JSON null, not an empty string.
            if (expected.empty()) {
                ++unlit;
                EXPECT_TRUE(mode["colours"][x].is_null()) << "column " << x;
            } else {
                EXPECT_EQ(mode["colours"][x], expected) << "column " << x;
            }
        }
        // Keeps a mostly dark render from passing trivially.
        EXPECT_LT(unlit, width_ / 4);
    }
    // Label of the second requested mode, 9.
    EXPECT_EQ(peaks["modes"][1]["label"], "RKRDBX 3BAND");
}

TEST_F(PeaksFile, BinaryHoldsWhatTheJsonHolds) {
    const nlohmann::json json = nlohmann::json::parse(read_file(dir_ / "music.wav-peaks.json"));
    const std::string bin = read_file(dir_ / "music.wav-peaks.bin");
    // A 32-byte header plus three mode bytes padded to 4 makes 36.
    ASSERT_GE(bin.size(), 36u);
    // Header, little-endian: magic, then version at 4, channels at 6, rate at 8, 64-bit frames at
    // 12, columns at 20, engine columns at 24, zoom at 28, mode count at 30, and one byte per mode
    // id from 32.
    EXPECT_EQ(bin.substr(0, 4), "KVPK");
    EXPECT_EQ(read_le<std::uint16_t>(bin, 4), 1);
    EXPECT_EQ(read_le<std::uint16_t>(bin, 6), 2);
    EXPECT_EQ(read_le<std::uint32_t>(bin, 8), kRate);
    EXPECT_EQ(read_le<std::uint64_t>(bin, 12), audio_.frames());
    EXPECT_EQ(read_le<std::uint32_t>(bin, 20), width_);
    EXPECT_EQ(read_le<std::uint32_t>(bin, 24), engine_columns_);
    EXPECT_EQ(read_le<std::uint16_t>(bin, 28), kZoom);
    ASSERT_EQ(read_le<std::uint16_t>(bin, 30), kModes.size());
    for (std::size_t m = 0; m < kModes.size(); ++m) EXPECT_EQ(static_cast<std::uint8_t>(bin[32 + m]), kModes[m]);
    // The mode bytes are padded to a multiple of 4. Three modes take 4 bytes, so the ranges start
    // at 36.
    const std::size_t ranges = 32 + (kModes.size() + 3) / 4 * 4;
    // Each column holds an int16 min and max for each channel, 8 bytes in all. 223 columns put the
    // colours at 36 + 1784 = 1820.
    const std::size_t colours = ranges + std::size_t{width_} * 2 * 4;
    // Then 4 bytes per column per mode: 1820 + 3 × 223 × 4 = 4496 bytes, with nothing after.
    ASSERT_EQ(bin.size(), colours + kModes.size() * width_ * 4);
    for (std::uint32_t x = 0; x < width_; ++x) {
        for (std::uint32_t ch = 0; ch < 2; ++ch) {
            // Ordered by column, with the channels interleaved within each column, min before max.
            const std::size_t at = ranges + (std::size_t{x} * 2 + ch) * 4;
            // The binary values are the JSON floats quantised by as_16, so the 1.5 run appears as
            // 32767.
            EXPECT_EQ(read_le<std::int16_t>(bin, at), as_16(json["min"][ch][x].get<float>())) << x;
            EXPECT_EQ(read_le<std::int16_t>(bin, at + 2), as_16(json["max"][ch][x].get<float>())) << x;
        }
    }
    for (std::size_t m = 0; m < kModes.size(); ++m) {
        for (std::uint32_t x = 0; x < width_; ++x) {
            // Colours are grouped by mode, then by column.
            const std::size_t at = colours + (m * width_ + x) * 4;
            const nlohmann::json& colour = json["modes"][m]["colours"][x];
            char hex[8];
            std::snprintf(hex, sizeof hex, "#%02x%02x%02x", static_cast<std::uint8_t>(bin[at]),
                          static_cast<std::uint8_t>(bin[at + 1]), static_cast<std::uint8_t>(bin[at + 2]));
            if (colour.is_null()) {
                // Alpha 0 marks an unlit column; its RGB bytes are not checked.
                EXPECT_EQ(static_cast<std::uint8_t>(bin[at + 3]), 0) << x;
            } else {
                // A lit column carries alpha 255 and the same RGB as the JSON hex.
                EXPECT_EQ(static_cast<std::uint8_t>(bin[at + 3]), 255) << x;
                EXPECT_EQ(colour, hex) << x;
            }
        }
    }
}

// Peaks alone: no picture is written, and mono files have one channel.
TEST(PeaksOnly, NoPictureAndOneChannelForMono) {
    ScratchDir dir;
    // Two seconds of mono, 88200 frames.
    std::vector<float> mono(kRate * 2);
    // A step of 0.05 rad per frame gives a period near 126 frames, so each of the 300 columns (294
    // frames) spans a full cycle.
    for (std::size_t f = 0; f < mono.size(); ++f) mono[f] = static_cast<float>(0.5 * std::sin(f * 0.05));
    write_audio(dir / "mono.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, Audio{kRate, 1, mono});
    // A named mode and an explicit width instead of pixels per second; --no-png suppresses the
    // pictures.
    const RunResult run = run_render({(dir / "mono.flac").string(), "--no-png", "--peaks", "json", "--mode",
                                      "CUSTOM V1", "--width", "300", "--out", dir.path().string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // Only the JSON path is listed.
    EXPECT_EQ(run.out, (dir / "mono.flac-peaks.json").string() + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "mono.flac-mode10.png"));
    const nlohmann::json peaks = nlohmann::json::parse(read_file(dir / "mono.flac-peaks.json"));
    EXPECT_EQ(peaks["channels"], 1);
    EXPECT_EQ(peaks["columns"], 300);
    ASSERT_EQ(peaks["min"].size(), 1u);
    // The tolerance covers the sampled sine missing its exact crest and the 24-bit quantisation.
    EXPECT_NEAR(peaks["max"][0][150].get<double>(), 0.5, 0.01);
    EXPECT_NEAR(peaks["min"][0][150].get<double>(), -0.5, 0.01);
    EXPECT_EQ(peaks["modes"][0]["label"], "CUSTOM V1");
    // Writing no pictures must not be reported as "0 pictures" on stderr.
    EXPECT_EQ(run.err.find("0 pictures"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace kvtools
