#pragma once
// Writing a whole buffer to a file descriptor: write(2) may write less than asked or be
// interrupted by a signal; this goes on until all is written or a real error stops it.

#include <cstddef>
#include <string_view>

// Writes all `size` bytes; 0, or the errno of the write that failed (EIO when a write
// wrote nothing). Async-signal-safe.
int write_all(int fd, const void* data, std::size_t size) noexcept;

inline int write_all(int fd, std::string_view text) noexcept { return write_all(fd, text.data(), text.size()); }
