#pragma once
// Errors about the project file as a whole, beside format_error's damaged structure.

#include <cerrno>
#include <stdexcept>
#include <string>
#include <utility>

// The bytes hold no project at all: the information header block, the first
// sync-marked block the load reads, is not there. Reaches Python as ValueError.
class not_a_project_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The mapped file no longer has the size it was mapped with: it was cut short or
// extended in place while open, and pages of the mapping may have no bytes behind
// them (errno ESTALE); or a read of the mapping found no bytes behind a page of a
// file of the mapped size (EIO). Reaches Python as OSError with that errno, naming
// the file.
class file_changed_error : public std::runtime_error {
public:
    file_changed_error(std::string path, const std::string& message, int code = ESTALE)
        : std::runtime_error(message), path_(std::move(path)), code_(code) {}
    const std::string& path() const noexcept { return path_; }
    int code() const noexcept { return code_; }

private:
    std::string path_;
    int code_;
};
