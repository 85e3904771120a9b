#pragma once
// Where the audio comes from: a decoded file, standard input or the
// built-in demo beat.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "tools/offline_render/result.h"

namespace kelvane::render {

class AudioSource {
public:
    virtual ~AudioSource() = default;

    virtual std::uint32_t rate() const = 0;
    virtual std::uint32_t channels() const = 0;
    // The length in frames when the container states it (used for planning
    // and progress only; the real length is what read() delivers).
    virtual std::optional<std::uint64_t> frames_hint() const = 0;
    // What messages call the input.
    virtual const std::string& label() const = 0;

    // Reads up to out.size() / channels() interleaved frames; 0 at the end.
    // A decoding error after the first frames ends the stream early rather
    // than failing it (see ended_early).
    virtual Result<std::size_t> read(std::span<float> out) = 0;
    // Starts again at the first frame.
    virtual Status rewind() = 0;
    // A second, independent reader of the same input that starts at
    // `frame`; null where the input cannot be reopened there. Its frames
    // need not equal this reader's: compressed formats may seek inexactly.
    virtual std::unique_ptr<AudioSource> open_at(std::uint64_t) const { return nullptr; }
    // Once read() returned 0: why the stream stopped before its end, when
    // it did ("it stops after 1:02.5 of the 3:00.0 its header announces").
    virtual std::optional<std::string> ended_early() const { return std::nullopt; }
};

constexpr std::uint32_t kDemoRate = 44100;

std::unique_ptr<AudioSource> make_demo_source(double seconds);

// Opens a file that libsndfile can decode; the message says why not.
Result<std::unique_ptr<AudioSource>> open_audio_file(const std::string& path);

// Copies standard input to an unnamed temporary file first, so that every
// format (and a second pass) works from a pipe.
Result<std::unique_ptr<AudioSource>> open_standard_input();

// "1:02.5" for a number of seconds.
std::string clock_text(double seconds);

}  // namespace kelvane::render
