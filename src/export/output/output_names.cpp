#include "export/output/output_names.hpp"

#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "base/utf8_text.hpp"

namespace {

bool is_upper_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

int hex_value(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

// Whether text[i] is a "%" that reads as an escape: followed by two upper-case hex digits.
bool reads_as_escape(std::string_view text, std::size_t i) {
    return text[i] == '%' && i + 2 < text.size() && is_upper_hex(text[i + 1]) && is_upper_hex(text[i + 2]);
}

// FNV-1a, 64 bits folded to 32: the same on every machine, unlike std::hash.
std::uint32_t name_hash(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

// Tails longer than this keep only their extension; the rest joins the stem that is cut.
constexpr std::size_t max_tail_bytes = 64;
constexpr std::size_t hash_bytes = 9;  // "~" and 8 hex digits

// Separators, NUL and the other control bytes in a name as "_".
void defuse_bytes(std::string& name) {
    for (char& c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) c = '_';
    }
}

std::string ascii_folded(std::string_view name) {
    std::string key(name);
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
}

}  // namespace

std::string pad_frame_number(std::int64_t number) {
    // The magnitude as unsigned, so that the most negative number has one too.
    const std::uint64_t magnitude =
        number < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(number) : static_cast<std::uint64_t>(number);
    return fmt::format("{}{:04}", number < 0 ? "-" : "", magnitude);
}

std::string escape_invalid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t offset = 0;  // of the run in `text`, to see what follows a "%"
    split_utf8(
        text,
        [&](std::string_view run) {
            for (std::size_t i = 0; i < run.size(); ++i) {
                // Looks past the run: an escape's digits are ASCII, so they are never bad bytes.
                out += reads_as_escape(text, offset + i) ? std::string_view("%25") : run.substr(i, 1);
            }
            offset += run.size();
        },
        [&](unsigned char byte) {
            out += fmt::format("%{:02X}", byte);
            ++offset;
        });
    return out;
}

std::string unescape_invalid_utf8(std::string_view escaped) {
    std::string out;
    out.reserve(escaped.size());
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (reads_as_escape(escaped, i)) {
            out += static_cast<char>(hex_value(escaped[i + 1]) * 16 + hex_value(escaped[i + 2]));
            i += 2;
        } else {
            out += escaped[i];
        }
    }
    return out;
}

std::string safe_path_component(std::string name) {
    name = escape_invalid_utf8(name);
    defuse_bytes(name);
    if (std::all_of(name.begin(), name.end(), [](char c) { return c == '.'; })) {
        return std::string(std::max<std::size_t>(name.size(), 1), '_');
    }
    return name;
}

bool is_safe_path_component(std::string_view name) {
    std::string defused(name);
    defuse_bytes(defused);
    return !name.empty() && name.size() <= max_name_bytes && defused == name &&
           name.find_first_not_of('.') != std::string_view::npos && utf8::is_valid(name.begin(), name.end());
}

std::string fit_name(std::string_view stem, std::string_view tail) {
    if (stem.size() + tail.size() <= max_name_bytes) return std::string(stem) + std::string(tail);
    std::string whole_stem(stem);
    if (tail.size() > max_tail_bytes) {
        const std::size_t dot = tail.rfind('.');
        const std::size_t keep = dot == std::string_view::npos || tail.size() - dot > max_tail_bytes ? 0 : tail.size() - dot;
        whole_stem += tail.substr(0, tail.size() - keep);
        tail = tail.substr(tail.size() - keep);
    }
    std::size_t cut = max_name_bytes - hash_bytes - tail.size();
    // Back to the start of a character: never inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(whole_stem[cut]) & 0xC0) == 0x80) --cut;
    return fmt::format("{}~{:08x}{}", std::string_view(whole_stem).substr(0, cut), name_hash(whole_stem), tail);
}

std::string name_key(std::string_view name) {
    utf8proc_uint8_t* folded = nullptr;
    const utf8proc_ssize_t size =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(name.data()), static_cast<utf8proc_ssize_t>(name.size()),
                     &folded, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD |
                                                             UTF8PROC_IGNORE));
    const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(folded, &std::free);
    if (size < 0) return ascii_folded(name);
    return std::string(reinterpret_cast<const char*>(folded), static_cast<std::size_t>(size));
}

void FolderNames::hold(std::string_view name, std::string_view extension) {
    keys_.emplace(name_key(fit_name(name, extension)), false);
}

void FolderNames::reserve(std::string_view name) { keys_[name_key(name)] = true; }

std::string FolderNames::claim(std::string_view name, std::string_view extension) {
    std::string candidate = fit_name(name, extension);
    std::string key = name_key(candidate);
    const auto [first, inserted] = keys_.emplace(key, true);
    if (inserted || !first->second) {
        first->second = true;
        return candidate;
    }
    // Suffixes below next_suffix_ are taken for good, so many claims of one name try each
    // suffix once; other claims and holds take at most keys_.size() of them.
    for (std::size_t& k = next_suffix_.try_emplace(std::move(key), 2).first->second;; ++k) {
        candidate = fit_name(name, fmt::format(" ({}){}", k, extension));
        if (keys_.emplace(name_key(candidate), true).second) {
            ++k;
            return candidate;
        }
    }
}

std::vector<std::string> layer_folder_names(std::span<const std::string> names_ascii) {
    FolderNames names;
    names.reserve(exposure_json_name);
    names.reserve(exposure_csv_name);
    std::vector<std::string> folders;
    folders.reserve(names_ascii.size());
    for (const std::string& name : names_ascii) folders.push_back(names.claim(safe_path_component(name)));
    return folders;
}

std::string entry_file_name(std::string_view name_ascii, std::size_t entry) {
    return fit_name(safe_path_component(std::string(name_ascii)),
                    fmt::format("_e{}.png", pad_frame_number(static_cast<std::int64_t>(entry))));
}

std::string frame_file_name(std::string_view name_ascii, std::string_view tag, std::int64_t position) {
    std::string safe_tag = escape_invalid_utf8(tag);
    defuse_bytes(safe_tag);  // within a name: dots alone are harmless there
    return fit_name(safe_path_component(std::string(name_ascii)),
                    fmt::format("_{}_{}.png", safe_tag, pad_frame_number(position)));
}

std::string clip_folder_stem(std::string_view clip_name, bool mark_range) {
    return safe_path_component(fmt::format("{}_{}", mark_range ? "markin_markout" : "dump", clip_name));
}

std::string contact_sheet_stem(std::string_view clip_name) {
    return safe_path_component(fmt::format("sheet_{}", clip_name));
}
