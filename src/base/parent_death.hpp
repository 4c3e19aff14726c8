#pragma once
// A process that a tool starts ends with that tool, also when the tool is killed.

#include <sys/types.h>

// Asks for SIGTERM when the parent ends; false when that could not be asked or when
// `parent` is gone already and has left this process to another parent (the request
// came too late). Async-signal-safe: usable between fork and exec.
bool end_with_parent(pid_t parent) noexcept;
