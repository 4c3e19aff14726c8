#pragma once
// Builders of a layer's chunks for the C++ tests: the LNAM, LNAW and LRHD header
// chunks, frame chunks (ZCHK head, czmp data, continuation blocks), repeat records
// and DBOD frames of given pixels.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/byte_builder.hpp"

namespace test {

// The header fields of one layer, as stored.
struct LayerHeaderFields {
    std::string name_ascii = "Ink";
    std::string name = "Ink";
    std::uint32_t first_frame_num = 0;
    std::uint32_t frame_offset = 0;  // two's complement on disk
    std::uint32_t frames_amount = 0;
    std::uint8_t opacity_raw = 255;
    std::uint8_t flags = 0;
    std::uint8_t repeat_in = 0;
    std::uint8_t repeat_out = 0;
    std::uint8_t group_id = 0;
    std::uint32_t blend_mode = 0;
    std::size_t lrhd_size = 64;
};

// LNAM and LNAW carry the name and one trailing byte that is not part of it.
inline bytes name_payload(std::string_view name) {
    bytes b(name.begin(), name.end());
    b.push_back(0);
    return b;
}

inline bytes lrhd_bytes(const LayerHeaderFields& f) {
    bytes p(f.lrhd_size, 0);
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (std::size_t i = 0; i < 4; ++i) p.at(at + i) = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    };
    if (f.lrhd_size >= 64) {
        put32(0, f.first_frame_num);
        put32(4, f.frame_offset);
        put32(8, f.frames_amount);
        p[19] = f.opacity_raw;
        p[31] = f.flags;
        p[45] = f.repeat_out;
        p[53] = f.repeat_in;
        p[57] = f.group_id;
        put32(60, f.blend_mode);
    }
    return p;
}

// LNAM, LNAW and LRHD, tags included: the span a layer is built from.
inline bytes layer_header_chunks(const LayerHeaderFields& f) {
    ByteBuilder b;
    b.chunk("LNAM", name_payload(f.name_ascii)).chunk("LNAW", name_payload(f.name)).chunk("LRHD", lrhd_bytes(f));
    return b.take();
}

// A frame chunk: the 40-byte head (ZCHK, kind tag, czmp, compressed length at +36),
// the first part, then one continuation block per further part. Repeat records
// carry the bytes 12, 1 and 100 at offsets 15, 27 and 31.
inline bytes frame_chunk(std::string_view kind, const std::vector<bytes>& parts, bool repeat_marks = false) {
    ByteBuilder b;
    b.tag("ZCHK").u32(0).tag(kind).u32(repeat_marks ? 12 : 0);
    b.tag("czmp").u32(0).u32(repeat_marks ? 1 : 0).u32(repeat_marks ? 100 : 0).u32(0);
    b.u32(static_cast<std::uint32_t>(parts.at(0).size())).raw(parts[0]);
    for (std::size_t i = 1; i < parts.size(); ++i)
        b.u32(0).u32(0).u32(static_cast<std::uint32_t>(parts[i].size())).raw(parts[i]);
    return b.take();
}

// The inflated payload of a repeat record: 12 bytes not read, mode, count.
inline bytes repeat_payload(std::uint32_t mode, std::uint32_t count) {
    ByteBuilder b;
    b.fill(12).u32(mode).u32(count);
    return b.take();
}

inline bytes repeat_record(std::uint32_t mode, std::uint32_t count) {
    return frame_chunk("SRAW", {zlib_stream(repeat_payload(mode, count))}, true);
}

// DBOD frame data: 8 header bytes and the run-length stream of the RGBA pixels.
inline bytes dbod_data(std::span<const std::uint8_t> rgba) {
    bytes data(8, 0);
    const bytes stream = run_stream(rgba);
    data.insert(data.end(), stream.begin(), stream.end());
    return data;
}

inline bytes dbod_frame(std::span<const std::uint8_t> rgba) { return frame_chunk("DBOD", {zlib_stream(dbod_data(rgba))}); }

// An SRAW frame chunk with block records that are never decoded by the caller.
inline bytes sraw_frame_placeholder() {
    ByteBuilder b;
    b.fill(8).u32(64).u32(0).u32(0);
    return frame_chunk("SRAW", {zlib_stream(b.get())});
}

inline bytes lext_chunk() {
    ByteBuilder b;
    b.chunk("LEXT", bytes(4, 0));
    return b.take();
}

}  // namespace test
