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

#include "diagnostics/dump_names.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int status_fd_in_child = 3;

struct Child {
    const BatchProject* project = nullptr;
    pid_t pid = -1;
    int fds[3] = {-1, -1, -1};  // stdout, stderr, status
    std::string out, err, status_buffer;
    std::uint64_t planned = 0, done = 0, written = 0;
    std::string error;
};

void write_all(int fd, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::write(fd, text.data() + sent, text.size() - sent);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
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
        const std::string line = child.status_buffer.substr(start, end - start);
        if (line.rfind("planned ", 0) == 0) {
            child.planned += std::strtoull(line.c_str() + 8, nullptr, 10);
        } else if (line == "frame 1") {
            ++child.done;
            ++child.written;
        } else if (line == "frame 0") {
            ++child.done;
        } else if (line.rfind("error ", 0) == 0) {
            child.error = line.substr(6);
        }
    }
    child.status_buffer.erase(0, start);
}

// Starts the child; on failure returns the reason and starts nothing.
std::string start_child(Child& child, const std::string& self, const std::vector<std::string>& args) {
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
    for (const char* a : {"--status-fd", "3", "-o"}) argv_strings.emplace_back(a);
    argv_strings.push_back(child.project->output.string());
    argv_strings.emplace_back("--");
    argv_strings.push_back(child.project->path);
    std::vector<char*> argv;
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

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
        // Only async-signal-safe calls from here on.
        if (::dup2(pipes[0][1], STDOUT_FILENO) < 0 || ::dup2(pipes[1][1], STDERR_FILENO) < 0 ||
            ::dup2(pipes[2][1], status_fd_in_child) < 0) {
            ::_exit(127);
        }
        ::execv(self.c_str(), argv.data());
        ::_exit(127);
    }
    child.pid = pid;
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

}  // namespace

std::vector<std::string> find_projects(const std::vector<std::string>& paths, bool& any_directory,
                                       std::vector<std::string>& empty_directories) {
    std::vector<std::string> projects;
    any_directory = false;
    for (const std::string& path : paths) {
        std::error_code ec;
        if (!fs::is_directory(path, ec)) {
            projects.push_back(path);
            continue;
        }
        any_directory = true;
        std::vector<std::string> found;
        for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            std::error_code file_ec;
            if (it->path().extension() == ".vorlen" && it->is_regular_file(file_ec)) found.push_back(it->path().string());
        }
        std::sort(found.begin(), found.end());
        if (found.empty()) empty_directories.push_back(path);
        projects.insert(projects.end(), found.begin(), found.end());
    }
    return projects;
}

std::vector<BatchProject> plan_outputs(const std::vector<std::string>& projects, const fs::path& out) {
    FolderNames names;
    std::vector<BatchProject> planned;
    for (const std::string& path : projects) {
        planned.push_back({path, out / names.claim(safe_path_component(fs::path(path).stem().string()))});
    }
    return planned;
}

int run_batch(const std::string& self, const std::vector<std::string>& child_args,
              const std::vector<BatchProject>& projects, unsigned jobs, bool quiet) {
    // A child that ends while we write to it must not end the batch.
    ::signal(SIGPIPE, SIG_IGN);
    std::deque<const BatchProject*> waiting;
    for (const auto& p : projects) waiting.push_back(&p);
    std::vector<std::unique_ptr<Child>> running;
    std::vector<std::pair<std::string, std::string>> failures;
    std::size_t finished = 0, done = 0;
    std::uint64_t frames_done_ended = 0, frames_planned_ended = 0, frames_written = 0;
    BatchProgress progress(projects.size());

    auto show = [&](bool ended) {
        std::uint64_t frames_done = frames_done_ended, frames_planned = frames_planned_ended;
        for (const auto& c : running) {
            frames_done += c->done;
            frames_planned += c->planned;
        }
        progress.update(finished, frames_done, frames_planned, ended);
    };

    while (!waiting.empty() || !running.empty()) {
        while (!waiting.empty() && running.size() < jobs) {
            auto child = std::make_unique<Child>();
            child->project = waiting.front();
            waiting.pop_front();
            if (const std::string problem = start_child(*child, self, child_args); !problem.empty()) {
                failures.emplace_back(child->project->path, "cannot start a process: " + problem);
                ++finished;
                show(true);
                continue;
            }
            running.push_back(std::move(child));
        }
        if (running.empty()) continue;

        std::vector<pollfd> polled;
        std::vector<std::pair<Child*, int>> owners;
        for (const auto& c : running) {
            for (int i = 0; i < 3; ++i) {
                if (c->fds[i] < 0) continue;
                polled.push_back({c->fds[i], POLLIN, 0});
                owners.emplace_back(c.get(), i);
            }
        }
        if (!polled.empty() && ::poll(polled.data(), polled.size(), 250) < 0 && errno != EINTR) break;
        char buffer[65536];
        for (std::size_t k = 0; k < polled.size(); ++k) {
            if ((polled[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            auto [child, i] = owners[k];
            const ssize_t n = ::read(child->fds[i], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ::close(child->fds[i]);
                child->fds[i] = -1;
                continue;
            }
            std::string& target = i == 0 ? child->out : i == 1 ? child->err : child->status_buffer;
            if (i == 0 && quiet) continue;  // a quiet batch prints no child's stdout
            target.append(buffer, static_cast<std::size_t>(n));
            if (i == 2) parse_status(*child);
        }

        // A child whose pipes are all closed has ended (or closed them on the way out).
        for (auto it = running.begin(); it != running.end();) {
            Child& c = **it;
            if (c.fds[0] >= 0 || c.fds[1] >= 0 || c.fds[2] >= 0) {
                ++it;
                continue;
            }
            int wstatus = 0;
            while (::waitpid(c.pid, &wstatus, 0) < 0 && errno == EINTR) {
            }
            progress.clear();
            std::fflush(stdout);
            write_all(STDOUT_FILENO, c.out);
            write_all(STDERR_FILENO, c.err);
            const bool ok = WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
            if (ok) {
                ++done;
            } else {
                failures.emplace_back(c.project->path, c.error.empty() ? exit_reason(wstatus) : c.error);
            }
            ++finished;
            frames_done_ended += c.done;
            frames_planned_ended += c.planned;
            frames_written += c.written;
            it = running.erase(it);
            show(true);
        }
        show(false);
    }
    progress.clear();
    std::string summary = fmt::format("vorlen-dump: {} of {} projects done, {} frames written, {} failed\n", done,
                                      projects.size(), frames_written, failures.size());
    for (const auto& [path, message] : failures) summary += fmt::format("vorlen-dump: failed: {}: {}\n", path, message);
    write_all(STDERR_FILENO, summary);
    return failures.empty() ? 0 : 1;
}
