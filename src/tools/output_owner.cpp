/*
 * Lets one dump at a time own an output folder and keeps a record of the files it put there.
 * open_owned_output locks the folder, compares its record with the coming run and notes which
 * files exist. After the dump, finish compares that note with the folder to learn what was
 * written, removes what the previous run recorded but this one did not write again, and stores the
 * new record. abandon is the other way out: it takes back a folder this run created, provided
 * nothing but empty folders is left in it.
 */
#include "tools/output_owner.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "tools/stop_signals.hpp"

namespace {

// A dump writes at most this deep below its folder: clip folder, layer folder, file.
constexpr int walk_depth = 4;

// The bytes of the record in `folder`, or nullopt when there is none (or it cannot be read).
std::optional<std::string> read_record(const OutputFolder& folder) {
    const int fd = ::openat(folder.fd(), record_file_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// Every file below the directory `dir` (taken over and closed), as "prefix/name" and
// its inode; the lock, the record and our temporaries left out, the temporaries
// (left by a run that was killed) removed. Symbolic links are listed, never followed.
void walk(int dir, const std::string& prefix, int depth, FolderFiles& files) {
    // On success the stream owns dir and closedir closes it; on failure dir is still ours to
    // close.
    DIR* stream = ::fdopendir(dir);
    if (stream == nullptr) {
        ::close(dir);
        return;
    }
    while (const dirent* entry = ::readdir(stream)) {
        const std::string name = entry->d_name;
        // The lock and the record are left out only at the top, where the prefix is empty; files
        // of those names further down are listed like others.
        if (name == "." || name == ".." || (prefix.empty() && (name == lock_file_name || name == record_file_name)))
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(stream), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            const int sub = ::openat(::dirfd(stream), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // With a walk_depth of 4, a/b/c/file is still listed, but a folder a/b/c/d is not
            // entered.
            if (depth > 1 && sub >= 0) {
                walk(sub, prefix + name + "/", depth - 1, files);
            } else if (sub >= 0) {
                ::close(sub);
            }
        } else if (is_output_temporary(name)) {
            ::unlinkat(::dirfd(stream), name.c_str(), 0);
        } else {
            files.emplace(prefix + name, static_cast<unsigned long>(st.st_ino));
        }
    }
    ::closedir(stream);
}

FolderFiles folder_files(const OutputFolder& folder) {
    FolderFiles files;
    // Opens the folder anew because walk closes what it is given, and folder.fd() has to stay
    // open. A dup would not do as well, since it shares the read position.
    const int dir = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) walk(dir, "", walk_depth, files);
    return files;
}

// Removes `relative` below the folder and then its folders that are left empty.
void remove_file(const OutputFolder& folder, const std::string& relative) {
    if (::unlinkat(folder.fd(), relative.c_str(), 0) != 0) return;
    // After "a/b/c.png" this tries "a/b", then "a". Removing a folder that still holds something
    // fails, which ends the climb. The test for slash > 0 keeps slash - 1 from wrapping round.
    for (auto slash = relative.rfind('/'); slash != std::string::npos && slash > 0; slash = relative.rfind('/', slash - 1)) {
        if (::unlinkat(folder.fd(), relative.substr(0, slash).c_str(), AT_REMOVEDIR) != 0) break;
    }
}

// Asks only whether the names exist, not what the files contain; an empty list counts as present.
bool all_present(const OutputFolder& folder, const std::vector<std::string>& files) {
    struct stat st {};
    return std::all_of(files.begin(), files.end(), [&](const std::string& f) {
        return ::fstatat(folder.fd(), f.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    });
}

}  // namespace

void lock_folder(const OutputFolder& folder, bool wait) {
    // Kept open, close-on-exec, until the process ends.
    const int fd = ::openat(folder.fd(), lock_file_name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int error = errno;
        throw OutputError(std::string("cannot make the lock file: ") + std::strerror(error),
                          folder.path() / lock_file_name, {error, std::generic_category()});
    }
    // Tries without blocking and sleeps 100 ms between tries, so that a waiting run can print its
    // notice once and still react to a stop signal. A blocking flock would give no chance for
    // either.
    for (bool told = false; ::flock(fd, LOCK_EX | LOCK_NB) != 0;) {
        const int error = errno;
        if (error == EINTR) continue;
        if (error != EWOULDBLOCK) {
            ::close(fd);
            throw OwnerError(fmt::format("{}: cannot lock the folder: {}", folder.path().string(), std::strerror(error)));
        }
        if (!wait) {
            ::close(fd);
            throw OwnerError(fmt::format("{}: another vorlen-dump is writing into this folder (use --wait to wait for it)",
                                         folder.path().string()));
        }
        if (stop_signal() != 0) {
            ::close(fd);
            throw OwnerError(fmt::format("{}: stopped while waiting for the folder", folder.path().string()));
        }
        if (!told) std::fprintf(stderr, "vorlen-dump: %s: waiting for another vorlen-dump\n", folder.path().c_str());
        told = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void OwnedOutput::finish() {
    const FolderFiles after = folder_files(folder_);
    std::set<std::string> written;
    for (const auto& [name, inode] : after) {
        const auto before = before_.find(name);
        // Pictures are renamed into place, so one that is written again has a new inode. With
        // a.png 10 and b.png 11 before, and a.png 20, b.png 11 and c.png 12 after, a.png and c.png
        // count as written.
        if (before == before_.end() || before->second != inode) written.insert(name);
    }
    if (previous_) {
        for (const std::string& name : previous_->files) {
            const auto now = after.find(name);
            // Only names in the previous record are candidates, so a file that someone else put
            // into the folder stays, even though this run did not write it.
            if (written.count(name) == 0 && now != after.end()) remove_file(folder_, name);
        }
    }
    record_.files.assign(written.begin(), written.end());
    const std::string text = format_record(record_);
    // Stored last: a run that ends earlier leaves the previous record in place.
    folder_.write_file(record_file_name, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                       WriteOptions{});
}

namespace {

// Removes the empty folders below the directory `dir` (taken over and closed); whether
// none but empty folders was there.
bool remove_empty_folders(int dir) {
    DIR* stream = ::fdopendir(dir);
    if (stream == nullptr) {
        ::close(dir);
        return false;
    }
    bool empty = true;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const int sub = ::openat(::dirfd(stream), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // A plain file or a link fails to open as a directory and so makes the result false. A
        // subfolder is emptied before its own removal is tried. The loop goes on after a failure,
        // so that empty folders beside a file are still removed.
        if (sub < 0 || !remove_empty_folders(sub) || ::unlinkat(::dirfd(stream), name.c_str(), AT_REMOVEDIR) != 0) {
            empty = false;
        }
    }
    ::closedir(stream);
    return empty;
}

}  // namespace

void OwnedOutput::abandon() {
    // A folder that was there before this run is kept, even when it is empty.
    if (!created_) return;
    ::unlinkat(folder_.fd(), lock_file_name, 0);
    // The lock file has to be gone by now, or it would count as content and keep the folder. The
    // descriptor is closed by remove_empty_folders.
    const int dir = ::openat(folder_.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0 && remove_empty_folders(dir)) ::rmdir(folder_.path().c_str());
}

OwnedOutput open_owned_output(const DumpCommandOptions& options, const std::string& project, std::string_view head) {
    std::error_code ec;
    const std::filesystem::path where = options.into.empty() ? std::filesystem::path(options.output)
                                                             : std::filesystem::path(options.output) / options.into;
    // Asked before the folder is opened, since afterwards it exists in either case. The status is
    // that of a link itself, so a dangling link counts as existing.
    const bool created = !std::filesystem::exists(std::filesystem::symlink_status(where, ec));
    OutputFolder folder = OutputFolder::open(options.output, true);
    if (!options.into.empty()) folder = folder.subfolder(options.into);
    folder.check_writable();
    // Comes before the record and the files are read, so that another run holding the lock cannot
    // change them in between.
    lock_folder(folder, options.wait);

    OutputRecord record;
    record.version = VORLEN_VERSION;
    record.project = project_identity(project, head);
    record.options = output_shaping_options(options);
    std::optional<OutputRecord> previous;
    if (const auto text = read_record(folder)) previous = parse_record(*text);
    // A folder without a record is accepted, whatever files it holds; only a record that names
    // another project path stops the run.
    if (previous && previous->project.path != record.project.path && !options.force) {
        throw OwnerError(fmt::format("{} holds the dump of {}; use --force to write another project into it",
                                     folder.path().string(), previous->project.path));
    }
    // The cheap comparison of records comes first; the files are looked up, one call each, only
    // when it succeeds.
    const bool skip = options.skip_unchanged && previous && same_dump(*previous, record) &&
                      all_present(folder, previous->files);
    // A skipped project needs no walk. Its empty list would make finish take every file in the
    // folder for newly written.
    FolderFiles before = skip ? FolderFiles{} : folder_files(folder);
    OwnedOutput output(std::move(folder), created, std::move(record), std::move(previous), std::move(before));
    output.skipped = skip;
    return output;
}
