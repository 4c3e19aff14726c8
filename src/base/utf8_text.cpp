/*
 * Copies valid runs and writes three bytes for each stray one, so the result can outgrow the
 * reserve.
 */
#include "base/utf8_text.hpp"

std::string replace_invalid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    split_utf8(
        text, [&](std::string_view run) { out += run; }, [&](unsigned char) { out += "\xef\xbf\xbd"; });
    return out;
}
