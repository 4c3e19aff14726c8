/*
 * Makes text visible without letting it act on the terminal: valid runs are decoded and escaped
 * one code point at a time, while stray bytes become hex escapes.
 */
#include "base/terminal_text.hpp"

#include <fmt/format.h>

#include "base/utf8_text.hpp"

namespace {

// Code points a terminal acts on or that reorder what is shown after them.
bool is_hidden_control(std::uint32_t cp) {
    return (cp >= 0x80 && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
           (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x2028 || cp == 0x2029;
}

// `bytes` is the code point's own UTF-8, copied when no escape applies, so nothing has to be
// encoded again.
void append_code_point(std::string& out, std::uint32_t cp, std::string_view bytes) {
    switch (cp) {
        case 0x1B:
            out += "\\e";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\\':
            out += "\\\\";
            return;
        default:
            break;
    }
    if (cp < 0x20 || cp == 0x7F)
        out += fmt::format("\\x{:02x}", cp);
    else if (is_hidden_control(cp))
        out += fmt::format("\\u{{{:04x}}}", cp);
    else
        out += bytes;
}

}  // namespace

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    split_utf8(
        text,
        [&](std::string_view run) {
            for (auto it = run.begin(); it != run.end();) {
                const auto start = it;
                // Moves `it` past the whole sequence without a bounds check, which only a run of
                // complete sequences allows.
                const std::uint32_t cp = utf8::unchecked::next(it);  // the run is valid
                append_code_point(out, cp, std::string_view(start, it));
            }
        },
        [&](unsigned char byte) { out += fmt::format("\\x{:02x}", byte); });
    return out;
}
