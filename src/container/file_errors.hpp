#pragma once
// Errors about the project file as a whole, beside format_error's damaged structure.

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
// them. Reaches Python as OSError (errno ESTALE) naming the file.
class file_changed_error : public std::runtime_error {
public:
    file_changed_error(std::string path, const std::string& message)
        : std::runtime_error(message), path_(std::move(path)) {}
    const std::string& path() const noexcept { return path_; }

private:
    std::string path_;
};
