// Decoding through libsndfile: WAV, FLAC, Ogg Vorbis, MP3 and the rest of
// what the installed library reads.
#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tools/offline_render/audio_source.h"

namespace kelvane::render {
namespace {

// An open decoder and the descriptor under it; closes both.
class SndfileHandle {
public:
    SndfileHandle(SNDFILE* file, int fd) : file_(file), fd_(fd) {}
    SndfileHandle(SndfileHandle&& other) noexcept
        : file_(std::exchange(other.file_, nullptr)), fd_(std::exchange(other.fd_, -1)) {}
    SndfileHandle& operator=(SndfileHandle&& other) noexcept {
        std::swap(file_, other.file_);
        std::swap(fd_, other.fd_);
        return *this;
    }
    SndfileHandle(const SndfileHandle&) = delete;
    SndfileHandle& operator=(const SndfileHandle&) = delete;
    ~SndfileHandle() {
        if (file_ != nullptr) sf_close(file_);
        if (fd_ >= 0) ::close(fd_);
    }

    SNDFILE* get() const { return file_; }

private:
    SNDFILE* file_;
    int fd_;
};

// The path is always a file: opened here so that libsndfile never reads
// standard input for a file named "-".
Result<SndfileHandle> open_sndfile(const std::string& path, SF_INFO& info) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error{"cannot open '" + path + "': " + std::strerror(errno)};
    info = SF_INFO{};
    SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
    if (file == nullptr) {
        const std::string reason = sf_strerror(nullptr);
        ::close(fd);
        return Error{"cannot read '" + path + "' as audio: " + reason};
    }
    return SndfileHandle(file, fd);
}

class SndfileSource final : public AudioSource {
public:
    SndfileSource(std::string path, SndfileHandle file, const SF_INFO& info)
        : path_(std::move(path)),
          name_(std::filesystem::path(path_).stem().string()),
          label_("'" + path_ + "'"),
          file_(std::move(file)),
          info_(info) {
        if (name_.empty()) name_ = "audio";
    }

    std::uint32_t rate() const override { return static_cast<std::uint32_t>(info_.samplerate); }
    std::uint32_t channels() const override { return static_cast<std::uint32_t>(info_.channels); }
    std::optional<std::uint64_t> frames_hint() const override {
        if (info_.frames < 0 || info_.frames == SF_COUNT_MAX) return std::nullopt;
        return static_cast<std::uint64_t>(info_.frames);
    }
    const std::string& name() const override { return name_; }
    const std::string& label() const override { return label_; }

    Result<std::size_t> read(std::span<float> out) override {
        const sf_count_t wanted = static_cast<sf_count_t>(out.size() / channels());
        const sf_count_t got = sf_readf_float(file_.get(), out.data(), wanted);
        if (got < 0 || (got < wanted && sf_error(file_.get()) != SF_ERR_NO_ERROR)) {
            return Error{"cannot decode " + label_ + ": " + sf_strerror(file_.get())};
        }
        return static_cast<std::size_t>(got);
    }

    // Reopened rather than sought: decoders of compressed formats need not
    // seek exactly.
    Status rewind() override {
        SF_INFO info;
        auto reopened = open_sndfile(path_, info);
        if (!reopened.ok()) return Error{reopened.error()};
        file_ = std::move(reopened.value());
        return {};
    }

private:
    std::string path_;
    std::string name_;
    std::string label_;
    SndfileHandle file_;
    SF_INFO info_;
};

}  // namespace

Result<std::unique_ptr<AudioSource>> open_audio_file(const std::string& path) {
    SF_INFO info;
    auto file = open_sndfile(path, info);
    if (!file.ok()) return Error{file.error()};
    if (info.channels <= 0 || info.samplerate <= 0) {
        return Error{"cannot read '" + path + "' as audio: it reports no channels or no sample rate"};
    }
    return std::unique_ptr<AudioSource>(std::make_unique<SndfileSource>(path, std::move(file.value()), info));
}

}  // namespace kelvane::render
