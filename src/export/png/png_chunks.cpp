#include "export/png/png_chunks.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstddef>

namespace png {

namespace {

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    const std::array<std::uint8_t, 4> be{static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                                         static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    out.insert(out.end(), be.begin(), be.end());
}

// Appends a chunk: length, type, data, and the CRC of type and data.
void put_chunk(std::vector<std::uint8_t>& out, const char (&type)[5], std::span<const std::uint8_t> data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t type_at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_u32(out, libdeflate_crc32(0, out.data() + type_at, out.size() - type_at));
}

// IDAT chunks are cut at 1 MiB, well under the format's limit and easy on readers
// that hold a whole chunk.
constexpr std::size_t idat_chunk_bytes = std::size_t{1} << 20;

}  // namespace

std::vector<std::uint8_t> png_file(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> stream) {
    std::vector<std::uint8_t> out;
    const std::size_t chunks = (stream.size() + idat_chunk_bytes - 1) / idat_chunk_bytes;
    out.reserve(8 + 25 + stream.size() + 12 * chunks + 12);
    constexpr std::array<std::uint8_t, 8> signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out.insert(out.end(), signature.begin(), signature.end());

    std::vector<std::uint8_t> header;
    put_u32(header, width);
    put_u32(header, height);
    // 8 bits a channel, colour type 6 (RGBA), deflate, adaptive filtering, no interlace.
    header.insert(header.end(), {8, 6, 0, 0, 0});
    put_chunk(out, "IHDR", header);
    for (std::size_t at = 0; at < stream.size(); at += idat_chunk_bytes) {
        put_chunk(out, "IDAT", stream.subspan(at, std::min(idat_chunk_bytes, stream.size() - at)));
    }
    put_chunk(out, "IEND", {});
    return out;
}

}  // namespace png
