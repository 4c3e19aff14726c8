#pragma once
// Texts as JSON string literals: the one writer of the JSON documents and lines that the
// core and the tools write.

#include <string>
#include <string_view>

// What becomes of a byte that is not part of valid UTF-8 (a name as the file holds it).
enum class InvalidUtf8 {
    replace,           // U+FFFD REPLACEMENT CHARACTER, one per byte: the text as a reader shows it
    surrogate_escape,  // the lone surrogate U+DC80..U+DCFF of the byte, as Python's os.fsdecode
                       // makes it, so os.fsencode gives the bytes back
};

// `text` as a JSON string literal, quotes included: '"' and '\' escaped, control
// characters below U+0020 as \n, \r, \t, \b, \f or \u00XX, everything else as it is.
std::string json_string(std::string_view text, InvalidUtf8 invalid = InvalidUtf8::replace);
