/*
 * Writes each output under a hidden temporary name beside its target and renames it into place on
 * commit. A fixed table of slots lists the temporaries that exist, so a signal handler can unlink
 * them using only plain memory and unlink. create claims a slot before the file is opened; commit,
 * or abandon through the destructor, frees it. remove_temporary_files_on_signals must run first,
 * both to install the handler and to set the mode new files get.
 */
#include "tools/offline_render/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <utility>

namespace kelvane::render {
namespace {

// Temporary files in progress, for the signal handler: it may read only
// plain memory, so paths live in fixed buffers. A slot is `kReady` only
// while its path is complete.
constexpr int kSlots = 256;
// A path needs room for its terminator, so one of 4096 bytes or more is not listed.
constexpr std::size_t kPathBytes = 4096;
enum SlotState : int { kFree, kWriting, kReady };
struct Slot {
    // Atomic, so the handler sees kReady only after the path copy has finished.
    std::atomic<int> state{kFree};
    char path[kPathBytes];
};
std::array<Slot, kSlots> slots;
// Files created before remove_temporary_files_on_signals runs use 0644; open still applies the
// umask on top of this.
mode_t file_mode = 0644;

int claim_slot(const std::string& path) {
    if (path.size() >= kPathBytes) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        // Moving a slot from free to writing claims it, so two threads never copy into the same
        // slot.
        if (slots[i].state.compare_exchange_strong(expected, kWriting)) {
            std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
            slots[i].state.store(kReady);
            return i;
        }
    }
    // The caller goes on with -1 as its slot.
    return -1;  // more files in flight than slots: only this one is not cleaned up on a signal
}

void release_slot(int slot) {
    // A -1 slot is ignored, so unlisted files can be released like listed ones.
    if (slot >= 0) slots[slot].state.store(kFree);
}

// Only complete paths are unlinked. The default action is then restored and the signal raised
// again, so the process ends as that signal normally ends it.
extern "C" void remove_temporaries_and_die(int signal_number) {
    for (Slot& slot : slots) {
        if (slot.state.load() == kReady) ::unlink(slot.path);
    }
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

// A name that no other run picks: six random letters and digits.
std::string temporary_name(const std::filesystem::path& target) {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Each thread seeds its own generator once, so threads share no generator state.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    std::string name = ".";
    name += target.filename().string();
    name += ".tmp-";
    // sizeof counts the terminating zero, so 1 is subtracted to draw only from the 62 letters and
    // digits.
    for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    // For example, out/a.png gives out/.a.png.tmp- followed by six characters, in the same
    // directory, so the rename stays within one file system.
    return (target.parent_path() / name).string();
}

}  // namespace

void remove_temporary_files_on_signals() {
    // The umask can only be read by setting it, so it is set back at once. A umask of 022 gives
    // files 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    file_mode = 0666 & ~mask;
    struct sigaction action {};
    action.sa_handler = remove_temporaries_and_die;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        struct sigaction old {};
        // A signal ignored by the caller (nohup) stays ignored.
        if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        ::sigaction(s, &action, nullptr);
    }
}

Result<AtomicFile> AtomicFile::create(const std::string& path) {
    // Listed for the signal handler before the file exists, so that no
    // moment leaves a file it does not know of.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temporary = temporary_name(path);
        // A failed claim gives -1 and the file is still created, just not listed.
        const int slot = claim_slot(temporary);
        // O_EXCL means an existing file is never taken over. Only a name clash tries another name;
        // any other error ends the attempt.
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, file_mode);
        if (fd < 0) {
            const int error = errno;
            release_slot(slot);
            if (error == EEXIST) continue;
            return Error{"cannot write '" + path + "': " + std::strerror(error)};
        }
        std::FILE* stream = ::fdopen(fd, "wb");
        if (stream == nullptr) {
            const int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            release_slot(slot);
            return Error{"cannot write '" + path + "': " + std::strerror(error)};
        }
        // The stream and the slot now belong to the AtomicFile.
        return AtomicFile(path, std::move(temporary), stream, slot);
    }
    return Error{"cannot write '" + path + "': no free temporary name beside it"};
}

AtomicFile::AtomicFile(std::string path, std::string temporary, std::FILE* stream, int slot)
    : path_(std::move(path)), temporary_(std::move(temporary)), stream_(stream), slot_(slot) {}

// The moved-from file is left with no stream and slot -1, so its destructor does nothing.
AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : path_(std::move(other.path_)),
      temporary_(std::move(other.temporary_)),
      stream_(std::exchange(other.stream_, nullptr)),
      slot_(std::exchange(other.slot_, -1)) {}

AtomicFile::~AtomicFile() { abandon(); }

void AtomicFile::abandon() {
    // Does nothing after commit or a move, since both leave the stream null.
    if (stream_ == nullptr) return;
    std::fclose(stream_);
    stream_ = nullptr;
    ::unlink(temporary_.c_str());
    release_slot(std::exchange(slot_, -1));
}

Status AtomicFile::commit() {
    const bool written = std::fflush(stream_) == 0 && std::ferror(stream_) == 0;
    // Saved before fclose can overwrite errno. The reason then comes from this saved value when
    // the flush failed, and from the current errno when fclose or rename failed.
    const int error = errno;
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    // On failure, the target keeps whatever it held before and the temporary is removed.
    if (!written || !closed || ::rename(temporary_.c_str(), path_.c_str()) != 0) {
        const std::string reason = std::strerror(written && closed ? errno : error);
        ::unlink(temporary_.c_str());
        release_slot(std::exchange(slot_, -1));
        return Error{"cannot write '" + path_ + "': " + reason};
    }
    release_slot(std::exchange(slot_, -1));
    return {};
}

Status write_file(const std::string& path, std::span<const char> bytes) {
    auto file = AtomicFile::create(path);
    if (!file.ok()) return Error{file.error()};
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.value().stream()) != bytes.size()) {
        // Returning here destroys the file, which unlinks the temporary.
        return Error{"cannot write '" + path + "': " + std::strerror(errno)};
    }
    return file.value().commit();
}

}  // namespace kelvane::render
