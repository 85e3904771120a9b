/*
 * Support code for the tool tests: it runs the render program as a child process and collects its
 * exit code and output, provides scratch directories that delete themselves, reads and writes
 * audio through libsndfile and PNGs through libpng's simplified API, and builds reference pictures
 * by driving the engine directly. DirectEngine wraps one engine handle. SingleRender pushes a
 * whole track, pads it with silence and renders it in one call. windowed_render feeds the same
 * audio window by window and renders each slice as soon as its frames are in.
 * expect_pictures_match compares a run's PNGs against SingleRender pixel for pixel.
 */
#include "tool_support.h"

#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "engine/mode_set.h"
#include "tools/offline_render/track_geometry.h"

// The parent's environment, passed unchanged to the child.
extern char** environ;

namespace kvtools {
namespace {

pid_t spawn(const std::vector<std::string>& args, const RunSetup& setup, const std::string& out_path,
            const std::string& err_path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Without a stdin file the child reads /dev/null, so it never waits on the test's terminal.
    const std::string in_path = setup.stdin_file.empty() ? "/dev/null" : setup.stdin_file.string();
    posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
    // stdout and stderr go to files, truncated first, so they can be read back after the child
    // exits with no pipes to drain.
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A non-standard extension: the child changes directory before exec, and the test process's
    // directory is left alone.
    if (!setup.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, setup.cwd.c_str());

    // argv[0] is the program path. The strings live in storage, so the char pointers stay valid
    // through posix_spawn.
    std::vector<std::string> storage = {KELVANE_RENDER_PROGRAM};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, KELVANE_RENDER_PROGRAM, &actions, nullptr, argv.data(), environ);
    // Destroyed before the result is checked, so the throw below leaves nothing allocated.
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " KELVANE_RENDER_PROGRAM);
    return pid;
}

// A killed child maps to 128 plus the signal number, as shells report it: SIGKILL gives 137.
int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

RunResult run_render(const std::vector<std::string>& args, const RunSetup& setup) {
    // Holds the captured output files and is removed on return, after both have been read.
    ScratchDir io;
    const std::string out_path = (io / "stdout").string();
    const std::string err_path = (io / "stderr").string();
    const pid_t pid = spawn(args, setup, out_path, err_path);
    int status = 0;
    // Blocks until the child exits.
    waitpid(pid, &status, 0);
    return RunResult{exit_code_of(status), read_file(out_path), read_file(err_path)};
}

// Output is discarded; only the exit status is kept.
RunningRender::RunningRender(const std::vector<std::string>& args)
    : pid_(spawn(args, RunSetup{}, "/dev/null", "/dev/null")) {}

RunningRender::~RunningRender() {
    // status_ of -1 marks a child not yet reaped. It is killed and reaped so that no process
    // outlives the object.
    if (status_ == -1) {
        ::kill(pid_, SIGKILL);
        wait();
    }
}

int RunningRender::wait() {
    // Reaps once and caches the code, so later calls and the destructor do not wait again.
    if (status_ == -1) {
        int status = 0;
        waitpid(pid_, &status, 0);
        status_ = exit_code_of(status);
    }
    return status_;
}

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvane-tools-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place and creates the directory with owner-only access.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& path) {
    // A file that cannot be opened yields nothing to copy, so the result is an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_audio(const std::filesystem::path& path, int format, const Audio& audio) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(audio.rate);
    info.channels = static_cast<int>(audio.channels);
    info.format = format;
    // The format word selects the container and sample encoding, and libsndfile converts the float
    // samples to it.
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) throw std::runtime_error("cannot write " + path.string() + ": " + sf_strerror(nullptr));
    const sf_count_t frames = static_cast<sf_count_t>(audio.frames());
    const sf_count_t written = sf_writef_float(file, audio.samples.data(), frames);
    // Closed before the check, so a short write does not leave the handle open.
    sf_close(file);
    if (written != frames) throw std::runtime_error("short write to " + path.string());
}

Audio read_audio(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) throw std::runtime_error("cannot read " + path.string() + ": " + sf_strerror(nullptr));
    Audio audio;
    audio.rate = static_cast<std::uint32_t>(info.samplerate);
    audio.channels = static_cast<std::uint32_t>(info.channels);
    // Reads 4096 frames at a time. The last block is shorter, and only got × channels samples of
    // it are kept.
    std::vector<float> block(4096 * audio.channels);
    while (true) {
        const sf_count_t got = sf_readf_float(file, block.data(), 4096);
        if (got <= 0) break;
        audio.samples.insert(audio.samples.end(), block.begin(), block.begin() + got * audio.channels);
    }
    sf_close(file);
    return audio;
}

Audio noise(std::uint32_t rate, double seconds, std::uint32_t seed) {
    const auto frames = static_cast<std::size_t>(seconds * rate);
    Audio audio{rate, 2, std::vector<float>(frames * 2)};
    std::uint32_t state = seed;
    for (float& s : audio.samples) {
        // A linear congruential step, so the same seed always yields the same noise.
        state = state * 1664525u + 1013904223u;
        // The top 24 bits are scaled to [0, 1), then centred and scaled into [-0.6, 0.6).
        s = static_cast<float>(((state >> 8) / 16777216.0 - 0.5) * 1.2);
    }
    return audio;
}

Audio engine_input(const Audio& audio) {
    // Mono and stereo pass unchanged. Wider input is averaged to mono: four channels of 0.4, 0.2,
    // 0 and 0 give 0.15.
    if (audio.channels <= 2) return audio;
    Audio mono{audio.rate, 1, std::vector<float>(audio.frames())};
    for (std::size_t f = 0; f < audio.frames(); ++f) {
        float sum = 0.0f;
        for (std::uint32_t c = 0; c < audio.channels; ++c) sum += audio.samples[f * audio.channels + c];
        mono.samples[f] = sum * (1.0f / static_cast<float>(audio.channels));
    }
    return mono;
}

Picture read_png(const std::filesystem::path& path) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    Picture picture;
    // On any failure the Picture comes back default-constructed.
    if (png_image_begin_read_from_file(&png, path.c_str()) == 0) return picture;
    // Asks libpng to convert whatever the file holds to 8-bit RGBA.
    png.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(png));
    // A row stride of 0 means rows are packed with no padding.
    if (png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr) == 0) {
        png_image_free(&png);
        return picture;
    }
    picture.width = png.width;
    picture.height = png.height;
    picture.rgba = std::move(rgba);
    return picture;
}

// Counts pixels with any non-zero colour channel; alpha is ignored.
std::uint32_t lit_pixels(const Picture& picture, std::uint32_t x) {
    std::uint32_t lit = 0;
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        const std::uint8_t* p = picture.pixel(x, y);
        if (p[0] != 0 || p[1] != 0 || p[2] != 0) ++lit;
    }
    return lit;
}

long first_differing_column(const Picture& picture, std::uint32_t picture_first, const std::vector<std::uint8_t>& rendered,
                            std::uint32_t rendered_width, std::uint32_t rendered_first, std::uint32_t columns) {
    for (std::uint32_t x = 0; x < columns; ++x) {
        for (std::uint32_t y = 0; y < picture.height; ++y) {
            const std::uint8_t* a = picture.pixel(picture_first + x, y);
            // rendered is row-major RGBA with rendered_width columns per row.
            const std::uint8_t* b = rendered.data() + (std::size_t{y} * rendered_width + rendered_first + x) * 4;
            // Returns the offset from the start columns, not an absolute column; -1 means every
            // compared pixel matched.
            if (std::memcmp(a, b, 4) != 0) return x;
        }
    }
    return -1;
}

// Floor of rate × 0.117, so 44100 gives 5159.
std::uint64_t record_frames(std::uint32_t rate) { return std::uint64_t{rate} * 117 / 1000; }

std::uint64_t track_columns(std::uint64_t frames, std::uint32_t rate, std::uint32_t zoom) {
    const std::uint64_t per_column = record_frames(rate) * zoom;
    // Ceiling of frames × 28 / per_column, so a partial column counts: 265377 frames at 44100 Hz
    // and zoom 1 give 1441.
    return (frames * 28 + per_column - 1) / per_column;
}

DirectEngine::DirectEngine(std::uint32_t rate, std::uint32_t modes)
    : rate_(rate), engine_(kv::create_for_modes(rate, modes)) {
    // Throws instead of returning, so every DirectEngine holds a handle.
    if (engine_ == nullptr) throw std::runtime_error("kv_create failed");
}

DirectEngine::~DirectEngine() { kv_destroy(engine_); }

void DirectEngine::push(const float* samples, std::size_t frames, std::uint32_t channels) {
    // Pushes at most 8192 frames per call. A failed fatal assertion returns from push and skips
    // the remaining chunks.
    for (std::size_t at = 0; at < frames; at += 8192) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(8192, frames - at));
        ASSERT_EQ(kv_push_interleaved(engine_, samples + at * channels, n, channels), 0);
    }
}

void DirectEngine::pad_after_track(std::uint64_t columns, std::uint32_t zoom, std::uint32_t channels) {
    // Pads with silence up to the frame count ready_frames gives for these columns, so every track
    // column can be rendered.
    pad_to(kelvane::render::ready_frames(columns, rate_, zoom), channels);
}

void DirectEngine::pad_to(std::uint64_t frames, std::uint32_t channels) {
    const std::uint64_t now = this->frames();
    // Already at or past the target, so there is nothing to pad.
    if (frames <= now) return;
    const std::vector<float> silence((frames - now) * channels, 0.0f);
    push(silence.data(), silence.size() / channels, channels);
}

std::uint64_t DirectEngine::frames() const {
    KvStats stats{};
    kv_stats(engine_, &stats);
    // total_frames counts every pushed frame, padding included.
    return stats.total_frames;
}

std::uint64_t DirectEngine::analysed_rows() const {
    KvStats stats{};
    kv_stats(engine_, &stats);
    // Counts whole records only, at 28 rows per record: 10000 analysed frames at 44100 Hz give 1 ×
    // 28 = 28.
    return stats.analysed_frames / record_frames(rate_) * 28;
}

std::int32_t DirectEngine::render(std::uint32_t mode, std::uint32_t zoom, std::uint32_t height, std::uint64_t end,
                                  std::uint32_t width, std::vector<std::uint8_t>& pixels) {
    // The smallest position whose end column is `end`.
    const std::uint64_t position = (end * zoom * record_frames(rate_) + 27) / 28;
    const KvRenderRequest request{mode, width, height, zoom, static_cast<double>(height),
                                  static_cast<std::int64_t>(position)};
    // Sized and zeroed to width × height RGBA before each call.
    pixels.assign(std::size_t{width} * height * 4, 0);
    KvRenderInfo info{};
    const std::int32_t rc = kv_render(engine_, &request, pixels.data(), pixels.size(), &info);
    if (rc == 0) {
        // The image must end at column end - 1, so it starts width columns earlier.
        EXPECT_EQ(info.first_column, static_cast<std::int64_t>(end) - width);
    }
    return rc;
}

SingleRender::SingleRender(const Audio& engine_audio, std::uint32_t zoom)
    : engine_(engine_audio.rate),
      zoom_(zoom),
      columns_(static_cast<std::uint32_t>(track_columns(engine_audio.frames(), engine_audio.rate, zoom))) {
    engine_.push(engine_audio.samples.data(), engine_audio.frames(), engine_audio.channels);
    // The padding makes every track column ready before any render.
    engine_.pad_after_track(columns_, zoom, engine_audio.channels);
}

std::vector<std::uint8_t> SingleRender::render(std::uint32_t mode, std::uint32_t height, std::int32_t* status) {
    // Rendered kOverlapColumns wider than the track, then cropped back to columns_.
    const std::uint32_t width = columns_ + kelvane::render::kOverlapColumns;
    // Beyond these limits the single call is refused with a test failure and an empty result.
    if (width > 8192 || std::uint64_t{width} * height > 8388608) {
        ADD_FAILURE() << "too wide for one render: " << columns_ << " columns";
        return {};
    }
    std::vector<std::uint8_t> wide;
    // end equals width, so the image starts at column 0.
    const std::int32_t rc = engine_.render(mode, zoom_, height, width, width, wide);
    if (status != nullptr) *status = rc;
    if (rc != 0) return {};
    std::vector<std::uint8_t> out(std::size_t{columns_} * height * 4);
    // Keeps the left columns_ of each row and drops the overlap on the right.
    for (std::uint32_t y = 0; y < height; ++y) {
        std::memcpy(out.data() + std::size_t{y} * columns_ * 4, wide.data() + std::size_t{y} * width * 4,
                    std::size_t{columns_} * 4);
    }
    return out;
}

std::vector<std::vector<std::uint8_t>> windowed_render(const Audio& engine_audio, const std::vector<std::uint32_t>& modes,
                                                       std::uint32_t zoom, std::uint32_t height,
                                                       std::uint32_t window_columns) {
    const std::uint32_t rate = engine_audio.rate;
    const std::uint32_t channels = engine_audio.channels;
    const std::uint64_t n = track_columns(engine_audio.frames(), rate, zoom);
    std::vector<std::vector<std::uint8_t>> pictures(modes.size(), std::vector<std::uint8_t>(n * height * 4));
    DirectEngine engine(rate);
    // Windows advance by window_columns, and the last one may be shorter.
    for (std::uint64_t begin = 0; begin < n; begin += window_columns) {
        const std::uint64_t end = std::min<std::uint64_t>(begin + window_columns, n);
        // The frame count the engine needs before columns up to end can be rendered; near the end
        // it can exceed the audio.
        const std::uint64_t due = kelvane::render::ready_frames(end, rate, zoom);
        const std::uint64_t track_part = std::min<std::uint64_t>(due, engine_audio.frames());
        // Only frames not yet pushed are fed, so the audio enters the engine in order and only
        // once.
        if (engine.frames() < track_part) {
            engine.push(engine_audio.samples.data() + engine.frames() * channels, track_part - engine.frames(), channels);
        }
        // Silence makes up the rest once due passes the end of the track.
        engine.pad_to(due, channels);
        const auto kept = static_cast<std::uint32_t>(end - begin);
        const std::uint32_t width = kept + kelvane::render::kOverlapColumns;
        for (std::size_t m = 0; m < modes.size(); ++m) {
            if (pictures[m].empty()) continue;
            std::vector<std::uint8_t> wide;
            // Ending at end + overlap with a width of kept + overlap puts the first column at end
            // - kept = begin, so the kept columns are exactly this window.
            if (engine.render(modes[m], zoom, height, end + kelvane::render::kOverlapColumns, width, wide) != 0) {
                // An empty picture marks a mode whose render failed, and later windows skip it.
                pictures[m].clear();
                continue;
            }
            for (std::uint32_t y = 0; y < height; ++y) {
                std::memcpy(pictures[m].data() + (std::size_t{y} * n + begin) * 4, wide.data() + std::size_t{y} * width * 4,
                            std::size_t{kept} * 4);
            }
        }
    }
    return pictures;
}

std::vector<std::uint32_t> all_modes() {
    std::vector<std::uint32_t> modes;
    // Mode ids 0 to 12.
    for (std::uint32_t mode = 0; mode < 13; ++mode) modes.push_back(mode);
    return modes;
}

void expect_pictures_match(const RunResult& run, const std::filesystem::path& out_dir, const std::string& base,
                           const Audio& decoded, std::uint32_t zoom, std::uint32_t height,
                           const std::vector<std::uint32_t>& modes) {
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // The reference is built from the same decoded audio, reduced the way the engine input is.
    SingleRender reference(engine_input(decoded), zoom);
    for (std::uint32_t mode : modes) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        const auto path = out_dir / (base + "-mode" + std::to_string(mode) + ".png");
        // A mode unavailable at this rate must produce no file and an error line naming the mode.
        if (kv_mode_status(decoded.rate, mode) != 0) {
            EXPECT_FALSE(std::filesystem::exists(path));
            EXPECT_NE(run.err.find("mode " + std::to_string(mode) + " ("), std::string::npos) << run.err;
            continue;
        }
        const std::uint32_t columns = reference.columns();
        const std::vector<std::uint8_t> direct = reference.render(mode, height);
        const Picture picture = read_png(path);
        ASSERT_EQ(picture.width, columns) << run.err;
        ASSERT_EQ(picture.height, height);
        // The whole picture must match the direct render, every column.
        EXPECT_EQ(first_differing_column(picture, 0, direct, columns, 0, columns), -1);
        EXPECT_NE(run.out.find(path.string() + "\n"), std::string::npos) << run.out;
    }
}

}  // namespace kvtools
