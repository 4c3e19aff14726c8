#include "container/header_text.hpp"

#include <utf8.h>

#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

namespace {
// Every code unit up to ESC ends a token; 0x1C and above, the space included, is text.
constexpr char16_t last_separator = 27;
}  // namespace

std::vector<std::string> file_read_header(byte_span payload) {
    std::vector<std::string> tokens;
    if (payload.size() < 6) return tokens;
    // The trailing 4 bytes are not text; an odd byte left before them belongs to no code unit.
    const std::size_t units = (payload.size() - 4) / 2;

    std::u16string token;
    auto finish_token = [&] {
        std::string& out = tokens.emplace_back();
        utf8::utf16to8(token.begin(), token.end(), std::back_inserter(out));
        token.clear();
    };
    for (std::size_t i = 0; i < units; ++i) {
        // UTF-16BE; i < units keeps both bytes inside the text area.
        const auto unit = static_cast<char16_t>((payload[2 * i] << 8) | payload[2 * i + 1]);
        if (unit > last_separator) {
            token.push_back(unit);
        } else if (!tokens.empty() || !token.empty()) {
            // Separators before the first text are dropped; after it each one ends a token.
            finish_token();
        }
    }
    if (!token.empty()) finish_token();
    return tokens;
}
