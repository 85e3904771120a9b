#include "tool_support.h"

#include <cstring>

#include <fcntl.h>
#include <png.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

extern char** environ;

namespace kvtools {
namespace {

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

RunResult run_render(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
    ScratchDir io;
    const std::string out_path = (io / "stdout").string();
    const std::string err_path = (io / "stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

    std::vector<std::string> storage = {KELVANE_RENDER_PROGRAM};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);

    RunResult result;
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, KELVANE_RENDER_PROGRAM, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " KELVANE_RENDER_PROGRAM);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = slurp(out_path);
    result.err = slurp(err_path);
    return result;
}

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvane-tools-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void write_audio(const std::filesystem::path& path, int format, const Audio& audio) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(audio.rate);
    info.channels = static_cast<int>(audio.channels);
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) throw std::runtime_error("cannot write " + path.string() + ": " + sf_strerror(nullptr));
    const sf_count_t frames = static_cast<sf_count_t>(audio.frames());
    const sf_count_t written = sf_writef_float(file, audio.samples.data(), frames);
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
    std::vector<float> block(4096 * audio.channels);
    while (true) {
        const sf_count_t got = sf_readf_float(file, block.data(), 4096);
        if (got <= 0) break;
        audio.samples.insert(audio.samples.end(), block.begin(), block.begin() + got * audio.channels);
    }
    sf_close(file);
    return audio;
}

Picture read_png(const std::filesystem::path& path) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    Picture picture;
    if (png_image_begin_read_from_file(&png, path.c_str()) == 0) return picture;
    png.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(png));
    if (png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr) == 0) {
        png_image_free(&png);
        return picture;
    }
    picture.width = png.width;
    picture.height = png.height;
    picture.rgba = std::move(rgba);
    return picture;
}

std::uint32_t lit_pixels(const Picture& picture, std::uint32_t x) {
    std::uint32_t lit = 0;
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        const std::uint8_t* p = picture.pixel(x, y);
        if (p[0] != 0 || p[1] != 0 || p[2] != 0) ++lit;
    }
    return lit;
}

long first_differing_column(const Picture& picture, std::uint32_t picture_first, const std::vector<std::uint8_t>& rendered,
                            std::uint32_t columns) {
    for (std::uint32_t x = 0; x < columns; ++x) {
        for (std::uint32_t y = 0; y < picture.height; ++y) {
            const std::uint8_t* a = picture.pixel(picture_first + x, y);
            const std::uint8_t* b = rendered.data() + (std::size_t{y} * columns + x) * 4;
            if (std::memcmp(a, b, 4) != 0) return x;
        }
    }
    return -1;
}

std::uint64_t record_frames(std::uint32_t rate) { return std::uint64_t{rate} * 117 / 1000; }

std::uint64_t track_columns(std::uint64_t frames, std::uint32_t rate, std::uint32_t zoom) {
    const std::uint64_t per_column = record_frames(rate) * zoom;
    return (frames * 28 + per_column - 1) / per_column;
}

DirectEngine::DirectEngine(std::uint32_t rate) : rate_(rate), engine_(kv_create(rate)) {
    if (engine_ == nullptr) throw std::runtime_error("kv_create failed");
}

DirectEngine::~DirectEngine() { kv_destroy(engine_); }

void DirectEngine::push(const float* samples, std::size_t frames, std::uint32_t channels) {
    for (std::size_t at = 0; at < frames; at += 8192) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(8192, frames - at));
        ASSERT_EQ(kv_push_interleaved(engine_, samples + at * channels, n, channels), 0);
    }
}

void DirectEngine::pad_to_columns(std::uint64_t columns, std::uint32_t zoom) {
    const std::uint64_t records = (columns * zoom + 27) / 28;
    KvStats stats{};
    kv_stats(engine_, &stats);
    const std::uint64_t target = records * record_frames(rate_);
    const std::vector<float> silence((target - stats.total_frames) * 2, 0.0f);
    push(silence.data(), silence.size() / 2, 2);
}

std::uint64_t DirectEngine::analysed_rows() const {
    KvStats stats{};
    kv_stats(engine_, &stats);
    return stats.analysed_frames / record_frames(rate_) * 28;
}

std::uint64_t DirectEngine::oldest_frame() const {
    KvStats stats{};
    kv_stats(engine_, &stats);
    return stats.oldest_frame;
}

std::int32_t DirectEngine::render(std::uint32_t mode, std::uint32_t zoom, std::uint32_t height, std::uint64_t end,
                                  std::uint32_t width, std::vector<std::uint8_t>& pixels) {
    // The smallest position whose end column is `end`.
    const std::uint64_t position = (end * zoom * record_frames(rate_) + 27) / 28;
    const KvRenderRequest request{mode, width, height, zoom, static_cast<double>(height),
                                  static_cast<std::int64_t>(position)};
    pixels.assign(std::size_t{width} * height * 4, 0);
    KvRenderInfo info{};
    const std::int32_t rc = kv_render(engine_, &request, pixels.data(), pixels.size(), &info);
    if (rc == 0) {
        EXPECT_EQ(info.first_column, static_cast<std::int64_t>(end) - width);
    }
    return rc;
}

std::vector<std::uint32_t> all_modes() {
    std::vector<std::uint32_t> modes;
    for (std::uint32_t mode = 0; mode < 13; ++mode) modes.push_back(mode);
    return modes;
}

void expect_pictures_match(const RunResult& run, const std::filesystem::path& out_dir, const std::string& name,
                           const Audio& decoded, std::uint32_t zoom, std::uint32_t height,
                           const std::vector<std::uint32_t>& modes) {
    const std::uint64_t columns = track_columns(decoded.frames(), decoded.rate, zoom);
    ASSERT_GT(columns, 0u);
    ASSERT_LE(columns, 8192u) << "short files render in one reference call";
    // The program passes on at most the 64 channels that the engine takes.
    const std::uint32_t pushed = std::min<std::uint32_t>(decoded.channels, 64);
    std::vector<float> narrowed;
    for (std::size_t f = 0; f < decoded.frames(); ++f) {
        const float* frame = decoded.samples.data() + f * decoded.channels;
        narrowed.insert(narrowed.end(), frame, frame + pushed);
    }
    DirectEngine engine(decoded.rate);
    engine.push(narrowed.data(), decoded.frames(), pushed);
    engine.pad_to_columns(columns, zoom);

    std::size_t failed = 0;
    std::size_t written = 0;
    for (std::uint32_t mode : modes) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        const auto path = out_dir / (name + "-mode" + std::to_string(mode) + ".png");
        if (kv_mode_status(decoded.rate, mode) != 0) {
            EXPECT_FALSE(std::filesystem::exists(path));
            EXPECT_NE(run.err.find("mode " + std::to_string(mode) + " skipped"), std::string::npos) << run.err;
            continue;
        }
        std::vector<std::uint8_t> direct;
        const std::int32_t rc = engine.render(mode, zoom, height, columns, static_cast<std::uint32_t>(columns), direct);
        if (rc != 0) {
            ++failed;
            EXPECT_FALSE(std::filesystem::exists(path));
            EXPECT_NE(run.err.find("mode " + std::to_string(mode) + " failed: the engine returned status " +
                                   std::to_string(rc)),
                      std::string::npos)
                << run.err;
            continue;
        }
        const Picture picture = read_png(path);
        ASSERT_EQ(picture.width, columns) << run.err;
        ASSERT_EQ(picture.height, height);
        EXPECT_EQ(first_differing_column(picture, 0, direct, static_cast<std::uint32_t>(columns)), -1);
        EXPECT_NE(run.out.find("wrote " + path.string()), std::string::npos) << run.out;
        ++written;
    }
    EXPECT_EQ(run.exit_code, failed == 0 ? 0 : written == 0 ? 1 : 3) << run.err;
}


}  // namespace kvtools
