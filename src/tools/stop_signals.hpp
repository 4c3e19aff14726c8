#pragma once
// How vorlen-dump stops on SIGINT and SIGTERM. The first signal asks for a stop: the
// dump finishes the pictures under way and writes no more, a batch passes SIGTERM on
// to its projects and waits for them, and both report what was done and exit with
// 128 + the signal (130, 143). A second signal ends the process at once: it passes
// SIGTERM on to the batch's projects (their second signal), removes the temporaries
// being written and exits.

#include <sys/types.h>

#include "layer/decode_control.hpp"

// Installs the handlers (not for a signal ignored from the start); call once, early.
void install_stop_handlers();

// The signal that asked for a stop, 0 while none did.
int stop_signal() noexcept;

// Readable once a stop was asked for: for a poll loop to wake on.
int stop_wake_fd() noexcept;

// The projects of a batch, to pass a second signal on to (async-signal-safe lists).
void add_stop_child(pid_t pid) noexcept;
void remove_stop_child(pid_t pid) noexcept;

// "SIGINT", "SIGTERM" or "a signal".
const char* stop_signal_name(int signal) noexcept;

// Asks a decode or a dump to stop once a stop signal came.
class StopSignalControl final : public DecodeControl {
public:
    bool should_stop() override { return stop_signal() != 0; }
};
