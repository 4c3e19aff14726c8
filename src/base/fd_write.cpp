/*
 * Repeats write(2) from where the last call stopped until the buffer is out or an error ends it.
 */
#include "base/fd_write.hpp"

#include <unistd.h>

#include <cerrno>

int write_all(int fd, const void* data, std::size_t size) noexcept {
    const auto* bytes = static_cast<const char*>(data);
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::write(fd, bytes + sent, size - sent);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        // Without this, a write of zero bytes would repeat forever.
        if (n == 0) return EIO;
        sent += static_cast<std::size_t>(n);
    }
    return 0;
}
