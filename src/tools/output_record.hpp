#pragma once
// What wrote a project's folder: the record ".vorlen-dump.json" that a dump leaves in
// the folder it wrote, last, once the project is complete. It names the project (path,
// size, modification time, a hash of its first bytes, which hold the information and
// clip headers), the tool's version, the options that shape the files, and the files.
//
// The record's layout is fixed, one item a line, so that a later run reads it back
// without a JSON library (names that are not UTF-8 are written as Python's
// os.fsdecode surrogates, which no JSON library gives back as bytes):
//   {"tool": "vorlen-dump", "version": "0.1.0",
//    "project": {"path": "...", "size": 1476, "mtime_ns": 1765750000000000000, "header_hash": "..."},
//    "options": ["--mark"],
//    "files": [
//     "dump_Intro/Ink/Ink_filedump_0002.png",
//     ...
//    ]}

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* record_file_name = ".vorlen-dump.json";

struct ProjectIdentity {
    std::string path;  // absolute, links resolved
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::string header_hash;  // 16 hex digits

    bool operator==(const ProjectIdentity&) const = default;
};

struct OutputRecord {
    std::string version;
    ProjectIdentity project;
    std::vector<std::string> options;
    std::vector<std::string> files;  // relative to the folder, sorted
};

// The identity of the project file at `path` whose first bytes are `head`.
ProjectIdentity project_identity(const std::string& path, std::string_view head);

std::string format_record(const OutputRecord& record);

// The record of that text; nullopt when it is no record of this layout.
std::optional<OutputRecord> parse_record(std::string_view text);

// Whether two records describe the same dump: the same project, version and options.
bool same_dump(const OutputRecord& a, const OutputRecord& b);
