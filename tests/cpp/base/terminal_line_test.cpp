// The progress line off a terminal: nothing rewritten, kept lines whole; and the
// write loop that gets every byte out.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/fd_write.hpp"
#include "base/terminal_line.hpp"

namespace {

// Reads until end of file, so the write end must be closed first; otherwise the last read would
// block for ever.
std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

TEST(TerminalLine, OffATerminalOnlyKeptAndPrintedLinesGoOut) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    {
        // The inner scope ends the line object before its descriptor is closed, so anything
        // written at its destruction would be compared too.
        TerminalLine line(pipe_fds[1]);
        EXPECT_FALSE(line.on_terminal());
        line.show("[layer 1/2] Ink: 1/3 frames");
        line.print("vorlen-dump: p.vorlen: damaged frame");
        line.show("[layer 1/2] Ink: 3/3 frames");
        line.keep("[layer 1/2] Ink: 3/3 frames");
        line.clear();
    }
    ::close(pipe_fds[1]);
    // show() and clear() leave no bytes in the pipe, while print() and keep() leave one line each,
    // in call order.
    EXPECT_EQ(drain(pipe_fds[0]), "vorlen-dump: p.vorlen: damaged frame\n[layer 1/2] Ink: 3/3 frames\n");
    ::close(pipe_fds[0]);
}

TEST(WriteAll, WritesEveryByteOrSaysWhy) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    // Small enough to fit in an empty pipe, so the write finishes although nobody reads yet.
    const std::string text(1000, 'x');
    EXPECT_EQ(write_all(pipe_fds[1], text), 0);
    ::close(pipe_fds[1]);
    EXPECT_EQ(drain(pipe_fds[0]), text);
    ::close(pipe_fds[0]);
    EXPECT_EQ(write_all(-1, text), EBADF);
    EXPECT_EQ(write_all(-1, ""), 0);  // nothing to write
}

}  // namespace
