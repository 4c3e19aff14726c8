/*
 * Formats doubles, flags and lists of strings for the record texts. A list goes entry by entry
 * through append_quoted, which decodes one UTF-8 sequence at a time, asks shown_escaped whether
 * the character may appear as it is, and writes a hex escape if not. Bytes that do not decode are
 * escaped singly, so the result is valid UTF-8 whatever the entries hold.
 */
#include "data/text_format.hpp"

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

namespace data {

std::string format_double(double value) {
    std::array<char, 64> out{};
    const auto result = std::to_chars(out.data(), out.data() + out.size(), value);
    if (result.ec != std::errc{}) return {};  // 64 chars hold every double's shortest form
    // to_chars writes no terminator; result.ptr marks the end of the text.
    return std::string(out.data(), result.ptr);
}

const char* format_flag(bool value) {
    return value ? "true" : "false";
}

namespace {

// Both ends are inclusive.
struct code_range {
    char32_t first;
    char32_t last;
};

// Code points that debug output shows escaped besides the C0 and C1 controls:
// separators other than the plain space, format characters and private use.
constexpr code_range escaped_ranges[] = {
    {0xa0, 0xa0},       {0xad, 0xad},       {0x600, 0x605},     {0x61c, 0x61c},     {0x6dd, 0x6dd},
    {0x70f, 0x70f},     {0x890, 0x891},     {0x8e2, 0x8e2},     {0x1680, 0x1680},   {0x180e, 0x180e},
    {0x2000, 0x200f},   {0x2028, 0x202f},   {0x205f, 0x2064},   {0x2066, 0x206f},   {0x3000, 0x3000},
    {0xe000, 0xf8ff},   {0xfdd0, 0xfdef},   {0xfeff, 0xfeff},   {0xfff9, 0xfffb},   {0x110bd, 0x110bd},
    {0x110cd, 0x110cd}, {0x13430, 0x1343f}, {0x1bca0, 0x1bca3}, {0x1d173, 0x1d17a}, {0xe0001, 0xe0001},
    {0xe0020, 0xe007f}, {0xf0000, 0xffffd}, {0x100000, 0x10fffd},
};

bool shown_escaped(char32_t c) {
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
    // The mask drops the plane bits and bit 0, so U+1FFFE and U+1FFFF both give 0xfffe.
    if ((c & 0xfffe) == 0xfffe) return true;  // the two noncharacters at the end of every plane
    for (const auto& range : escaped_ranges) {
        // The ranges must stay sorted and disjoint, since the first one that starts above c ends
        // the search. U+00E9 passes 0xa0 and 0xad and stops at 0x600, not escaped.
        if (c < range.first) return false;
        if (c <= range.last) return true;
    }
    return false;
}

void append_hex_escape(std::string& out, char kind, std::uint32_t value) {
    std::array<char, 16> digits{};
    const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value, 16);
    out += '\\';
    out += kind;
    out += '{';
    out.append(digits.data(), result.ptr);
    out += '}';
}

// Length of the well-formed UTF-8 sequence at text[pos], or 0 if the bytes
// there are not one (overlong forms, surrogates and values past U+10FFFF included).
std::size_t utf8_sequence(const std::string& text, std::size_t pos, char32_t& code_point) {
    // Plain char may be signed, which would make bytes from 0x80 up compare as negative.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    std::size_t length = 0;
    char32_t value = 0;
    char32_t smallest = 0;
    if (lead < 0x80) {
        code_point = lead;
        return 1;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
        // Leads 0xc0 and 0xc1 are left out because they could start nothing but overlong forms.
        length = 2;
        value = lead & 0x1fu;
        smallest = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        value = lead & 0x0fu;
        smallest = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        value = lead & 0x07u;
        smallest = 0x10000;
    } else {
        return 0;
    }
    // The caller keeps pos below the size, so this cannot wrap; a sequence cut off by the end of
    // the text is refused before its bytes are read.
    if (text.size() - pos < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(pos + i);
        if ((next & 0xc0u) != 0x80u) return 0;
        // Each continuation byte adds six bits: e2 82 ac goes from 0x2 to 0x82 to 0x20ac.
        value = (value << 6) | (next & 0x3fu);
    }
    // The lead byte alone does not rule these out: e0 80 80 decodes to 0, below the 0x800 that
    // three bytes must reach.
    if (value < smallest || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return 0;
    code_point = value;
    return length;
}

void append_quoted(std::string& out, const std::string& text) {
    out += '"';
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t c = 0;
        const std::size_t length = utf8_sequence(text, pos, c);
        if (length == 0) {
            // A byte that is not part of well-formed UTF-8 shows as its value.
            append_hex_escape(out, 'x', static_cast<unsigned char>(text[pos]));
            // Stepping one byte lets decoding resume at once, so the bytes c3 41 give \x{c3} and
            // then a plain A.
            ++pos;
            continue;
        }
        switch (c) {
            case U'\t': out += "\\t"; break;
            case U'\n': out += "\\n"; break;
            case U'\r': out += "\\r"; break;
            case U'"': out += "\\\""; break;
            case U'\\': out += "\\\\"; break;
            default:
                if (shown_escaped(c)) {
                    append_hex_escape(out, 'u', static_cast<std::uint32_t>(c));
                } else {
                    out.append(text, pos, length);
                }
        }
        pos += length;
    }
    out += '"';
}

}  // namespace

// An empty list gives [], while a list of one empty text gives [""].
std::string format_text_list(const std::vector<std::string>& entries) {
    std::string out = "[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i != 0) out += ", ";
        append_quoted(out, entries[i]);
    }
    out += ']';
    return out;
}

}  // namespace data
