/*
 * Parses the --channels option into a choice, then turns that choice and a file's channel count
 * into a plan for which channels reach the engine. parse_channel_choice handles the user's text
 * first. ChannelMix::plan checks picked channels against the file and writes any note. apply then
 * copies or averages each interleaved frame by that plan, and passes_through lets a caller skip
 * apply when the plan changes nothing.
 */
#include "tools/offline_render/channel_mix.h"

#include <charconv>
#include <optional>

namespace kelvane::render {
namespace {

// Channels are counted from 1, so this is the largest number accepted; anything above it fails to
// parse.
constexpr std::uint32_t kMaxChannelNumber = 65535;

std::optional<std::uint32_t> channel_number(std::string_view text) {
    std::uint32_t value = 0;
    // from_chars reads an unsigned decimal with no sign or leading spaces, and it reports a value
    // too large for 32 bits as an error rather than wrapping.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must use up the whole text: "3" gives index 2, while "", "0", "3x" and "70000"
    // give none.
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value == 0 ||
        value > kMaxChannelNumber) {
        return std::nullopt;
    }
    return value - 1;
}

}  // namespace

Result<ChannelChoice> parse_channel_choice(std::string_view text) {
    if (text == "auto") return ChannelChoice{};
    if (text == "mix") return ChannelChoice{ChannelChoice::Kind::kMix, {}};
    // With no comma, substr(0, npos) takes the whole text as the one channel number.
    const std::size_t comma = text.find(',');
    ChannelChoice choice{ChannelChoice::Kind::kPick, {}};
    const auto first = channel_number(text.substr(0, comma));
    if (first) choice.picked.push_back(*first);
    if (comma != std::string_view::npos) {
        const auto second = channel_number(text.substr(comma + 1));
        if (second) choice.picked.push_back(*second);
    }
    // Each field must parse, so the count of parsed numbers must match the count of fields: "2,x"
    // yields one number where two are wanted, and "1,2,3" fails because "2,3" is not a number.
    const std::size_t wanted = comma == std::string_view::npos ? 1 : 2;
    if (choice.picked.size() != wanted) {
        return Error{"--channels takes 'auto', 'mix', one channel number or two as LEFT,RIGHT, counted from 1 (got '" +
                     std::string(text) + "')"};
    }
    return choice;
}

Result<ChannelMix> ChannelMix::plan(const ChannelChoice& choice, std::uint32_t file_channels) {
    ChannelMix mix;
    mix.file_channels_ = file_channels;
    // For example, "1 channel" or "6 channels".
    const std::string count = std::to_string(file_channels) + (file_channels == 1 ? " channel" : " channels");
    switch (choice.kind) {
        case ChannelChoice::Kind::kAuto:
            if (file_channels <= 2) {
                for (std::uint32_t c = 0; c < file_channels; ++c) mix.sources_.push_back(c);
                return mix;
            }
            mix.mean_ = true;
            // One source entry makes engine_channels() 1 in the mean case; apply never reads the
            // index when mean_ is set.
            mix.sources_ = {0};
            mix.note_ = "it has " + count + ": drawn as one channel, their mean (--channels picks channels instead)";
            return mix;
        case ChannelChoice::Kind::kMix:
            // "mix" on a mono file is a plain pass of channel 0, with no note.
            mix.mean_ = file_channels > 1;
            mix.sources_ = {0};
            if (mix.mean_) mix.note_ = "its " + count + " are drawn as one channel, their mean";
            return mix;
        case ChannelChoice::Kind::kPick:
            break;
    }
    for (std::uint32_t c : choice.picked) {
        if (c >= file_channels) {
            return Error{"--channels asks for channel " + std::to_string(c + 1) + " but it has " + count};
        }
    }
    mix.sources_ = choice.picked;
    if (mix.sources_.size() == 1) {
        mix.note_ = "drawing channel " + std::to_string(mix.sources_[0] + 1) + " of " + count + " as mono";
    } else if (!(file_channels == 2 && mix.sources_[0] == 0 && mix.sources_[1] == 1)) {
        mix.note_ = "drawing channels " + std::to_string(mix.sources_[0] + 1) + " and " +
                    std::to_string(mix.sources_[1] + 1) + " of " + count + " as left and right";
    }
    return mix;
}

bool ChannelMix::passes_through() const {
    if (mean_ || sources_.size() != file_channels_) return false;
    for (std::uint32_t c = 0; c < sources_.size(); ++c) {
        if (sources_[c] != c) return false;
    }
    return true;
}

void ChannelMix::apply(std::span<const float> in, std::vector<float>& out) const {
    // Samples that do not fill a whole frame are dropped: 7 samples of 2 channels give 3 frames.
    const std::size_t frames = in.size() / file_channels_;
    out.resize(frames * engine_channels());
    if (mean_) {
        const float scale = 1.0f / static_cast<float>(file_channels_);
        for (std::size_t f = 0; f < frames; ++f) {
            const float* frame = in.data() + f * file_channels_;
            float sum = 0.0f;
            for (std::uint32_t c = 0; c < file_channels_; ++c) sum += frame[c];
            out[f] = sum * scale;
        }
        return;
    }
    const std::size_t n = sources_.size();
    for (std::size_t f = 0; f < frames; ++f) {
        const float* frame = in.data() + f * file_channels_;
        // Output frame f holds n values, each copied from the file channel that sources_ names for
        // it.
        for (std::size_t c = 0; c < n; ++c) out[f * n + c] = frame[sources_[c]];
    }
}

}  // namespace kelvane::render
