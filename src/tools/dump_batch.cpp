#include "tools/dump_batch.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "base/fd_write.hpp"
#include "base/parent_death.hpp"
#include "base/terminal_line.hpp"
#include "tools/batch_status.hpp"
#include "tools/stop_signals.hpp"

namespace {

struct Child {
    const BatchProject* project = nullptr;
    pid_t pid = -1;
    int fds[3] = {-1, -1, -1};  // stdout, stderr, status
    std::string out, err, status_buffer;  // what came after the last whole line
    std::uint64_t planned = 0, done = 0, written = 0, damaged = 0;
    std::string error;
    bool skipped = false;
};

// "[batch] i/n projects, k/m frames": rewritten in place on a terminal, else a line
// as each project ends.
class BatchProgress {
public:
    BatchProgress(std::size_t total, TerminalLine& line) : total_(total), line_(line) {}

    void update(std::size_t finished, std::uint64_t frames_done, std::uint64_t frames_planned, bool project_ended) {
        const std::string text =
            fmt::format("[batch] {}/{} projects, {}/{} frames", finished, total_, frames_done, frames_planned);
        if (line_.on_terminal()) {
            line_.show(text);
        } else if (project_ended) {
            line_.keep(text);
        }
    }

private:
    std::size_t total_;
    TerminalLine& line_;
};

void parse_status(Child& child) {
    std::size_t start = 0;
    for (std::size_t end; (end = child.status_buffer.find('\n', start)) != std::string::npos; start = end + 1) {
        const auto line = parse_status_line(std::string_view(child.status_buffer).substr(start, end - start));
        if (!line) continue;
        switch (line->kind) {
            case StatusKind::planned: child.planned += line->frames; break;
            case StatusKind::frame:
                ++child.done;
                if (line->written) ++child.written;
                break;
            case StatusKind::damaged: ++child.damaged; break;
            case StatusKind::skipped: child.skipped = true; break;
            case StatusKind::error: child.error = line->message; break;
        }
    }
    child.status_buffer.erase(0, start);
    // No status line is this long: a process that writes one is not heard.
    if (child.status_buffer.size() > (1u << 16)) child.status_buffer.clear();
}

// Puts `from` at descriptor `to` for the program the child runs next.
bool place_fd(int from, int to) {
    if (from == to) return ::fcntl(to, F_SETFD, 0) == 0;  // dup2 would keep its close-on-exec
    return ::dup2(from, to) == to;
}

// Starts the child; on failure returns the reason and starts nothing.
std::string start_child(Child& child, const std::string& self, const std::vector<std::string>& args,
                        const std::string& out) {
    int pipes[3][2];
    for (int i = 0; i < 3; ++i) {
        if (::pipe2(pipes[i], O_CLOEXEC) != 0) {
            const std::string reason = std::strerror(errno);
            for (int j = 0; j < i; ++j) {
                ::close(pipes[j][0]);
                ::close(pipes[j][1]);
            }
            return reason;
        }
    }
    std::vector<std::string> argv_strings = args;
    argv_strings.insert(argv_strings.begin(), self);
    for (std::string& word : child_arguments(std::to_string(status_fd_in_child), out, child.project->folder,
                                             child.project->path)) {
        argv_strings.push_back(std::move(word));
    }
    std::vector<char*> argv;
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        const std::string reason = std::strerror(errno);
        for (auto& p : pipes) {
            ::close(p[0]);
            ::close(p[1]);
        }
        return reason;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here on. The child ends with the batch,
        // however the batch ends (also by SIGKILL); a batch gone before the request took
        // effect has left the child to another parent.
        if (!end_with_parent(parent)) ::_exit(127);
        if (!place_fd(pipes[0][1], STDOUT_FILENO) || !place_fd(pipes[1][1], STDERR_FILENO) ||
            !place_fd(pipes[2][1], status_fd_in_child)) {
            ::_exit(127);
        }
        ::execv(self.c_str(), argv.data());
        ::_exit(127);
    }
    child.pid = pid;
    add_stop_child(pid);
    for (int i = 0; i < 3; ++i) {
        ::close(pipes[i][1]);
        child.fds[i] = pipes[i][0];
    }
    return {};
}

std::string exit_reason(int wstatus) {
    if (WIFSIGNALED(wstatus)) return fmt::format("ended by signal {} ({})", WTERMSIG(wstatus), strsignal(WTERMSIG(wstatus)));
    if (WIFEXITED(wstatus)) return fmt::format("ended with exit status {}", WEXITSTATUS(wstatus));
    return "ended";
}

// Whether a child ended because the batch passed a stop on to it.
bool ended_by_stop(int wstatus) {
    const auto is_stop = [](int signal) { return signal == SIGINT || signal == SIGTERM; };
    if (WIFSIGNALED(wstatus)) return is_stop(WTERMSIG(wstatus));
    return WIFEXITED(wstatus) && WEXITSTATUS(wstatus) > 128 && is_stop(WEXITSTATUS(wstatus) - 128);
}

// The batch under way: the projects waiting, the children running, what has ended.
class Batch {
public:
    Batch(const std::string& self, const std::vector<std::string>& child_args, const std::string& out,
          const std::vector<BatchProject>& projects, unsigned jobs, bool quiet)
        : self_(self), child_args_(child_args), out_(out), total_(projects.size()), jobs_(jobs), quiet_(quiet),
          line_(STDERR_FILENO), progress_(projects.size(), line_) {
        for (const auto& p : projects) waiting_.push_back(&p);
    }

    int run() {
        while (!waiting_.empty() || !running_.empty()) {
            if (stopping_ == 0 && stop_signal() != 0) pass_on_stop();
            start_children();
            if (running_.empty()) continue;
            if (!read_pipes()) break;
            end_children();
            show(false);
        }
        line_.clear();
        if (!quiet_ || stopping_ != 0 || stdout_error_ != 0) write_all(STDERR_FILENO, summary());
        if (stopping_ != 0) return 128 + stopping_;
        return failures_.empty() && stdout_error_ == 0 ? 0 : 1;
    }

private:
    void show(bool ended) {
        if (quiet_) return;
        std::uint64_t frames_done = frames_done_ended_, frames_planned = frames_planned_ended_;
        for (const auto& c : running_) {
            frames_done += c->done;
            frames_planned += c->planned;
        }
        progress_.update(finished_, frames_done, frames_planned, ended);
    }

    // Passes the stop on to the children and starts no more.
    void pass_on_stop() {
        stopping_ = stop_signal();
        for (const auto& c : running_) ::kill(c->pid, SIGTERM);
        not_started_ = waiting_.size();
        waiting_.clear();
    }

    void start_children() {
        while (!waiting_.empty() && running_.size() < jobs_) {
            auto child = std::make_unique<Child>();
            child->project = waiting_.front();
            waiting_.pop_front();
            if (const std::string problem = start_child(*child, self_, child_args_, out_); !problem.empty()) {
                failures_.emplace_back(child->project->path, "cannot start a process: " + problem);
                line_.print(fmt::format("vorlen-dump: failed: {}: {}", child->project->path, failures_.back().second));
                ++finished_;
                show(true);
                continue;
            }
            running_.push_back(std::move(child));
        }
    }

    // Waits a while for the children's output (or a stop) and takes what came; false
    // when waiting failed.
    bool read_pipes() {
        std::vector<pollfd> polled;
        std::vector<std::pair<Child*, int>> owners;
        if (stopping_ == 0 && stop_wake_fd() >= 0) {
            polled.push_back({stop_wake_fd(), POLLIN, 0});
            owners.emplace_back(nullptr, -1);
        }
        for (const auto& c : running_) {
            for (int i = 0; i < 3; ++i) {
                if (c->fds[i] < 0) continue;
                polled.push_back({c->fds[i], POLLIN, 0});
                owners.emplace_back(c.get(), i);
            }
        }
        if (!polled.empty() && ::poll(polled.data(), polled.size(), 250) < 0 && errno != EINTR) return false;
        char buffer[65536];
        for (std::size_t k = 0; k < polled.size(); ++k) {
            if ((polled[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            auto [child, i] = owners[k];
            if (child == nullptr) continue;  // the stop, handled at the top of the loop
            const ssize_t n = ::read(child->fds[i], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ::close(child->fds[i]);
                child->fds[i] = -1;
                continue;
            }
            const std::string_view got(buffer, static_cast<std::size_t>(n));
            if (i == 2) {
                child->status_buffer.append(got);
                parse_status(*child);
            } else if (i == 1 || !quiet_) {  // a quiet batch prints no child's stdout
                pass_on(i == 0 ? child->out : child->err, got, i == 0 ? STDOUT_FILENO : STDERR_FILENO, false);
            }
        }
        return true;
    }

    // A child whose pipes are all closed has ended (or closed them on the way out).
    void end_children() {
        for (auto it = running_.begin(); it != running_.end();) {
            Child& c = **it;
            if (c.fds[0] >= 0 || c.fds[1] >= 0 || c.fds[2] >= 0) {
                ++it;
                continue;
            }
            end_child(c);
            it = running_.erase(it);
            show(true);
        }
    }

    // Writes the whole lines of `pending` + `got` to `fd` as they come (all of it when
    // `all`, or when a line grows past what a line may hold), the progress line cleared
    // first; keeps the rest. A child's output is never gathered beyond one line.
    void pass_on(std::string& pending, std::string_view got, int fd, bool all) {
        constexpr std::size_t longest_line = 1 << 16;
        pending.append(got);
        std::size_t end = pending.size();
        if (!all && end <= longest_line) {
            const std::size_t last_break = pending.rfind('\n');
            if (last_break == std::string::npos) return;
            end = last_break + 1;
        }
        if (end == 0) return;
        line_.clear();
        if (fd == STDOUT_FILENO) std::fflush(stdout);
        const int error = write_all(fd, std::string_view(pending).substr(0, end));
        if (fd == STDOUT_FILENO && error != 0 && error != EPIPE && stdout_error_ == 0) stdout_error_ = error;
        pending.erase(0, end);
    }

    // Reaps the child, passes on the rest of its output and counts how it ended; a
    // failure is told at once.
    void end_child(Child& c) {
        int wstatus = 0;
        while (::waitpid(c.pid, &wstatus, 0) < 0 && errno == EINTR) {
        }
        remove_stop_child(c.pid);
        pass_on(c.out, {}, STDOUT_FILENO, true);
        pass_on(c.err, {}, STDERR_FILENO, true);
        const bool ok = WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
        if (ok) {
            ++done_;
            if (c.skipped) ++skipped_;
        } else if (stopping_ != 0 && ended_by_stop(wstatus)) {
            ++stopped_;
        } else {
            std::string message = c.error.empty() ? exit_reason(wstatus) : c.error;
            if (c.written > 0) message += fmt::format(" ({} pictures written stay in its folder)", c.written);
            failures_.emplace_back(c.project->path, message);
            line_.print(fmt::format("vorlen-dump: failed: {}: {}", c.project->path, message));
        }
        ++finished_;
        frames_done_ended_ += c.done;
        frames_planned_ended_ += c.planned;
        frames_written_ += c.written;
        frames_damaged_ += c.damaged;
    }

    std::string summary() const {
        std::string summary = fmt::format("vorlen-dump: {} of {} projects done", done_, total_);
        if (skipped_ > 0) summary += fmt::format(" ({} unchanged, skipped)", skipped_);
        summary += fmt::format(", {} frames written", frames_written_);
        if (frames_damaged_ > 0) summary += fmt::format(", {} damaged frames", frames_damaged_);
        summary += fmt::format(", {} failed\n", failures_.size());
        if (stopping_ != 0) {
            summary += fmt::format("vorlen-dump: stopped by {}: {} projects stopped, {} not started\n",
                                   stop_signal_name(stopping_), stopped_, not_started_);
        }
        for (const auto& [path, message] : failures_) {
            summary += fmt::format("vorlen-dump: failed: {}: {}\n", path, message);
        }
        if (stdout_error_ != 0) {
            summary += fmt::format("vorlen-dump: cannot write to standard output: {}\n", std::strerror(stdout_error_));
        }
        return summary;
    }

    const std::string& self_;
    const std::vector<std::string>& child_args_;
    const std::string& out_;
    const std::size_t total_;
    const unsigned jobs_;
    const bool quiet_;
    std::deque<const BatchProject*> waiting_;
    std::vector<std::unique_ptr<Child>> running_;
    std::vector<std::pair<std::string, std::string>> failures_;
    std::size_t finished_ = 0, done_ = 0, skipped_ = 0, stopped_ = 0, not_started_ = 0;
    std::uint64_t frames_done_ended_ = 0, frames_planned_ended_ = 0, frames_written_ = 0, frames_damaged_ = 0;
    int stopping_ = 0;      // the stop signal, once passed on
    int stdout_error_ = 0;  // the first failed write of stdout, a closed pipe aside
    TerminalLine line_;
    BatchProgress progress_;
};

}  // namespace

int run_batch(const std::string& self, const std::vector<std::string>& child_args, const std::string& out,
              const std::vector<BatchProject>& projects, unsigned jobs, bool quiet) {
    return Batch(self, child_args, out, projects, jobs, quiet).run();
}
