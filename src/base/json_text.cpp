#include "base/json_text.hpp"

#include <fmt/format.h>
#include <utf8.h>

namespace {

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
    auto it = text.begin();
    while (it != text.end()) {
        const auto bad = utf8::find_invalid(it, text.end());
        append_escaped(out, std::string_view(it, bad));
        if (bad == text.end()) break;
        // Bytes below 0x80 are always valid, so a bad byte has a surrogate of its own.
        if (invalid == InvalidUtf8::replace)
            out += "\xef\xbf\xbd";
        else
            out += fmt::format("\\u{:04x}", 0xDC00 + static_cast<unsigned char>(*bad));
        it = bad + 1;
    }
    out += '"';
    return out;
}
