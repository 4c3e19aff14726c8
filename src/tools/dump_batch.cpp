#include "tools/dump_batch.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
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

#include "tools/batch_status.hpp"
#include "tools/stop_signals.hpp"

namespace {

struct Child {
    const BatchProject* project = nullptr;
    pid_t pid = -1;
    int fds[3] = {-1, -1, -1};  // stdout, stderr, status
    std::string out, err, status_buffer;
    std::uint64_t planned = 0, done = 0, written = 0, damaged = 0;
    std::string error;
    bool skipped = false;
};

// Writes all of the text; the errno of a failed write, or 0.
int write_all(int fd, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::write(fd, text.data() + sent, text.size() - sent);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        sent += static_cast<std::size_t>(n);
    }
    return 0;
}

class BatchProgress {
public:
    explicit BatchProgress(std::size_t total) : total_(total), terminal_(isatty(STDERR_FILENO) != 0) {}

    // Clears the rewritten line before other text goes to stderr.
    void clear() {
        if (terminal_ && shown_) write_all(STDERR_FILENO, "\r\033[K");
        shown_ = false;
    }
    void update(std::size_t finished, std::uint64_t frames_done, std::uint64_t frames_planned, bool project_ended) {
        const std::string line =
            fmt::format("[batch] {}/{} projects, {}/{} frames", finished, total_, frames_done, frames_planned);
        if (terminal_) {
            if (line == last_) return;
            write_all(STDERR_FILENO, "\r" + line + "\033[K");
            shown_ = true;
            last_ = line;
        } else if (project_ended) {
            write_all(STDERR_FILENO, line + "\n");
        }
    }

private:
    std::size_t total_;
    bool terminal_;
    bool shown_ = false;
    std::string last_;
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
        if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) ::_exit(127);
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
          progress_(projects.size()) {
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
        progress_.clear();
        write_all(STDERR_FILENO, summary());
        if (stopping_ != 0) return 128 + stopping_;
        return failures_.empty() && stdout_error_ == 0 ? 0 : 1;
    }

private:
    void show(bool ended) {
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
            std::string& target = i == 0 ? child->out : i == 1 ? child->err : child->status_buffer;
            if (i == 0 && quiet_) continue;  // a quiet batch prints no child's stdout
            target.append(buffer, static_cast<std::size_t>(n));
            if (i == 2) parse_status(*child);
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

    // Reaps the child, prints its stdout and stderr whole and counts how it ended.
    void end_child(Child& c) {
        int wstatus = 0;
        while (::waitpid(c.pid, &wstatus, 0) < 0 && errno == EINTR) {
        }
        remove_stop_child(c.pid);
        progress_.clear();
        std::fflush(stdout);
        if (const int error = write_all(STDOUT_FILENO, c.out); error != 0 && error != EPIPE && stdout_error_ == 0) {
            stdout_error_ = error;
        }
        write_all(STDERR_FILENO, c.err);
        const bool ok = WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
        if (ok) {
            ++done_;
        } else if (stopping_ != 0 && ended_by_stop(wstatus)) {
            ++stopped_;
        } else {
            failures_.emplace_back(c.project->path, c.error.empty() ? exit_reason(wstatus) : c.error);
        }
        ++finished_;
        frames_done_ended_ += c.done;
        frames_planned_ended_ += c.planned;
        frames_written_ += c.written;
        frames_damaged_ += c.damaged;
    }

    std::string summary() const {
        std::string summary = fmt::format("vorlen-dump: {} of {} projects done, {} frames written", done_, total_,
                                          frames_written_);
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
    std::size_t finished_ = 0, done_ = 0, stopped_ = 0, not_started_ = 0;
    std::uint64_t frames_done_ended_ = 0, frames_planned_ended_ = 0, frames_written_ = 0, frames_damaged_ = 0;
    int stopping_ = 0;      // the stop signal, once passed on
    int stdout_error_ = 0;  // the first failed write of stdout, a closed pipe aside
    BatchProgress progress_;
};

}  // namespace

int run_batch(const std::string& self, const std::vector<std::string>& child_args, const std::string& out,
              const std::vector<BatchProject>& projects, unsigned jobs, bool quiet) {
    // A child that ends while we write to it must not end the batch.
    ::signal(SIGPIPE, SIG_IGN);
    return Batch(self, child_args, out, projects, jobs, quiet).run();
}
