#pragma once
// What reaches the engine from a file's channels: mono and stereo as they
// are, more channels mixed down to one, or the channels the user picked.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/offline_render/result.h"

namespace kelvane::render {

struct ChannelChoice {
    enum class Kind { kAuto, kMix, kPick };
    Kind kind = Kind::kAuto;
    std::vector<std::uint32_t> picked;  // 0-based; one (mono) or two (left, right)
};

// "auto", "mix", "N" or "L,R" with channels counted from 1.
Result<ChannelChoice> parse_channel_choice(std::string_view text);

class ChannelMix {
public:
    // Fails when a picked channel is not in the file.
    static Result<ChannelMix> plan(const ChannelChoice& choice, std::uint32_t file_channels);

    std::uint32_t file_channels() const { return file_channels_; }
    std::uint32_t engine_channels() const { return static_cast<std::uint32_t>(sources_.size()); }
    // What was done, for a note to the user; empty when the channels pass as they are.
    const std::string& note() const { return note_; }

    // The file's channels reach the engine as they are.
    bool passes_through() const;
    // Interleaved frames of file_channels() in, of engine_channels() out.
    void apply(std::span<const float> in, std::vector<float>& out) const;

private:
    std::uint32_t file_channels_ = 0;
    bool mean_ = false;                   // one output channel: the mean of all
    std::vector<std::uint32_t> sources_;  // else the file channel of each output channel
    std::string note_;
};

}  // namespace kelvane::render
