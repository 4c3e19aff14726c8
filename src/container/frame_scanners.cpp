#include "container/frame_scanners.hpp"

#include <optional>

namespace {

// Layout of a frame chunk's head, from the ZCHK tag.
constexpr std::size_t czmp_tag_at = 16;
constexpr std::size_t compressed_length_at = 36;
constexpr std::size_t compressed_data_at = 40;

// Layout of a continuation block: 8 bytes not read, the u32 length, the payload.
constexpr std::size_t continuation_length_at = 8;
constexpr std::size_t continuation_data_at = 12;

enum class HeadResult { frame, not_a_frame, past_end };

// Reads the head of the frame chunk at the cursor and its compressed data. On
// success the cursor moves past the data; otherwise it moves as the outcomes in
// the header describe.
HeadResult read_head(byte_span data, std::size_t& cursor, const char (&kind)[5], byte_span& compressed) {
    const std::size_t start = cursor;
    if (!tag_at(data, start, "ZCHK") || !tag_at(data, start + frame_kind_tag_at, kind) ||
        !tag_at(data, start + czmp_tag_at, "czmp") || !has_bytes(data, start, compressed_data_at)) {
        cursor = start + 1;
        return HeadResult::not_a_frame;
    }
    const std::uint32_t length = load_u32_be(data.data() + start + compressed_length_at);
    const std::optional<byte_span> payload = sub_span(data, start + compressed_data_at, length);
    if (!payload) {
        cursor = data.size();
        return HeadResult::past_end;
    }
    compressed = *payload;
    cursor = start + compressed_data_at + length;
    return HeadResult::frame;
}

// A frame's data ends where the next ZCHK or LEXT chunk starts, directly or after one byte.
bool frame_ends_at(byte_span data, std::size_t at) {
    if (at == data.size()) return true;
    for (std::size_t p : {at, at + 1})
        if (tag_at(data, p, "ZCHK") || tag_at(data, p, "LEXT")) return true;
    return false;
}

std::vector<byte_span> seek_frame_spans(byte_span data, std::size_t& cursor, const char (&kind)[5]) {
    if (cursor >= data.size()) return {};
    byte_span first;
    if (read_head(data, cursor, kind, first) != HeadResult::frame) return {};

    std::vector<byte_span> spans{first};
    while (!frame_ends_at(data, cursor)) {
        const std::optional<std::uint32_t> length = read_u32_be(data, cursor + continuation_length_at);
        const std::optional<byte_span> payload =
            length ? sub_span(data, cursor + continuation_data_at, *length) : std::nullopt;
        if (!payload) {
            cursor = data.size();
            return {};
        }
        spans.push_back(*payload);
        cursor += continuation_data_at + *length;
    }
    return spans;
}

}  // namespace

byte_span seek_ZCHK_SRAW(byte_span data, std::size_t& cursor) {
    if (cursor >= data.size()) return {};
    byte_span compressed;
    if (read_head(data, cursor, "SRAW", compressed) != HeadResult::frame) return {};
    return compressed;
}

std::vector<byte_span> seek_ZCHK_SRAW_VEC(byte_span data, std::size_t& cursor) {
    return seek_frame_spans(data, cursor, "SRAW");
}

std::vector<byte_span> seek_ZCHK_DBOD(byte_span data, std::size_t& cursor) {
    return seek_frame_spans(data, cursor, "DBOD");
}
