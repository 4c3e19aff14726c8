#include "buffer/run_stream.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <utility>

#include "base/diagnostic_sink.hpp"
#include "base/round_up.hpp"

namespace {

// Four pixels in a vector register.
using pixel_words = std::uint32_t __attribute__((vector_size(16)));
constexpr std::size_t vector_bytes = sizeof(pixel_words);
constexpr std::size_t run_block_bytes = 4 * vector_bytes;

// A pixel as a native word, or four in a vector: stored B, G, R, A becomes R, G, B, A.
template <typename Words>
inline Words swap_blue_red(Words v) noexcept {
    if constexpr (std::endian::native == std::endian::little)
        return (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
    else
        return (v & 0x00FF00FFu) | ((v >> 16) & 0xFF00u) | ((v & 0xFF00u) << 16);
}

// `bytes` (whole vectors) from src to dst, B and R swapped.
inline void put_literal_vectors(std::uint8_t* dst, const std::uint8_t* src, std::size_t bytes) noexcept {
    for (std::size_t k = 0; k < bytes; k += vector_bytes) {
        pixel_words v;
        std::memcpy(&v, src + k, vector_bytes);
        v = swap_blue_red(v);
        std::memcpy(dst + k, &v, vector_bytes);
    }
}

// count pixels from src to dst, B and R swapped, four at a time in vector registers.
inline void put_literals(std::uint8_t* dst, const std::uint8_t* src, std::size_t count) noexcept {
    const std::size_t vectors = count / 4 * 4;
    put_literal_vectors(dst, src, vectors * 4);
    std::size_t k = vectors;
    for (; k < count; ++k) {
        std::uint32_t v;
        std::memcpy(&v, src + k * 4, 4);
        v = swap_blue_red(v);
        std::memcpy(dst + k * 4, &v, 4);
    }
}

// The pixel at src, B and R swapped, four times over.
inline pixel_words run_pixel(const std::uint8_t* src) noexcept {
    std::uint32_t one;
    std::memcpy(&one, src, 4);
    return swap_blue_red(pixel_words{one, one, one, one});
}

// `bytes` (whole blocks) of the pixel in v.
inline void put_run_blocks(std::uint8_t* dst, pixel_words v, std::size_t bytes) noexcept {
    for (std::size_t k = 0; k < bytes; k += run_block_bytes)
        for (std::size_t j = 0; j < run_block_bytes; j += vector_bytes) std::memcpy(dst + k + j, &v, vector_bytes);
}

// count copies of the pixel in v: whole blocks, then the rest a pixel at a time.
inline void put_run(std::uint8_t* dst, pixel_words v, std::size_t count) noexcept {
    const std::size_t bytes = count * 4;
    const std::size_t whole = bytes / run_block_bytes * run_block_bytes;
    put_run_blocks(dst, v, whole);
    for (std::size_t k = whole; k < bytes; k += 4) std::memcpy(dst + k, &v, 4);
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

namespace {

// Writes the packets from stream byte i on into [out, end) and returns where it stopped
// in the stream and in the output: at the output's end, at the stream's last byte, or
// (with `checked`) before a packet cut short. A packet is written in whole vectors (runs
// in blocks of them) while those lie within the output, and a literal's within the
// stream too: the bytes past the packet's end are written again by the packets after
// it. Line art is mostly packets of a few pixels, which a pixel at a time would cost a
// branch each.
template <bool checked>
std::pair<std::size_t, std::uint8_t*> put_packets(const std::uint8_t* data, std::size_t n, std::size_t i,
                                                  std::uint8_t* out, std::uint8_t* const end) noexcept {
    while (n - i > 1 && out < end) {
        const std::uint8_t c = data[i];
        const auto room = static_cast<std::size_t>(end - out);
        if (c < 0x80) {
            if (checked && (n - i - 1) / 4 < std::size_t{c} + 1) break;
            const std::size_t count = std::min(std::size_t{c} + 1, room / 4);
            const std::size_t whole = round_up(count * 4, vector_bytes);
            if (whole <= room && whole <= n - i - 1) {
                put_literal_vectors(out, data + i + 1, whole);
            } else {
                put_literals(out, data + i + 1, count);
            }
            i += 1 + (std::size_t{c} + 1) * 4;
            out += count * 4;
        } else {
            if (checked && n - i < 5) break;
            const std::size_t count = std::min(257 - std::size_t{c}, room / 4);
            const std::size_t whole = round_up(count * 4, run_block_bytes);
            const pixel_words pixel = run_pixel(data + i + 1);
            if (whole <= room) {
                put_run_blocks(out, pixel, whole);
            } else {
                put_run(out, pixel, count);
            }
            i += 5;
            out += count * 4;
        }
    }
    return {i, out};
}

}  // namespace

void decode_run_stream_into(byte_span stream, std::uint64_t offset, std::uint8_t* out, std::size_t size) noexcept {
    const std::size_t n = stream.size();
    if (offset >= n) return;
    // The stream was checked: every packet that opens before the last byte is whole, and
    // the packets fill the output to its end.
    put_packets<false>(stream.data(), n, static_cast<std::size_t>(offset), out, out + size / 4 * 4);
}

std::size_t run_stream_bound(std::size_t bytes) noexcept {
    constexpr std::size_t most_per_packet = 129 * 4;
    const std::size_t packets = bytes / 5 + 1;
    return packets > SIZE_MAX / most_per_packet ? SIZE_MAX : packets * most_per_packet;
}

std::optional<std::size_t> decode_checked_run_stream(byte_span stream, std::uint64_t offset, std::uint8_t* out,
                                                     std::size_t capacity) {
    const std::size_t n = stream.size();
    if (offset >= n) return 0;
    const auto [stopped, end] =
        put_packets<true>(stream.data(), n, static_cast<std::size_t>(offset), out, out + capacity / 4 * 4);
    // The rest (packets past the output's end, or the one cut short) is checked as
    // run_stream_size checks it, with the same message.
    if (!run_stream_size(stream, stopped, 0)) return std::nullopt;
    return static_cast<std::size_t>(end - out);
}

std::optional<std::vector<std::uint8_t>> decode_run_stream(byte_span stream, std::uint64_t offset,
                                                           std::size_t max_output) {
    const std::optional<std::size_t> size = run_stream_size(stream, offset, max_output);
    if (!size) return std::nullopt;
    std::vector<std::uint8_t> out(*size);
    decode_run_stream_into(stream, offset, out.data(), out.size());
    return out;
}
