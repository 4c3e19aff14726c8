#pragma once
// Writing below an output folder that the user named, safely:
//  - everything below it is reached from a handle on it (openat/mkdirat), one name
//    component at a time, and a symbolic link found below it is never followed: it is
//    an error that names it, so a planted link cannot send a write elsewhere;
//  - a file appears whole or not at all: it is written to a temporary in its own
//    folder, ".<name>.vorlen-tmp-XXXXXX", and renamed over its final name when
//    complete (synced first when asked), so a reader never sees a torn file;
//  - the temporaries being written are known to a process-wide list that a signal
//    handler may empty (remove_output_temporaries). A temporary that a SIGKILL
//    strands keeps its telling name; nothing of ours ever reads one back.
// Errors are std::filesystem::filesystem_error (OutputError) naming the path.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

// A failure below the output folder: what() reads "<path>: <problem>".
class OutputError : public std::filesystem::filesystem_error {
public:
    OutputError(const std::string& problem, const std::filesystem::path& path, std::error_code ec);
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& problem() const noexcept { return problem_; }

private:
    std::string problem_;
    std::string message_;
};

struct WriteOptions {
    bool sync = false;  // fsync the file before it takes its name (survives a power cut)
};

class OutputFolder {
public:
    // The folder the user named. Links on the way to it are followed: the path is the
    // user's own choice. With `create`, it and missing parents are created first.
    static OutputFolder open(const std::filesystem::path& path, bool create);

    OutputFolder(OutputFolder&& other) noexcept;
    OutputFolder& operator=(OutputFolder&& other) noexcept;
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;
    ~OutputFolder();

    // The subfolder `name` (one component: no "/", not "", "." or ".."), created if
    // missing. A symbolic link or a file of that name is an error.
    OutputFolder subfolder(const std::string& name) const;

    // Writes `bytes` as the file `name` (one component) of this folder, whole: an
    // existing file of that name is replaced at once, a symbolic link of that name is an
    // error and is left as it is (nothing is written through it). Safe to call from many
    // threads at once.
    void write_file(const std::string& name, std::span<const std::uint8_t> bytes, const WriteOptions& options = {}) const;

    // Makes `name` a hard link to the file `existing` of this folder, appearing whole (a
    // linked temporary renamed into place); a copy of it where the file system makes no
    // such link (EXDEV, EPERM, EMLINK...). Safe to call from many threads at once.
    void link_file(const std::string& existing, const std::string& name, const WriteOptions& options = {}) const;

    // Proves the folder writable by creating and removing a temporary file (permission
    // bits do not tell: root may write anywhere, a read-only file system refuses all).
    void check_writable() const;

    // The path the folder was reached by, for messages.
    const std::filesystem::path& path() const noexcept { return path_; }
    int fd() const noexcept { return fd_; }

private:
    OutputFolder(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}

    int fd_ = -1;
    std::filesystem::path path_;
};

// Whether `name` is the name of one of our temporaries.
bool is_output_temporary(const std::string& name);

// Unlinks every temporary being written right now, in any thread. Async-signal-safe:
// meant for a signal handler that ends the process next.
void remove_output_temporaries() noexcept;
