#include "tools/dump_progress.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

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

void StatusChannel::planned(std::size_t, std::uint64_t frames) { send(fmt::format("planned {}\n", frames)); }

void StatusChannel::frame_done(std::uint64_t, bool written) { send(written ? "frame 1\n" : "frame 0\n"); }

void StatusChannel::damaged() { send("damaged\n"); }

void StatusChannel::error(const std::string& message) {
    std::string line = message;
    for (char& c : line)
        if (c == '\n') c = ' ';
    send("error " + line + "\n");
}
