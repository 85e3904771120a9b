// The built-in demo beat as an audio source.
#include <algorithm>
#include <cmath>

#include "tools/demo/demo_signal.h"
#include "tools/offline_render/audio_source.h"

namespace kelvane::render {
namespace {

class DemoSource final : public AudioSource {
public:
    // The length is rounded to the nearest whole frame at kDemoRate.
    explicit DemoSource(double seconds)
        : frames_(static_cast<std::uint64_t>(std::llround(seconds * kDemoRate))) {}

    std::uint32_t rate() const override { return kDemoRate; }
    std::uint32_t channels() const override { return 2; }
    // The length is known exactly, unlike a decoded file's.
    std::optional<std::uint64_t> frames_hint() const override { return frames_; }
    const std::string& label() const override { return label_; }

    Result<std::size_t> read(std::span<float> out) override {
        // Reads whole stereo frames only and never past the end: 1001 floats of room give 500
        // frames, and once position_ reaches frames_ each read returns 0.
        const std::size_t frames =
            static_cast<std::size_t>(std::min<std::uint64_t>(out.size() / 2, frames_ - position_));
        // Only the filled part is generated; any room past it is left untouched.
        demo::demo_signal_block(kDemoRate, position_, out.first(frames * 2));
        position_ += frames;
        return frames;
    }

    Status rewind() override {
        // The signal is generated from position_, so resetting it is all a rewind needs.
        position_ = 0;
        return {};
    }

private:
    std::uint64_t frames_;
    std::uint64_t position_ = 0;
    std::string label_ = "the demo signal";
};

}  // namespace

std::unique_ptr<AudioSource> make_demo_source(double seconds) { return std::make_unique<DemoSource>(seconds); }

}  // namespace kelvane::render
