#pragma once
// The protocol between a batch and each project's process, defined once: how the batch
// starts the process, and the status lines the process writes to it, one per event,
// on the descriptor given by --status-fd. vorlen-dump's batch and vorlen_batch both
// speak it; tests/data/batch_status_lines.json is the table both are tested against.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Where the process of a project finds its status pipe.
inline constexpr int status_fd_in_child = 3;

// The words after the batch's own options:
// "--status-fd FD -o OUT --into FOLDER -- PATH".
std::vector<std::string> child_arguments(const std::string& status_fd, const std::string& out,
                                         const std::string& folder, const std::string& path);

enum class StatusKind {
    planned,  // "planned F": the project will go through F more positions
    frame,    // "frame 1" or "frame 0": a position is done; 1 when a file was written
    damaged,  // "damaged": a damaged frame was met
    skipped,  // "skipped": the folder's record matched; nothing was written
    error,    // "error MESSAGE": why the project failed, on one line
};

struct StatusLine {
    StatusKind kind = StatusKind::frame;
    std::uint64_t frames = 0;  // planned
    bool written = false;      // frame
    std::string message;       // error
};

// "planned", "frame", "damaged", "skipped", "error".
std::string_view status_kind_name(StatusKind kind);

// The line with its '\n'; line breaks inside an error's message become spaces.
std::string format_status_line(const StatusLine& line);

// The line (without its '\n'); nullopt for a line of no kind above.
std::optional<StatusLine> parse_status_line(std::string_view line);
