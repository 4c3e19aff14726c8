#include "base/terminal_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Printable, KeepsTextAndShowsControlsEscaped) {
    const struct {
        std::string text, shown;
    } cases[] = {
        {"Ink", "Ink"},
        {"", ""},
        {"Ink \xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xa8", "Ink \xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xa8"},
        {"\x1b[2J\x1b]0;title\x07", "\\e[2J\\e]0;title\\x07"},
        {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
        {std::string("x\0y", 3), "x\\x00y"},
        {"\x01\x7f", "\\x01\\x7f"},
        {"back\\slash", "back\\\\slash"},
        {"\\e", "\\\\e"},  // the text "\e" reads apart from an escape character
        // C1 controls: the 8-bit CSI and NEL as UTF-8.
        {"\xc2\x9b" "31m \xc2\x85", "\\u{009b}31m \\u{0085}"},
        {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},  // U+00A0 is printable
        // Bidirectional overrides and separators that reorder or break a line.
        {"abc\xe2\x80\xae" "fed", "abc\\u{202e}fed"},
        {"\xe2\x81\xa6x\xe2\x81\xa9", "\\u{2066}x\\u{2069}"},
        {"\xe2\x80\xa8\xe2\x80\xa9", "\\u{2028}\\u{2029}"},
        // Bytes that are not UTF-8, one escape each: a cut sequence, a lone trail byte,
        // an overlong form and the 8-bit CSI alone.
        {"\xc3", "\\xc3"},
        {"a\x80z", "a\\x80z"},
        {"\xc0\xaf", "\\xc0\\xaf"},
        {"\x9b" "31m", "\\x9b31m"},
        {"\xe6\x97", "\\xe6\\x97"},
        {"\xc3\xa9\xff\xc3\xa9", "\xc3\xa9\\xff\xc3\xa9"},
    };
    for (const auto& c : cases) EXPECT_EQ(printable(c.text), c.shown) << c.shown;
}

TEST(Printable, ShowsNoByteATerminalActsOn) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    const std::string shown = printable(all);
    for (const char c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(byte >= 0x20 && byte < 0x7F) << static_cast<int>(byte);
    }
}

}  // namespace
