/*
 * Writes files into a folder so that a reader finds either the earlier file or the complete new
 * one: the bytes go to a hidden temporary beside the target, which is renamed into place once
 * closed. OutputFolder holds an open directory, and names below it are resolved relative to that
 * descriptor, not by path. Temporary ties a file, its descriptor and a slot in a global table to
 * one lifetime, and remove_output_temporaries reads that table to unlink what is still unfinished.
 */
#include "export/output/output_folder.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/fd_write.hpp"

namespace fs = std::filesystem;

namespace {

// The literal 12 in temp_name_keep is this marker's length, so the two must change together. With
// a NAME_MAX of 255, up to 236 bytes of the final name are kept: 255 less the leading dot, the
// marker and six suffix characters.
constexpr const char* temp_marker = ".vorlen-tmp-";
constexpr std::size_t temp_suffix_chars = 6;
// The temporary holds this much of the final name at most, so that it stays within
// NAME_MAX for any final name that fits.
constexpr std::size_t temp_name_keep = NAME_MAX - 1 - 12 - temp_suffix_chars;

std::error_code errno_code(int error) { return {error, std::generic_category()}; }

// A slash or ".." would lead out of the folder, and a NUL would end the name early once it is
// passed as a C string.
bool is_component(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

void require_component(const std::string& name, const fs::path& folder) {
    if (!is_component(name)) {
        throw OutputError("not a single file name: \"" + name + "\"", folder / name, errno_code(EINVAL));
    }
}

// Examines the entry itself, not its target. A name that does not exist or cannot be examined
// counts as no link.
bool is_link(int dir, const std::string& name) {
    struct stat st {};
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

[[noreturn]] void throw_link(const fs::path& path) {
    throw OutputError("a symbolic link is in the way; links inside the output folder are not followed", path,
                      errno_code(ELOOP));
}

// The list of temporaries being written, for a signal handler: a fixed array of slots,
// each filled by one writer and read by the handler under a generation count (a slot
// whose count changed while it was read is skipped), so no lock is ever taken.
constexpr std::size_t temp_slots = 512;

struct TempSlot {
    std::atomic<std::uint32_t> state{0};  // 0 free, 1 claimed, 2 live
    // Goes up before and after dir and name are rewritten, and once more on release, so a reader
    // can tell that they changed under it.
    std::atomic<std::uint32_t> generation{0};
    std::atomic<int> dir{-1};
    std::array<std::atomic<char>, NAME_MAX + 1> name{};
};

std::array<TempSlot, temp_slots> slots;

// A signal handler may interrupt a thread in the middle of a store; an atomic built on a hidden
// lock could then block it for good.
static_assert(std::atomic<std::uint32_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
              std::atomic<char>::is_always_lock_free);

std::atomic<std::uint64_t> temp_counter{0};

// Six characters that differ between calls, processes and runs; O_EXCL settles the rest.
std::string temp_suffix() {
    static const std::uint64_t seed =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<std::uint64_t>(::getpid()) << 32);
    // The counter gives each call a different input, and the mixing spreads that difference over
    // the whole word, of which only six base-62 digits are used.
    std::uint64_t x = seed + 0x9E3779B97F4A7C15ull * (temp_counter.fetch_add(1, std::memory_order_relaxed) + 1);
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string s(temp_suffix_chars, 'x');
    for (char& c : s) {
        // The alphabet has 62 characters, so the remainder, 0 to 61, cannot reach the array's
        // closing NUL.
        c = alphabet[x % 62];
        x /= 62;
    }
    return s;
}

// One temporary file: created in the folder, listed while it exists under its own
// name, unlinked when it goes unless it was renamed into place.
class Temporary {
public:
    Temporary(int dir, const std::string& final_name, const fs::path& folder) : dir_(dir) {
        claim_slot();
        const std::string kept = final_name.substr(0, temp_name_keep);
        for (int attempt = 0; attempt < 100; ++attempt) {
            name_ = "." + kept + temp_marker + temp_suffix();
            // Listed before it is created, so a signal between the two steps cannot miss the file;
            // unlinking a name that does not exist yet just fails.
            publish();
            fd_ = ::openat(dir_, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd_ >= 0) return;
            // Only a name already taken is worth another try with a new suffix.
            if (errno != EEXIST) break;
        }
        const int error = errno;
        // The destructor does not run when the constructor throws, so the slot is given back here.
        // errno was saved first, since later calls may change it.
        release_slot();
        throw OutputError(std::string("cannot create a file in this folder: ") + std::strerror(error), folder,
                          errno_code(error));
    }
    ~Temporary() {
        if (fd_ >= 0) ::close(fd_);
        if (!renamed_) ::unlinkat(dir_, name_.c_str(), 0);
        // Released last, so the file stays listed until it is unlinked.
        release_slot();
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    int fd() const noexcept { return fd_; }
    const std::string& name() const noexcept { return name_; }
    // Closes the file; the errno of a failed close, or 0.
    int close() {
        const int result = ::close(fd_);
        // Cleared even if close failed, so the destructor does not close a number that may
        // meanwhile belong to another file.
        fd_ = -1;
        return result == 0 ? 0 : errno;
    }
    void renamed() noexcept { renamed_ = true; }

private:
    void claim_slot() {
        for (;;) {
            for (TempSlot& s : slots) {
                // A failed exchange overwrites `free` with the state it found, so each slot needs
                // a fresh 0.
                std::uint32_t free = 0;
                if (s.state.compare_exchange_strong(free, 1, std::memory_order_acquire)) {
                    slot_ = &s;
                    return;
                }
            }
            std::this_thread::yield();  // more writers than slots: wait for one to finish
        }
    }
    void publish() {
        // On a retry the slot is still live under the previous name; leaving state 2 makes the
        // handler pass over it during the rewrite.
        slot_->state.store(1, std::memory_order_relaxed);
        slot_->generation.fetch_add(1, std::memory_order_acq_rel);
        slot_->dir.store(dir_, std::memory_order_relaxed);
        // Runs up to and including size(), so the closing NUL is copied too; the handler finds the
        // end by it.
        for (std::size_t i = 0; i <= name_.size(); ++i) slot_->name[i].store(name_.c_str()[i], std::memory_order_relaxed);
        slot_->generation.fetch_add(1, std::memory_order_acq_rel);
        // The release store comes last, so whoever reads 2 with acquire also sees the name and
        // directory stored before it.
        slot_->state.store(2, std::memory_order_release);
    }
    void release_slot() noexcept {
        if (slot_ == nullptr) return;
        slot_->generation.fetch_add(1, std::memory_order_acq_rel);
        slot_->state.store(0, std::memory_order_release);
        slot_ = nullptr;
    }

    int dir_;
    int fd_ = -1;
    std::string name_;
    bool renamed_ = false;
    TempSlot* slot_ = nullptr;
};

}  // namespace

OutputError::OutputError(const std::string& problem, const fs::path& path, std::error_code ec)
    : fs::filesystem_error(problem, path, ec), problem_(problem), message_(path.string() + ": " + problem) {}

OutputFolder OutputFolder::open(const fs::path& path, bool create) {
    if (create) {
        std::error_code ec;
        fs::create_directories(path, ec);
        if (ec) throw OutputError("cannot create the output folder: " + ec.message(), path, ec);
    }
    // Without O_NOFOLLOW, unlike in subfolder: the output folder itself may be reached through a
    // symbolic link.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOTDIR) throw OutputError("the output folder is not a folder", path, errno_code(error));
        throw OutputError(std::string("cannot open the output folder: ") + std::strerror(error), path,
                          errno_code(error));
    }
    return OutputFolder(fd, path);
}

OutputFolder::OutputFolder(OutputFolder&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
    // Leaves the source without a descriptor, so just one of the two objects closes it.
    other.fd_ = -1;
}

OutputFolder& OutputFolder::operator=(OutputFolder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

OutputFolder::~OutputFolder() {
    if (fd_ >= 0) ::close(fd_);
}

OutputFolder OutputFolder::subfolder(const std::string& name) const {
    require_component(name, path_);
    const fs::path path = path_ / name;
    // An existing entry is accepted here; the openat below then fails unless it is a real folder.
    if (::mkdirat(fd_, name.c_str(), 0777) != 0 && errno != EEXIST) {
        const int error = errno;
        throw OutputError(std::string("cannot create the folder: ") + std::strerror(error), path, errno_code(error));
    }
    const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        // Asked before ENOTDIR is looked at, because a link can fail with that error too and
        // deserves its own message.
        if (is_link(fd_, name)) throw_link(path);
        if (error == ENOTDIR) throw OutputError("not a folder, and a folder is to be written here", path, errno_code(error));
        throw OutputError(std::string("cannot open the folder: ") + std::strerror(error), path, errno_code(error));
    }
    return OutputFolder(fd, path);
}

void OutputFolder::write_file(const std::string& name, std::span<const std::uint8_t> bytes,
                              const WriteOptions& options) const {
    require_component(name, path_);
    const fs::path path = path_ / name;
    // Renaming over a link would replace the link itself, never its target; it is
    // refused all the same, since someone put it there meaning something by it.
    if (is_link(fd_, name)) throw_link(path);

    // From here on a throw destroys `temp`, which unlinks the unfinished file; a file already
    // under the final name stays untouched until the rename.
    Temporary temp(fd_, name, path_);
    auto fail = [&](const char* what, int error) {
        throw OutputError(std::string(what) + ": " + std::strerror(error), path, errno_code(error));
    };
    if (const int error = write_all(temp.fd(), bytes.data(), bytes.size()); error != 0) fail("cannot write", error);
    // Has to precede the rename, so that the final name does not come to stand for data that has
    // not reached the disk.
    if (options.sync && ::fsync(temp.fd()) != 0) fail("cannot sync", errno);
    // Some file systems report a failed write only on close, so the result is checked before the
    // file takes its final name.
    if (const int error = temp.close(); error != 0) fail("cannot write", error);
    if (::renameat(fd_, temp.name().c_str(), fd_, name.c_str()) != 0) fail("cannot rename the finished file into place", errno);
    temp.renamed();
}

void OutputFolder::check_writable() const {
    const std::string probe = "probe";
    // Creating the file is the whole test: it throws if that fails, and the destructor removes the
    // file at once.
    Temporary temp(fd_, probe, path_);
}

bool is_output_temporary(const std::string& name) {
    // Judges by the name alone: a leading dot and the marker anywhere in it.
    return name.size() > 1 && name[0] == '.' && name.find(temp_marker) != std::string::npos;
}

// Fit to run in a signal handler: it takes no lock, allocates nothing, and unlinkat is among the
// calls POSIX allows there.
void remove_output_temporaries() noexcept {
    for (TempSlot& s : slots) {
        const std::uint32_t before = s.generation.load(std::memory_order_acquire);
        if (s.state.load(std::memory_order_acquire) != 2) continue;
        char name[NAME_MAX + 1];
        std::size_t i = 0;
        for (; i < NAME_MAX; ++i) {
            name[i] = s.name[i].load(std::memory_order_relaxed);
            if (name[i] == '\0') break;
        }
        // Closes the text also when the loop ran through all NAME_MAX characters without meeting a
        // NUL.
        name[i] = '\0';
        const int dir = s.dir.load(std::memory_order_relaxed);
        if (s.generation.load(std::memory_order_acquire) != before) continue;  // changed while read
        ::unlinkat(dir, name, 0);
    }
}
