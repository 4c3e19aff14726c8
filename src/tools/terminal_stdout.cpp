/*
 * On a terminal, gives printers a stdio stream that runs each finished line through printable()
 * before writing it to the descriptor. The stream's callback gathers bytes in a shared string,
 * since stdio may hand over part of a line, and holds the unfinished tail until its newline comes.
 */
#include "tools/terminal_stdout.hpp"

#include <stdio.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "base/fd_write.hpp"
#include "base/terminal_text.hpp"

namespace {

// The start of a line not yet ended: escaped only whole, so that no character is
// cut in two.
std::string pending;

ssize_t write_escaped(void*, const char* data, std::size_t size) {
    pending.append(data, size);
    std::string out;
    std::size_t start = 0;
    // With "ab\ncd" pending, "ab" goes out and "cd" waits for the next call. The newline is added
    // after escaping, because printable() would turn it into a visible \n.
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
        out += printable(std::string_view(pending).substr(start, end - start));
        out += '\n';
    }
    pending.erase(0, start);
    if (write_all(STDOUT_FILENO, out) != 0) return -1;
    return static_cast<ssize_t>(size);
}

}  // namespace

std::FILE* printable_stdout() {
    if (::isatty(STDOUT_FILENO) == 0) return stdout;
    static std::FILE* const escaped = [] {
        std::FILE* stream = ::fopencookie(nullptr, "w", cookie_io_functions_t{nullptr, write_escaped, nullptr, nullptr});
        if (stream != nullptr) std::setvbuf(stream, nullptr, _IOLBF, 0);
        return stream != nullptr ? stream : stdout;
    }();
    return escaped;
}
