#include "buffer/run_stream.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "base/diagnostic_sink.hpp"

namespace {

// One pixel as a native word: stored B, G, R, A becomes R, G, B, A.
inline std::uint32_t swap_blue_red(std::uint32_t v) noexcept {
    if constexpr (std::endian::native == std::endian::little)
        return (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
    else
        return (v & 0x00FF00FFu) | ((v >> 16) & 0xFF00u) | ((v & 0xFF00u) << 16);
}

// count pixels from src to dst, B and R swapped, four at a time in vector registers.
inline void put_literals(std::uint8_t* dst, const std::uint8_t* src, std::size_t count) noexcept {
    using words = std::uint32_t __attribute__((vector_size(16)));
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4) {
        words v;
        std::memcpy(&v, src + k * 4, 16);
        if constexpr (std::endian::native == std::endian::little)
            v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
        else
            v = (v & 0x00FF00FFu) | ((v >> 16) & 0xFF00u) | ((v & 0xFF00u) << 16);
        std::memcpy(dst + k * 4, &v, 16);
    }
    for (; k < count; ++k) {
        std::uint32_t v;
        std::memcpy(&v, src + k * 4, 4);
        v = swap_blue_red(v);
        std::memcpy(dst + k * 4, &v, 4);
    }
}

// count copies of the pixel at src, B and R swapped, in blocks of 32 bytes.
inline void put_run(std::uint8_t* dst, const std::uint8_t* src, std::size_t count) noexcept {
    std::uint32_t v;
    std::memcpy(&v, src, 4);
    v = swap_blue_red(v);
    std::uint8_t block[32];
    for (std::size_t k = 0; k < 8; ++k) std::memcpy(block + k * 4, &v, 4);
    std::size_t bytes = count * 4;
    for (; bytes >= 32; bytes -= 32, dst += 32) std::memcpy(dst, block, 32);
    for (; bytes > 0; bytes -= 4, dst += 4) std::memcpy(dst, &v, 4);
}

}  // namespace

std::optional<std::size_t> run_stream_size(byte_span stream, std::uint64_t offset, std::size_t max_output) {
    const std::size_t n = stream.size();
    if (offset >= n) return 0;
    const std::uint8_t* data = stream.data();

    // Check every packet and count the pixels. Control bytes 0x00-0x7F open a
    // literal packet of c + 1 pixels, 0x80-0xFF a run of 257 - c copies of one
    // pixel (0x80 is 129).
    std::size_t pixels = 0;
    std::size_t i = static_cast<std::size_t>(offset);
    while (i < n) {
        if (n - i == 1) break;  // a lone trailing byte is ignored
        const std::uint8_t c = data[i];
        if (c < 0x80) {
            const std::size_t count = std::size_t{c} + 1;
            const std::size_t left = n - i - 1;
            if (left / 4 < count) {
                // Offset just past the first pixel that does not fit. Pinned: tests match
                // this line, offset included.
                diag_line(diag_stream::err, "Error reading stream at offset: " + std::to_string(i + 1 + (left / 4 + 1) * 4));
                return std::nullopt;
            }
            pixels += count;
            i += 1 + count * 4;
        } else {
            if (n - i < 5) {
                diag_line(diag_stream::err, "Error reading stream at offset: " + std::to_string(i + 5));
                return std::nullopt;
            }
            pixels += 257 - std::size_t{c};
            i += 5;
        }
    }
    // pixels <= 129 per 5 stream bytes, so pixels * 4 does not overflow.
    return std::min(pixels, max_output / 4) * 4;
}

void decode_run_stream_into(byte_span stream, std::uint64_t offset, std::size_t max_output, std::uint8_t* out) noexcept {
    const std::size_t n = stream.size();
    if (offset >= n) return;
    const std::uint8_t* data = stream.data();
    std::size_t budget = max_output / 4;  // pixels still to write
    std::size_t i = static_cast<std::size_t>(offset);
    // The stream was checked: every packet that opens before the last byte is whole.
    while (n - i > 1 && budget > 0) {
        const std::uint8_t c = data[i];
        if (c < 0x80) {
            const std::size_t count = std::min(std::size_t{c} + 1, budget);
            put_literals(out, data + i + 1, count);
            i += 1 + (std::size_t{c} + 1) * 4;
            budget -= count;
            out += count * 4;
        } else {
            const std::size_t count = std::min(257 - std::size_t{c}, budget);
            put_run(out, data + i + 1, count);
            i += 5;
            budget -= count;
            out += count * 4;
        }
    }
}

std::optional<std::vector<std::uint8_t>> decode_run_stream(byte_span stream, std::uint64_t offset,
                                                           std::size_t max_output) {
    const std::optional<std::size_t> size = run_stream_size(stream, offset, max_output);
    if (!size) return std::nullopt;
    std::vector<std::uint8_t> out(*size);
    decode_run_stream_into(stream, offset, max_output, out.data());
    return out;
}
