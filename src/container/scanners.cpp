#include "container/scanners.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

#include "container/tag_search.hpp"

namespace {

// Length 0 at the end of the data: what a block search that found nothing returns.
byte_span empty_at_end(byte_span data, std::size_t& cursor) noexcept {
    cursor = data.size();
    return data.subspan(data.size());
}

// A null span, with the cursor at the end: a chunk search that ran out of data.
byte_span null_at_end(byte_span data, std::size_t& cursor) noexcept {
    cursor = data.size();
    return {};
}

// The L bytes at `offset` whose big-endian length L stands at `length_at`, or
// nothing when the length or the bytes it announces run past the end of the data.
std::optional<byte_span> length_prefixed(byte_span data, std::size_t length_at,
                                         std::size_t offset) noexcept {
    const auto length = read_u32_be(data, length_at);
    if (!length) return std::nullopt;
    return sub_span(data, offset, *length);
}

// The payload of the block opened by the sync marker after `skip_markers` others;
// the payload starts payload_offset bytes after its marker. The window counts
// steps: one per position without a marker and one per marker passed over; a
// passed-over marker resumes the search 5 bytes after its start, and the limit
// is tested only where no marker stands, so a marker right at the limit is taken.
byte_span seek_block(byte_span data, std::size_t& cursor, std::uint64_t skip_markers,
                     std::uint64_t max_steps, std::size_t payload_offset) noexcept {
    if (cursor >= data.size()) return data.subspan(data.size());
    std::size_t p = cursor;
    std::uint64_t steps = 0;
    for (;;) {
        if (tag_at(data, p, sync_marker)) {
            if (skip_markers == 0) {
                const auto payload = length_prefixed(data, p + 8, p + payload_offset);
                if (!payload) return empty_at_end(data, cursor);
                cursor = p + payload_offset + payload->size();
                return *payload;
            }
            --skip_markers;
            p += 5;
        } else {
            if (steps >= max_steps) {
                cursor = p;
                return data.subspan(p, 0);
            }
            p += 1;
        }
        ++steps;
        if (p >= data.size()) return empty_at_end(data, cursor);
        cursor = p;
    }
}

// Moves the cursor forward to the next position holding the tag, or to the end.
bool scan_to(byte_span data, std::size_t& cursor, const char (&tag)[5]) {
    if (cursor >= data.size()) return false;
    cursor = find_tag(data, cursor, tag);
    return cursor < data.size();
}

// Moves the cursor past the chunk whose tag stands at the cursor.
bool skip_chunk(byte_span data, std::size_t& cursor) noexcept {
    const auto payload = length_prefixed(data, cursor + 4, cursor + 8);
    if (!payload) return false;
    cursor += 8 + payload->size();
    return true;
}

// The tag if the cursor is not already on it, then its chunk.
bool scan_and_skip(byte_span data, std::size_t& cursor, const char (&tag)[5]) {
    return scan_to(data, cursor, tag) && skip_chunk(data, cursor);
}

}  // namespace

byte_span seek_header(byte_span data, std::size_t& cursor, std::uint64_t skip_markers,
                      std::uint64_t max_steps) {
    return seek_block(data, cursor, skip_markers, max_steps, 16);
}

byte_span seek_3byteimbuffer(byte_span data, std::size_t& cursor, std::uint64_t skip_markers) {
    return seek_block(data, cursor, skip_markers, 100, 12);
}

byte_span seek_3bytimbuffer_XS24(byte_span data, std::size_t& cursor) {
    if (cursor >= data.size()) return {};
    const std::size_t start = cursor;
    for (std::size_t x = start; x - start < 100 && x < data.size(); ++x) {
        if (tag_at(data, x, "XS24")) {
            const auto payload = length_prefixed(data, x + 4, x + 8);
            if (!payload) return null_at_end(data, cursor);
            cursor = x + 8 + payload->size();
            // The last 4 bytes of the payload are not image data.
            return payload->first(payload->size() >= 4 ? payload->size() - 4 : 0);
        }
        cursor = x + 1;
    }
    return {};
}

byte_span seek_layer_header(byte_span data, std::size_t& cursor) {
    if (cursor >= data.size()) return {};
    if (!scan_to(data, cursor, "LNAM")) return null_at_end(data, cursor);
    const std::size_t start = cursor;
    // LNAM, then LNAW and LRHD, each directly after the chunk before it. A broken
    // sequence leaves the cursor where the expected tag was missing.
    if (!skip_chunk(data, cursor)) return null_at_end(data, cursor);
    if (!tag_at(data, cursor, "LNAW")) return {};
    if (!skip_chunk(data, cursor)) return null_at_end(data, cursor);
    if (!tag_at(data, cursor, "LRHD")) return {};
    if (!skip_chunk(data, cursor)) return null_at_end(data, cursor);
    return data.subspan(start, cursor - start);
}

int seek_LEXT_UDAT_STCK_FCFG(byte_span data, std::size_t& cursor) {
    auto ended = [&] {
        if (cursor < data.size()) cursor = data.size();
        return data_ended;
    };
    if (!scan_and_skip(data, cursor, "LEXT") || !scan_and_skip(data, cursor, "UDAT")) return ended();
    const std::size_t next = find_either_tag(data, cursor, "LNAM", "STCK");
    if (next >= data.size()) return ended();
    cursor = next;
    if (tag_at(data, cursor, "LNAM")) return layer_follows;
    if (!skip_chunk(data, cursor) || !scan_and_skip(data, cursor, "XSRC") || !scan_and_skip(data, cursor, "FCFG"))
        return ended();
    // A clip's last FCFG chunk may be followed by up to 3 bytes of padding.
    return data.size() - cursor <= 3 ? file_ends : clip_follows;
}
