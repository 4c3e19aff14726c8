/*
 * Turns an OutputRecord into text and back, and builds the project identity stored in it. Writing
 * is plain concatenation in a fixed order. Reading goes line by line: next_line cuts a line off a
 * string_view, then take, take_number and read_string each eat their part from its front, so the
 * position is simply what is left of the view. The reader matches literal keys and spacing, so a
 * change to format_record's text needs the same change in parse_record, and records written before
 * it no longer parse.
 */
#include "tools/output_record.hpp"

#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>

// xxHash compiled in from its header: nothing to link.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <charconv>
#include <filesystem>
#include <memory>

#include "base/json_text.hpp"

namespace {

// Shared by writer and reader. parse_record compares them with whole lines, so they hold no
// newline; format_record adds it.
constexpr std::string_view files_line = " \"files\": [";
constexpr std::string_view files_end = " ]}";

std::string json_quoted(std::string_view text) { return json_string(text, InvalidUtf8::surrogate_escape); }

// XXH3, 64 bits: enough to tell an edited project from the one recorded, together
// with its size and modification time, at memory speed.
std::uint64_t head_hash(std::string_view bytes) { return XXH3_64bits(bytes.data(), bytes.size()); }

// Appends a code point as one to four UTF-8 bytes: 0xE9 becomes C3 A9, its top bits 3 in the first
// byte and its low six bits 0x29 in the second.
void append_utf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Needs exactly four hex digits: from_chars stops early at a character that is no digit, which the
// check of ptr turns into nullopt.
std::optional<unsigned> hex4(std::string_view text, std::size_t at) {
    unsigned value = 0;
    if (at + 4 > text.size()) return std::nullopt;
    const auto [ptr, ec] = std::from_chars(text.data() + at, text.data() + at + 4, value, 16);
    if (ec != std::errc() || ptr != text.data() + at + 4) return std::nullopt;
    return value;
}

// The JSON string at the start of `text` as json_string wrote it (a surrogate
// \udc80..\udcff stands for its byte); `text` is left after it. nullopt when malformed.
std::optional<std::string> read_string(std::string_view& text) {
    if (text.empty() || text[0] != '"') return std::nullopt;
    std::string out;
    std::size_t i = 1;
    for (; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i >= text.size()) return std::nullopt;
        const char e = text[i];
        // The two strings run in parallel: the letter at index k of the first stands for the byte
        // at index k of the second.
        const std::string_view simple = "\"\\/bfnrt", meaning = "\"\\/\b\f\n\r\t";
        if (const auto k = simple.find(e); k != std::string_view::npos) {
            out += meaning[k];
            continue;
        }
        const auto code = e == 'u' ? hex4(text, i + 1) : std::nullopt;
        if (!code) return std::nullopt;
        // Stops on the last hex digit, since the loop's ++i steps past it.
        i += 4;
        if (*code >= 0xDC80 && *code <= 0xDCFF) {
            out += static_cast<char>(*code - 0xDC00);
        } else if (*code >= 0xD800 && *code <= 0xDBFF && text.substr(i + 1, 2) == "\\u") {
            const auto low = hex4(text, i + 3);
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
            append_utf8(out, 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00));
            i += 6;
        } else {
            append_utf8(out, *code);
        }
    }
    // The text ended before the closing quote.
    if (i >= text.size()) return std::nullopt;
    text.remove_prefix(i + 1);
    return out;
}

// The strings of a line "[...]" (each "..." followed by ", " or the end).
std::optional<std::vector<std::string>> read_list(std::string_view text) {
    std::vector<std::string> items;
    if (text.empty() || text[0] != '[') return std::nullopt;
    text.remove_prefix(1);
    while (!text.empty() && text[0] != ']') {
        auto item = read_string(text);
        if (!item) return std::nullopt;
        items.push_back(std::move(*item));
        if (text.starts_with(", ")) text.remove_prefix(2);
    }
    return items;
}

// Leaves the text untouched when the prefix is absent, so a caller can tell a mismatch without
// losing its place.
bool take(std::string_view& text, std::string_view prefix) {
    if (!text.starts_with(prefix)) return false;
    text.remove_prefix(prefix.size());
    return true;
}

// Fails on a number too large for its type as well as on no digits; a minus sign is taken only for
// a signed type, as mtime_ns is.
template <typename Number>
bool take_number(std::string_view& text, Number& value) {
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc()) return false;
    text.remove_prefix(static_cast<std::size_t>(ptr - text.data()));
    return true;
}

// Without a newline the rest is the last line; after it each call gives an empty line.
std::string_view next_line(std::string_view& text) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    return line;
}

}  // namespace

ProjectIdentity project_identity(const std::string& path, std::string_view head) {
    ProjectIdentity identity;
    std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
    // realpath fails when the path cannot be resolved; the absolute path, tidied without resolving
    // links, then stands in.
    identity.path = real ? std::string(real.get()) : std::filesystem::absolute(path).lexically_normal().string();
    struct stat st {};
    // When stat fails, size and mtime_ns keep their zeros.
    if (::stat(path.c_str(), &st) == 0) {
        identity.size = static_cast<std::uint64_t>(st.st_size);
        identity.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
    identity.header_hash = fmt::format("{:016x}", head_hash(head));
    return identity;
}

std::string format_record(const OutputRecord& record) {
    std::string text = fmt::format("{{\"tool\": \"vorlen-dump\", \"version\": {},\n", json_quoted(record.version));
    text += fmt::format(" \"project\": {{\"path\": {}, \"size\": {}, \"mtime_ns\": {}, \"header_hash\": {}}},\n",
                        json_quoted(record.project.path), record.project.size, record.project.mtime_ns,
                        json_quoted(record.project.header_hash));
    text += " \"options\": [";
    for (std::size_t i = 0; i < record.options.size(); ++i) text += (i > 0 ? ", " : "") + json_quoted(record.options[i]);
    text += "],\n";
    text += files_line;
    text += '\n';
    for (std::size_t i = 0; i < record.files.size(); ++i) {
        // The two leading spaces are what parse_record expects of a file's line, and they keep it
        // distinct from files_end, which starts with one.
        text += "  " + json_quoted(record.files[i]) + (i + 1 < record.files.size() ? ",\n" : "\n");
    }
    text += files_end;
    text += '\n';
    return text;
}

std::optional<OutputRecord> parse_record(std::string_view text) {
    OutputRecord record;
    std::string_view line = next_line(text);
    std::optional<std::string> value;
    if (!take(line, "{\"tool\": \"vorlen-dump\", \"version\": ") || !(value = read_string(line))) return std::nullopt;
    record.version = *value;
    line = next_line(text);
    ProjectIdentity& p = record.project;
    if (!take(line, " \"project\": {\"path\": ") || !(value = read_string(line))) return std::nullopt;
    p.path = *value;
    if (!take(line, ", \"size\": ") || !take_number(line, p.size) || !take(line, ", \"mtime_ns\": ") ||
        !take_number(line, p.mtime_ns) || !take(line, ", \"header_hash\": ") || !(value = read_string(line))) {
        return std::nullopt;
    }
    p.header_hash = *value;
    line = next_line(text);
    if (!take(line, " \"options\": ")) return std::nullopt;
    auto options = read_list(line);
    if (!options || next_line(text) != files_line) return std::nullopt;
    record.options = std::move(*options);
    // A record cut short ends in rejection, not an endless loop: past the end next_line gives an
    // empty line, which lacks the two spaces.
    for (line = next_line(text); line != files_end; line = next_line(text)) {
        if (!take(line, "  ") || !(value = read_string(line))) return std::nullopt;
        record.files.push_back(std::move(*value));
    }
    return record;
}

// The file lists are left out of the comparison. Options are compared in order, so the same
// options listed differently count as another dump.
bool same_dump(const OutputRecord& a, const OutputRecord& b) {
    return a.version == b.version && a.project == b.project && a.options == b.options;
}
