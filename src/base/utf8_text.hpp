#pragma once
// Texts from a project file are bytes, most of them UTF-8. What counts as a byte that is
// not UTF-8 is decided here once: each byte that does not begin or continue a valid
// sequence (cut sequences, lone trail bytes, overlong forms, surrogates, values past
// U+10FFFF) stands alone, and the writers of JSON, file names, CSV and terminal text
// each show such a byte in their own way.

#include <string>
#include <string_view>

#include <utf8.h>

// Calls on_valid(run) for each non-empty run of valid UTF-8 and on_invalid(byte) for each
// byte between them that is not, in the order of `text`.
template <typename OnValid, typename OnInvalid>
void split_utf8(std::string_view text, OnValid&& on_valid, OnInvalid&& on_invalid) {
    auto it = text.begin();
    while (it != text.end()) {
        const auto bad = utf8::find_invalid(it, text.end());
        if (bad != it) on_valid(std::string_view(it, bad));
        if (bad == text.end()) break;
        on_invalid(static_cast<unsigned char>(*bad));
        it = bad + 1;
    }
}

// `text` with each byte that is not UTF-8 replaced by U+FFFD: valid UTF-8 for any reader.
std::string replace_invalid_utf8(std::string_view text);
