/*
 * Keeps one rewritable line on a terminal by remembering whether it is shown and its last text. On
 * other streams only keep and print write anything.
 */
#include "base/terminal_line.hpp"

#include <unistd.h>

#include "base/fd_write.hpp"

namespace {

// Back to the line's start; and erase from the cursor to the line's end.
constexpr std::string_view line_start = "\r";
constexpr std::string_view erase_rest = "\033[K";

}  // namespace

TerminalLine::TerminalLine(int fd) : fd_(fd), terminal_(::isatty(fd) != 0) {}

void TerminalLine::show(std::string_view text) {
    // The shown_ test is needed because last_ survives clear and keep: the same text must then be
    // drawn again.
    if (!terminal_ || (shown_ && text == last_)) return;
    write_all(fd_, std::string(line_start).append(text).append(erase_rest));
    shown_ = true;
    last_ = text;
}

void TerminalLine::keep(std::string_view text) {
    std::string line = terminal_ ? std::string(line_start) : std::string();
    line.append(text);
    // Removes the tail of a longer line shown before.
    if (terminal_) line.append(erase_rest);
    write_all(fd_, line + "\n");
    shown_ = false;
}

void TerminalLine::clear() {
    if (terminal_ && shown_) write_all(fd_, std::string(line_start).append(erase_rest));
    shown_ = false;
}

void TerminalLine::print(std::string_view text) {
    clear();
    write_all(fd_, std::string(text) + "\n");
}
