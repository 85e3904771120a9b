#pragma once
// Running kelvane-render as a user does, and the files around it: audio
// written and read with libsndfile, PNGs read with libpng, and the same
// audio rendered directly through the engine for comparison.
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

// Runs the program with `args`, optionally in directory `cwd`.
RunResult run_render(const std::vector<std::string>& args, const std::filesystem::path& cwd = {});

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

struct Audio {
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
    std::vector<float> samples;  // interleaved
    std::size_t frames() const { return channels == 0 ? 0 : samples.size() / channels; }
};

// `format` is a libsndfile format (container | encoding).
void write_audio(const std::filesystem::path& path, int format, const Audio& audio);
Audio read_audio(const std::filesystem::path& path);

struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
    const std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) const { return rgba.data() + (std::size_t{y} * width + x) * 4; }
};

// Empty picture (width 0) when the file cannot be read.
Picture read_png(const std::filesystem::path& path);

// Pixels of column x that are not the opaque black background (silence
// still draws a thin centre line; missing data draws nothing).
std::uint32_t lit_pixels(const Picture& picture, std::uint32_t x);

// Index of the first column of picture[picture_first ...] that differs from
// the rendered `columns` (row-major, same height); -1 when all match.
long first_differing_column(const Picture& picture, std::uint32_t picture_first, const std::vector<std::uint8_t>& rendered,
                            std::uint32_t columns);

// The engine's time grid, as the interface defines it.
std::uint64_t record_frames(std::uint32_t rate);
// Columns that show `frames` frames whole at `zoom` rows per column.
std::uint64_t track_columns(std::uint64_t frames, std::uint32_t rate, std::uint32_t zoom);

// An engine handle fed directly, for reference renders.
class DirectEngine {
public:
    explicit DirectEngine(std::uint32_t rate);
    ~DirectEngine();
    DirectEngine(const DirectEngine&) = delete;
    DirectEngine& operator=(const DirectEngine&) = delete;

    void push(const float* samples, std::size_t frames, std::uint32_t channels);
    // Pushes silence up to whole records covering `columns` columns.
    void pad_to_columns(std::uint64_t columns, std::uint32_t zoom);
    std::uint64_t analysed_rows() const;
    // Renders columns [end - width, end); returns the kv_render status and
    // fills `pixels` on success.
    std::int32_t render(std::uint32_t mode, std::uint32_t zoom, std::uint32_t height, std::uint64_t end,
                        std::uint32_t width, std::vector<std::uint8_t>& pixels);
    std::uint64_t oldest_frame() const;

private:
    std::uint32_t rate_;
    KvProcessor* engine_;
};

std::vector<std::uint32_t> all_modes();

// Checks each of `modes` after a run over `decoded`: a mode the rate lacks
// is noted and not written; a written picture equals the direct render of
// the same audio; a mode the engine cannot draw is reported and not written.
// The exit code is 0 when nothing failed, 3 when some modes failed and
// others were written, 1 when all failed.
void expect_pictures_match(const RunResult& run, const std::filesystem::path& out_dir, const std::string& name,
                           const Audio& decoded, std::uint32_t zoom, std::uint32_t height,
                           const std::vector<std::uint32_t>& modes);

}  // namespace kvtools
