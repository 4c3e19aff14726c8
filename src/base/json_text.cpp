/*
 * Builds the quoted literal by splitting the text into valid UTF-8 runs, which are escaped, and
 * stray bytes, which become a replacement character or a surrogate.
 */
#include "base/json_text.hpp"

#include <fmt/format.h>

#include "base/utf8_text.hpp"

namespace {

// Works byte by byte: the bytes of a multibyte character are 0x80 or more, so they match no case
// and pass through unchanged.
void append_escaped(std::string& out, std::string_view valid) {
    for (const char c : valid) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                // The cast matters where char is signed: 0xC3 would be negative, count as below
                // 0x20 and be escaped.
                if (static_cast<unsigned char>(c) < 0x20)
                    out += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
                else
                    out += c;
        }
    }
}

}  // namespace

std::string json_string(std::string_view text, InvalidUtf8 invalid) {
    std::string out = "\"";
    split_utf8(
        text, [&](std::string_view run) { append_escaped(out, run); },
        [&](unsigned char byte) {
            // Bytes below 0x80 are always valid, so a bad byte has a surrogate of its own.
            if (invalid == InvalidUtf8::replace)
                out += "\xef\xbf\xbd";
            else
                out += fmt::format("\\u{:04x}", 0xDC00 + byte);
        });
    out += '"';
    return out;
}
