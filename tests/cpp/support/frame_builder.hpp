#pragma once
// Builders of single layer parts for the C++ tests, beside the whole-file builders:
// the LNAM, LNAW and LRHD header chunks with every LRHD field and payload size,
// DBOD frame data, a placeholder SRAW frame and the LEXT chunk.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/byte_builder.hpp"
#include "support/project_builder.hpp"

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
    b.chunk("LNAM", with_dropped_byte(f.name_ascii)).chunk("LNAW", with_dropped_byte(f.name));
    b.chunk("LRHD", lrhd_bytes(f));
    return b.take();
}

// DBOD frame data: 8 header bytes and the run-length stream of the RGBA pixels.
inline bytes dbod_data(std::span<const std::uint8_t> rgba) {
    bytes data(8, 0);
    const bytes stream = run_stream(rgba);
    data.insert(data.end(), stream.begin(), stream.end());
    return data;
}

// An SRAW frame chunk of a header without block records (block size 64).
inline bytes sraw_frame_placeholder() {
    ByteBuilder b;
    b.fill(8).u32(64).u32(0).u32(0);
    return zchk_chunk("SRAW", {zlib_stream(b.get())});
}

inline bytes lext_chunk() {
    ByteBuilder b;
    b.chunk("LEXT", bytes(4, 0));
    return b.take();
}

}  // namespace test
