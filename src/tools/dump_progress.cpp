#include "tools/dump_progress.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

#include "tools/batch_status.hpp"

LayerProgress::LayerProgress(std::FILE* stream) : stream_(stream), terminal_(isatty(fileno(stream)) != 0) {}

void LayerProgress::show(const char* end) {
    const std::string line = fmt::format("[layer {}/{}] {}: {}/{} frames", index_, count_, name_, done_, frames_);
    if (terminal_) {
        std::fprintf(stream_, "\r%s\033[K%s", line.c_str(), end);
    } else {
        std::fprintf(stream_, "%s%s", line.c_str(), end);
    }
    std::fflush(stream_);
}

void LayerProgress::layer_started(std::size_t index, std::size_t count, const std::string& name,
                                  std::uint64_t frames) {
    index_ = index;
    count_ = count;
    name_ = name;
    frames_ = frames;
    done_ = 0;
    if (terminal_) show("");
}

void LayerProgress::frame_done(std::uint64_t done, bool) {
    done_ = done;
    if (terminal_) show("");
}

void LayerProgress::layer_done() { show("\n"); }

void StatusChannel::send(const std::string& line) {
    std::size_t sent = 0;
    while (sent < line.size()) {
        const ssize_t n = ::write(fd_, line.data() + sent, line.size() - sent);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the batch is gone; the dump goes on without it
        sent += static_cast<std::size_t>(n);
    }
}

void StatusChannel::planned(std::size_t, std::uint64_t frames) {
    send(format_status_line({StatusKind::planned, frames, false, {}}));
}

void StatusChannel::frame_done(std::uint64_t, bool written) {
    send(format_status_line({StatusKind::frame, 0, written, {}}));
}

void StatusChannel::damaged() { send(format_status_line({StatusKind::damaged, 0, false, {}})); }

void StatusChannel::skipped() { send(format_status_line({StatusKind::skipped, 0, false, {}})); }

void StatusChannel::error(const std::string& message) {
    send(format_status_line({StatusKind::error, 0, false, message}));
}
