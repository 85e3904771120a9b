#pragma once
// Running kelvane-render as a user does, and the files around it: audio
// written and read with libsndfile, PNGs read with libpng, and the same
// audio rendered directly through the engine for comparison.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/kv.h"

namespace kvtools {

struct RunResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

struct RunSetup {
    std::filesystem::path cwd;         // empty: the test's own
    std::filesystem::path stdin_file;  // empty: /dev/null
};

// Runs the program with `args` to the end.
RunResult run_render(const std::vector<std::string>& args, const RunSetup& setup = {});

// A fresh directory, removed with everything in it at the end of the scope.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// The program started in the background, its output thrown away.
class RunningRender {
public:
    explicit RunningRender(const std::vector<std::string>& args);
    ~RunningRender();
    pid_t pid() const { return pid_; }
    // Waits for the end; the exit code, or 128 + the signal that ended it.
    int wait();

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

struct Audio {
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
    std::vector<float> samples;  // interleaved
    std::size_t frames() const { return channels == 0 ? 0 : samples.size() / channels; }
};

// `format` is a libsndfile format (container | encoding).
void write_audio(const std::filesystem::path& path, int format, const Audio& audio);
Audio read_audio(const std::filesystem::path& path);
// Stereo noise, never silent, from a fixed seed.
Audio noise(std::uint32_t rate, double seconds, std::uint32_t seed = 7);
// What the program hands the engine from `audio`: mono and stereo as they
// are, more channels as one, their mean.
Audio engine_input(const Audio& audio);

struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
    const std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) const { return rgba.data() + (std::size_t{y} * width + x) * 4; }
};

// Empty picture (width 0) when the file cannot be read.
Picture read_png(const std::filesystem::path& path);
std::string read_file(const std::filesystem::path& path);

// Pixels of column x that are not the opaque black background (silence
// still draws a thin centre line; missing data draws nothing).
std::uint32_t lit_pixels(const Picture& picture, std::uint32_t x);

// Index of the first column of picture[picture_first ...] that differs from
// columns [rendered_first, rendered_first + columns) of the row-major
// `rendered` (rendered_width wide, same height); -1 when all match.
long first_differing_column(const Picture& picture, std::uint32_t picture_first, const std::vector<std::uint8_t>& rendered,
                            std::uint32_t rendered_width, std::uint32_t rendered_first, std::uint32_t columns);

// The engine's time grid, as the interface defines it.
std::uint64_t record_frames(std::uint32_t rate);
// Columns that show `frames` frames whole at `zoom` rows per column.
std::uint64_t track_columns(std::uint64_t frames, std::uint32_t rate, std::uint32_t zoom);

// An engine handle fed directly, for reference renders.
class DirectEngine {
public:
    // All modes, or (faster) only those of `modes`, a mask of mode bits.
    explicit DirectEngine(std::uint32_t rate, std::uint32_t modes = 0x1FFFu);
    ~DirectEngine();
    DirectEngine(const DirectEngine&) = delete;
    DirectEngine& operator=(const DirectEngine&) = delete;

    void push(const float* samples, std::size_t frames, std::uint32_t channels);
    // Pushes silence after a track of `columns` columns, as far as the
    // program pads it (whole records reaching the columns, the program's
    // overlap and its margin).
    void pad_after_track(std::uint64_t columns, std::uint32_t zoom, std::uint32_t channels);
    void pad_to(std::uint64_t frames, std::uint32_t channels);
    std::uint64_t frames() const;
    std::uint64_t analysed_rows() const;
    // Renders columns [end - width, end); returns the kv_render status and
    // fills `pixels` on success.
    std::int32_t render(std::uint32_t mode, std::uint32_t zoom, std::uint32_t height, std::uint64_t end,
                        std::uint32_t width, std::vector<std::uint8_t>& pixels);

private:
    std::uint32_t rate_;
    KvProcessor* engine_;
};

// Whole pictures of a short track (at most about 30 s), each in one engine
// render that reaches past the last column by the program's overlap, so no
// column is at a render's edge.
class SingleRender {
public:
    SingleRender(const Audio& engine_audio, std::uint32_t zoom);
    std::uint32_t columns() const { return columns_; }
    // Row-major, columns() wide; empty when the engine refuses the mode
    // (`status` says why).
    std::vector<std::uint8_t> render(std::uint32_t mode, std::uint32_t height, std::int32_t* status = nullptr);

private:
    DirectEngine engine_;
    std::uint32_t zoom_;
    std::uint32_t columns_;
};

// The program's pictures by its rule, drawn directly: window k (columns
// [k x window, (k + 1) x window) of the track) drawn by a render that
// reaches the overlap further, made once ready_frames() of its last column
// (the track, then silence) are in the engine. One picture per mode,
// row-major; empty for a mode the engine refuses.
std::vector<std::vector<std::uint8_t>> windowed_render(const Audio& engine_audio, const std::vector<std::uint32_t>& modes,
                                                       std::uint32_t zoom, std::uint32_t height,
                                                       std::uint32_t window_columns);

std::vector<std::uint32_t> all_modes();

// Checks each of `modes` after a run over `input` (decoded as the program
// decodes it) whose pictures are full-resolution strips at `zoom`: a mode
// the rate lacks is noted and not written; a written picture equals the
// single render of the same audio. The exit code is 0.
void expect_pictures_match(const RunResult& run, const std::filesystem::path& out_dir, const std::string& base,
                           const Audio& decoded, std::uint32_t zoom, std::uint32_t height,
                           const std::vector<std::uint32_t>& modes);

}  // namespace kvtools
