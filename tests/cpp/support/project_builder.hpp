#pragma once
// Whole project files for the C++ tests: the record blocks in the order the load
// reads them, clips with their XS24 chunk, layers with LNAM, LNAW, LRHD, frame
// chunks and the closing LEXT, UDAT, STCK, XSRC, FCFG chunks.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "support/byte_builder.hpp"

namespace test {

inline bytes with_dropped_byte(std::string_view text) {
    bytes b(text.begin(), text.end());
    b.push_back(0);
    return b;
}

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

// A layer of a project: its header fields and its frame chunks (see zchk_chunk).
struct LayerSpec : LayerHeaderFields {
    std::vector<bytes> frames;
};

struct ClipSpec {
    bytes header;  // header text payload (header_payload)
    std::vector<LayerSpec> layers;
};

// A frame chunk: ZCHK, kind tag (DBOD or SRAW), czmp and the compressed data,
// then one continuation block per further part. A repeat record carries the bytes
// 12, 1 and 100 at offsets 15, 27 and 31.
inline bytes zchk_chunk(std::string_view kind, const std::vector<bytes>& parts, bool repeat = false) {
    ByteBuilder b;
    b.tag("ZCHK").u32(0).tag(kind).u32(repeat ? 12 : 0).tag("czmp").u32(0).u32(repeat ? 1 : 0)
        .u32(repeat ? 100 : 0).u32(0).u32(static_cast<std::uint32_t>(parts.at(0).size())).raw(parts[0]);
    for (std::size_t i = 1; i < parts.size(); ++i) {
        b.u32(0).u32(0).u32(static_cast<std::uint32_t>(parts[i].size())).raw(parts[i]);
    }
    return b.take();
}

// Inflated DBOD frame data: 8 header bytes, then the pixels as one run-length stream.
inline bytes dbod_data(std::span<const std::uint8_t> rgba, std::uint8_t header_byte = 0) {
    bytes data(8, header_byte);
    const bytes stream = run_stream(rgba);
    data.insert(data.end(), stream.begin(), stream.end());
    return data;
}

// A DBOD frame chunk of RGBA pixels.
inline bytes dbod_chunk(std::span<const std::uint8_t> rgba) { return zchk_chunk("DBOD", {zlib_stream(dbod_data(rgba))}); }

// A repeat record: mode and count after 12 bytes that are not read.
inline bytes repeat_chunk(std::uint32_t mode, std::uint32_t count) {
    ByteBuilder payload;
    payload.fill(12).u32(mode).u32(count);
    return zchk_chunk("SRAW", {zlib_stream(payload.get())}, true);
}

inline void append_layer(ByteBuilder& b, const LayerSpec& layer) {
    b.raw(layer_header_chunks(layer));
    for (const bytes& frame : layer.frames) b.raw(frame);
    b.chunk("LEXT", bytes(4, 0)).chunk("UDAT", bytes(4, 0));
}

// The records, then the clips. Each block the load passes over is a bare marker
// block of 16 bytes.
inline bytes project_file(const bytes& info, const bytes& thumb, const bytes& shot,
                          const std::vector<ClipSpec>& clips) {
    ByteBuilder b;
    const bytes nothing;
    b.header_block(nothing).header_block(info);
    b.header_block(nothing).header_block(thumb);
    b.image_block(bytes(12, 0x11));
    for (int i = 0; i < 4; ++i) b.header_block(nothing);
    b.header_block(shot);
    for (const ClipSpec& clip : clips) {
        b.header_block(nothing).header_block(clip.header);
        b.chunk("XS24", bytes(20, 0));
        for (const LayerSpec& layer : clip.layers) append_layer(b, layer);
        b.chunk("STCK", bytes(4, 0)).chunk("XSRC", bytes(4, 0)).chunk("FCFG", bytes(4, 0));
    }
    return b.take();
}

}  // namespace test
