// Decoding through libsndfile: WAV, FLAC, Ogg Vorbis, MP3 and the rest of
// what the installed library reads, from a file or from standard input.
#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <vector>

#include "tools/offline_render/audio_source.h"

namespace kelvane::render {
namespace {

// An open decoder and the descriptor under it; closes both.
class SndfileHandle {
public:
    // Takes ownership of both the decoder and its descriptor.
    SndfileHandle(SNDFILE* file, int fd) : file_(file), fd_(fd) {}
    SndfileHandle(SndfileHandle&& other) noexcept
        : file_(std::exchange(other.file_, nullptr)), fd_(std::exchange(other.fd_, -1)) {}
    // Assignment swaps, so the replaced decoder is closed when the moved-from handle dies. In
    // rewind, that happens as reopened goes out of scope.
    SndfileHandle& operator=(SndfileHandle&& other) noexcept {
        std::swap(file_, other.file_);
        std::swap(fd_, other.fd_);
        return *this;
    }
    SndfileHandle(const SndfileHandle&) = delete;
    SndfileHandle& operator=(const SndfileHandle&) = delete;
    // The decoder is closed before the descriptor. It was opened with SF_FALSE, so libsndfile
    // leaves the descriptor for this class to close.
    ~SndfileHandle() {
        if (file_ != nullptr) sf_close(file_);
        if (fd_ >= 0) ::close(fd_);
    }

    SNDFILE* get() const { return file_; }

private:
    SNDFILE* file_;
    int fd_;
};

// A descriptor that owns itself until handed on.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // After release the destructor closes nothing; the caller owns the descriptor.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// The decoder's notes on the header, where it reports sizes that the file
// does not hold.
std::string decoder_log(SNDFILE* file) {
    // The log is read into a fixed 8192-byte buffer, then trimmed at the first zero byte so only
    // the text that libsndfile wrote remains.
    std::string log(8192, '\0');
    sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    log.resize(std::strlen(log.c_str()));
    return log;
}

struct Overstated {
    std::uint64_t announced = 0;  // bytes of audio data the header announces, 0 if unknown
    std::uint64_t present = 0;    // bytes the file holds
};

// libsndfile notes a chunk whose stated size runs past the end of the file
// as "data : 529200 (should be 317502)" or "*** Chunk size ... > file
// length". Sizes of all ones mean "unknown" (a stream written to a pipe).
std::optional<Overstated> header_overstates(const std::string& log) {
    std::istringstream lines(log);
    std::string line;
    std::optional<Overstated> found;
    // A later data or SSND line replaces an empty finding with real sizes, but a RIFF-type line
    // never overwrites one. With the data line above, the result is {announced 529200, present
    // 317502}.
    while (std::getline(lines, line)) {
        if (line.find("> file length") != std::string::npos) {
            if (!found) found = Overstated{};
            continue;
        }
        char name[16] = {};
        unsigned long long stated = 0;
        unsigned long long actual = 0;
        if (std::sscanf(line.c_str(), " %15s : %llu (should be %llu)", name, &stated, &actual) != 3) continue;
        // A stated size at or above this threshold, or a size of zero, is treated as unknown and
        // skipped.
        if (stated >= 0xFFFFFFF0ull || stated == 0) continue;
        const std::string chunk = name;
        if (chunk == "data" || chunk == "SSND") {
            if (stated > actual) found = Overstated{stated, actual};
        } else if (chunk == "RIFF" || chunk == "riff" || chunk == "FORM" || chunk == "RF64") {
            // One byte is the pad of an odd-sized last chunk that some writers leave out.
            if (stated > actual + 1 && !found) found = Overstated{};
        }
    }
    return found;
}

Result<SndfileHandle> open_sndfile(Descriptor fd, const std::string& label, SF_INFO& info) {
    info = SF_INFO{};
    // On failure the Descriptor still owns the fd and closes it. sf_strerror(nullptr) gives
    // libsndfile's message for the failed open.
    SNDFILE* file = sf_open_fd(fd.get(), SFM_READ, &info, SF_FALSE);
    if (file == nullptr) return Error{"cannot read " + label + " as audio: " + sf_strerror(nullptr)};
    // Ownership of the fd moves to the handle only once the open succeeds.
    return SndfileHandle(file, fd.release());
}

class SndfileSource final : public AudioSource {
public:
    // `path` is reopened to rewind; with a spool descriptor, that is
    // duplicated instead.
    SndfileSource(std::string path, Descriptor spool, std::string label, SndfileHandle file,
                  const SF_INFO& info)
        : path_(std::move(path)),
          spool_(std::move(spool)),
          label_(std::move(label)),
          file_(std::move(file)),
          info_(info),
          overstated_(header_overstates(decoder_log(file_.get()))) {}

    std::uint32_t rate() const override { return static_cast<std::uint32_t>(info_.samplerate); }
    std::uint32_t channels() const override { return static_cast<std::uint32_t>(info_.channels); }
    std::optional<std::uint64_t> frames_hint() const override {
        // A negative count or SF_COUNT_MAX is treated as an unknown length.
        if (info_.frames < 0 || info_.frames == SF_COUNT_MAX) return std::nullopt;
        return static_cast<std::uint64_t>(info_.frames);
    }
    const std::string& label() const override { return label_; }

    Result<std::size_t> read(std::span<float> out) override {
        if (stopped_) return std::size_t{0};
        // The request is in frames: 4096 floats in stereo ask for 2048 frames.
        const sf_count_t wanted = static_cast<sf_count_t>(out.size() / channels());
        const sf_count_t got = sf_readf_float(file_.get(), out.data(), wanted);
        const bool failed = got < 0 || (got < wanted && sf_error(file_.get()) != SF_ERR_NO_ERROR);
        if (failed) {
            const std::string reason = sf_strerror(file_.get());
            // A failure before any frame decoded fails the read. A later failure keeps the frames
            // that arrived, records the reason for ended_early and stops further reads.
            if (frames_read_ == 0 && got <= 0) return Error{"cannot decode " + label_ + ": " + reason};
            decode_error_ = "decoding failed after " + clock_text(seconds(frames_read_ + std::max<sf_count_t>(got, 0))) +
                            ": " + reason;
            stopped_ = true;
        }
        const std::size_t frames = got > 0 ? static_cast<std::size_t>(got) : 0;
        frames_read_ += frames;
        // A read of zero frames is taken as the end, and each later read returns 0 without
        // touching the decoder.
        if (frames == 0) stopped_ = true;
        return frames;
    }

    // Reopened rather than sought: decoders of compressed formats need not
    // seek exactly.
    Status rewind() override {
        auto fd = descriptor(path_, spool_);
        if (!fd.ok()) return Error{fd.error()};
        SF_INFO info;
        auto reopened = open_sndfile(std::move(fd.value()), label_, info);
        if (!reopened.ok()) return Error{reopened.error()};
        file_ = std::move(reopened.value());
        // The counters restart because the reopened decoder begins again at frame 0.
        frames_read_ = 0;
        stopped_ = false;
        decode_error_.reset();
        return {};
    }

    // Standard input's spool is left alone: a duplicate descriptor would
    // share its offset.
    std::unique_ptr<AudioSource> open_at(std::uint64_t frame) const override {
        // A spooled source has no other reader, so the caller gets null and must read it in one
        // stream.
        if (spool_.get() >= 0) return nullptr;
        auto fd = descriptor(path_, spool_);
        if (!fd.ok()) return nullptr;
        SF_INFO info;
        auto file = open_sndfile(std::move(fd.value()), label_, info);
        // A reopened file must match the format the plan was made for, and the seek must land on
        // the exact frame, or the caller gets null.
        if (!file.ok() || info.channels != info_.channels || info.samplerate != info_.samplerate) return nullptr;
        const auto at = static_cast<sf_count_t>(frame);
        if (sf_seek(file.value().get(), at, SEEK_SET) != at) return nullptr;
        auto source = std::make_unique<SndfileSource>(path_, Descriptor{}, label_, std::move(file.value()), info);
        source->frames_read_ = frame;  // its messages count from the track's start
        return source;
    }

    std::optional<std::string> ended_early() const override {
        if (!stopped_) return std::nullopt;
        // The checks run in order: a frame count short of the header's, then a recorded decode
        // error, then the log's note, then an overstated chunk size.
        if (const auto hint = frames_hint(); hint && frames_read_ + tolerance(*hint) < *hint) {
            return "it stops after " + clock_text(seconds(frames_read_)) + " of the " + clock_text(seconds(*hint)) +
                   " its header announces";
        }
        if (decode_error_) return decode_error_;
        const std::string log = decoder_log(file_.get());
        if (log.find("ended unexpectedly") != std::string::npos) {
            return "it stops after " + clock_text(seconds(frames_read_)) + " without the stream's end marker";
        }
        if (overstated_) {
            if (overstated_->present > 0) {
                // The decoded duration is scaled by the ratio of announced to present bytes. With
                // 529200 announced and 317502 present, 10 s decoded reports about 16.7 s
                // announced.
                const double announced = static_cast<double>(frames_read_) * static_cast<double>(overstated_->announced) /
                                         static_cast<double>(overstated_->present);
                return "it stops after " + clock_text(seconds(frames_read_)) + " of the " +
                       clock_text(announced / rate()) + " its header announces";
            }
            return "its header announces more audio than the file holds";
        }
        return std::nullopt;
    }

    static Result<Descriptor> descriptor(const std::string& path, const Descriptor& spool) {
        if (spool.get() >= 0) {
            // The duplicate shares its file offset with the spool. lseek to 0 therefore moves the
            // spool too, so only one reader may use it at a time.
            Descriptor fd(::fcntl(spool.get(), F_DUPFD_CLOEXEC, 0));
            if (fd.get() < 0 || ::lseek(fd.get(), 0, SEEK_SET) != 0) {
                return Error{std::string("cannot reread standard input: ") + std::strerror(errno)};
            }
            return fd;
        }
        Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.get() < 0) return Error{"cannot open '" + path + "': " + std::strerror(errno)};
        return fd;
    }

private:
    double seconds(std::uint64_t frames) const { return static_cast<double>(frames) / rate(); }

    // MP3 headers without a frame count give an estimate from the bit rate.
    std::uint64_t tolerance(std::uint64_t hint) const {
        // For MPEG the allowed shortfall is the larger of 2304 frames and 1% of the hint;
        // 10,000,000 announced frames allow 100,000 missing. Other formats allow none.
        if ((info_.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) return std::max<std::uint64_t>(2304, hint / 100);
        return 0;
    }

    std::string path_;
    Descriptor spool_;
    std::string label_;
    SndfileHandle file_;
    SF_INFO info_;
    std::optional<Overstated> overstated_;
    std::uint64_t frames_read_ = 0;
    bool stopped_ = false;
    std::optional<std::string> decode_error_;
};

Result<std::unique_ptr<AudioSource>> make_source(std::string path, Descriptor spool, std::string label) {
    auto fd = SndfileSource::descriptor(path, spool);
    if (!fd.ok()) return Error{fd.error()};
    SF_INFO info;
    auto file = open_sndfile(std::move(fd.value()), label, info);
    if (!file.ok()) return Error{file.error()};
    // Zero channels or a zero rate would make the divisions in read and seconds invalid, so such a
    // file is refused here.
    if (info.channels <= 0 || info.samplerate <= 0) {
        return Error{"cannot read " + label + " as audio: it reports no channels or no sample rate"};
    }
    return std::unique_ptr<AudioSource>(std::make_unique<SndfileSource>(
        std::move(path), std::move(spool), std::move(label), std::move(file.value()), info));
}

}  // namespace

std::string clock_text(double seconds) {
    // Values are rounded to tenths and negatives are clamped to 0. For example, 65.25 s gives 653
    // tenths, shown as "1:05.3", and 4.5 s is shown as "4.5 s".
    const double tenths = std::round(std::max(0.0, seconds) * 10.0);
    const auto whole = static_cast<std::uint64_t>(tenths / 10.0);
    const auto tenth = static_cast<unsigned>(tenths - static_cast<double>(whole) * 10.0);
    char text[48];
    if (whole >= 60) {
        std::snprintf(text, sizeof text, "%" PRIu64 ":%02u.%u", whole / 60, static_cast<unsigned>(whole % 60), tenth);
    } else {
        std::snprintf(text, sizeof text, "%" PRIu64 ".%u s", whole, tenth);
    }
    return text;
}

Result<std::unique_ptr<AudioSource>> open_audio_file(const std::string& path) {
    return make_source(path, Descriptor{}, "'" + path + "'");
}

Result<std::unique_ptr<AudioSource>> open_standard_input() {
    // A terminal is refused, since reading it would wait for typed input.
    if (::isatty(STDIN_FILENO)) return Error{"standard input is a terminal, not audio; pipe a file into '-'"};
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvane-render-stdin-XXXXXX").string();
    Descriptor spool(::mkostemp(pattern.data(), O_CLOEXEC));
    if (spool.get() < 0) return Error{std::string("cannot spool standard input: ") + std::strerror(errno)};
    ::unlink(pattern.c_str());  // gone with the descriptor, whatever happens
    std::vector<char> buffer(1 << 16);
    while (true) {
        const ssize_t got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            return Error{std::string("cannot read standard input: ") + std::strerror(errno)};
        }
        // write may take only part of the buffer, so the loop continues from done until the whole
        // block is in the spool.
        for (ssize_t done = 0; done < got;) {
            const ssize_t wrote = ::write(spool.get(), buffer.data() + done, static_cast<std::size_t>(got - done));
            if (wrote < 0) {
                if (errno == EINTR) continue;
                return Error{std::string("cannot spool standard input: ") + std::strerror(errno)};
            }
            done += wrote;
        }
    }
    // The path is empty because descriptor reads through the spool whenever one is given.
    return make_source("", std::move(spool), "standard input");
}

}  // namespace kelvane::render
