#pragma once
// A progress line that a terminal shows rewritten in place ("\r", the text, erase to
// the end of the line), and that other text clears first. On a stream that is no
// terminal (a pipe, a file, a log) nothing is rewritten: only kept lines are written.

#include <string>
#include <string_view>

class TerminalLine {
public:
    explicit TerminalLine(int fd);

    bool on_terminal() const { return terminal_; }
    // On a terminal: shows `text` in place of the line shown before. Elsewhere: nothing.
    void show(std::string_view text);
    // Writes `text` as a line that stays: on a terminal in place of the line shown.
    void keep(std::string_view text);
    // Clears the line shown, before other text goes to the stream.
    void clear();
    // `text` as a line of its own, the line shown cleared first.
    void print(std::string_view text);

private:
    int fd_;
    bool terminal_;
    bool shown_ = false;
    std::string last_;
};
