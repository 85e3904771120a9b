#pragma once
// Where the audio comes from: a decoded file or the built-in demo beat.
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
    // Base of the output file names.
    virtual const std::string& name() const = 0;
    // What error messages call the input.
    virtual const std::string& label() const = 0;

    // Reads up to out.size() / channels() interleaved frames; 0 at the end.
    virtual Result<std::size_t> read(std::span<float> out) = 0;
    // Starts again at the first frame.
    virtual Status rewind() = 0;
};

constexpr std::uint32_t kDemoRate = 44100;

std::unique_ptr<AudioSource> make_demo_source(double seconds);

// Opens a file that libsndfile can decode; the message says why not.
Result<std::unique_ptr<AudioSource>> open_audio_file(const std::string& path);

}  // namespace kelvane::render
