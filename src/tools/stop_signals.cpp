#include "tools/stop_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>

#include "export/output/output_folder.hpp"

namespace {

std::atomic<int> first_signal{0};
int wake_pipe[2] = {-1, -1};
// 0 marks a free place. Places are claimed and freed by compare-and-exchange, so the handler can
// walk the table at any moment without a lock.
std::array<std::atomic<pid_t>, 1024> children{};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free);

void on_stop_signal(int signal) {
    const int saved_errno = errno;
    int none = 0;
    // The exchange succeeds only from 0: SIGINT followed by SIGTERM keeps SIGINT, and the exit
    // status is 128 + 2 = 130.
    if (first_signal.compare_exchange_strong(none, signal)) {
        if (wake_pipe[1] >= 0) {
            const char byte = 1;
            [[maybe_unused]] const ssize_t n = ::write(wake_pipe[1], &byte, 1);
        }
        errno = saved_errno;
        return;
    }
    // The second signal: now.
    for (auto& child : children) {
        if (const pid_t pid = child.load(); pid > 0) ::kill(pid, SIGTERM);
    }
    remove_output_temporaries();
    ::_exit(128 + first_signal.load());
}

}  // namespace

void install_stop_handlers() {
    // A reader that goes away (| head, a batch or a worker killed) must not end the dump
    // in the middle of a picture, its temporary left behind: writes to it fail instead,
    // and a parent's end reaches the dump as SIGTERM.
    ::signal(SIGPIPE, SIG_IGN);
    if (::pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) wake_pipe[0] = wake_pipe[1] = -1;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM}) {
        // A signal ignored from the start stays ignored, as for a job started with "&".
        struct sigaction before {};
        if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        ::sigaction(signal, &action, nullptr);
    }
}

int stop_signal() noexcept { return first_signal.load(std::memory_order_relaxed); }

int stop_wake_fd() noexcept { return wake_pipe[0]; }

void add_stop_child(pid_t pid) noexcept {
    for (auto& child : children) {
        pid_t free = 0;
        if (child.compare_exchange_strong(free, pid)) return;
    }
    // More children than places: such a child still ends with the batch (PR_SET_PDEATHSIG).
}

void remove_stop_child(pid_t pid) noexcept {
    for (auto& child : children) {
        pid_t expected = pid;
        if (child.compare_exchange_strong(expected, 0)) return;
    }
}

const char* stop_signal_name(int signal) noexcept {
    switch (signal) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        default: return "a signal";
    }
}
