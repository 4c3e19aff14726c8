/*
 * Builds and reads the text that passes between a batch and the process of one project: the words
 * that start it and the status lines it sends back. format_status_line and parse_status_line are
 * two ends of one format, so a change to one needs the matching change to the other. The writer
 * ends its line with a newline, which the reader expects to be cut off already.
 */
#include "tools/batch_status.hpp"

#include <fmt/format.h>

#include <charconv>

std::vector<std::string> child_arguments(const std::string& status_fd, const std::string& out,
                                         const std::string& folder, const std::string& path) {
    // The "--" ends the options, so a path that begins with '-' is still taken as a path.
    return {"--status-fd", status_fd, "-o", out, "--into", folder, "--", path};
}

std::string_view status_kind_name(StatusKind kind) {
    switch (kind) {
        case StatusKind::planned: return "planned";
        case StatusKind::frame: return "frame";
        case StatusKind::damaged: return "damaged";
        case StatusKind::skipped: return "skipped";
        case StatusKind::error: return "error";
    }
    return "error";
}

std::string format_status_line(const StatusLine& line) {
    switch (line.kind) {
        case StatusKind::planned: return fmt::format("planned {}\n", line.frames);
        case StatusKind::frame: return line.written ? "frame 1\n" : "frame 0\n";
        case StatusKind::damaged: return "damaged\n";
        case StatusKind::skipped: return "skipped\n";
        case StatusKind::error: break;
    }
    std::string text = "error " + line.message;
    // The batch splits what it receives at newlines, so a break left in the message would cut it
    // short.
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text + "\n";
}

std::optional<StatusLine> parse_status_line(std::string_view line) {
    StatusLine parsed;
    if (line == "frame 1" || line == "frame 0") {
        parsed.kind = StatusKind::frame;
        parsed.written = line.back() == '1';
    } else if (line == "damaged") {
        parsed.kind = StatusKind::damaged;
    } else if (line == "skipped") {
        parsed.kind = StatusKind::skipped;
    } else if (line.starts_with("error ")) {
        parsed.kind = StatusKind::error;
        parsed.message = line.substr(6);
    } else if (line.starts_with("planned ")) {
        const std::string_view digits = line.substr(8);
        const char* end = digits.data() + digits.size();
        const auto [ptr, ec] = std::from_chars(digits.data(), end, parsed.frames);
        // The number must fill the rest of the line: "planned 12" gives 12, while "planned 12x"
        // stops at the 'x' and is refused.
        if (digits.empty() || digits[0] == '+' || ec != std::errc() || ptr != end) return std::nullopt;
        parsed.kind = StatusKind::planned;
    } else {
        return std::nullopt;
    }
    return parsed;
}
