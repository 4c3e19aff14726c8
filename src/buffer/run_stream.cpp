#include "buffer/run_stream.hpp"

#include <algorithm>
#include <cstring>
#include <iostream>

namespace {

// Stored B, G, R, A; produced R, G, B, A.
inline void put_pixel(std::uint8_t* out, const std::uint8_t* p) noexcept {
    out[0] = p[2];
    out[1] = p[1];
    out[2] = p[0];
    out[3] = p[3];
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_run_stream(byte_span stream, std::uint64_t offset,
                                                           std::size_t max_output) {
    const std::size_t n = stream.size();
    if (offset >= n) return std::vector<std::uint8_t>{};
    const std::uint8_t* data = stream.data();

    // First pass: check every packet and count the pixels, so the output is
    // allocated once. Control bytes 0x00-0x7F open a literal packet of c + 1
    // pixels, 0x80-0xFF a run of 257 - c copies of one pixel (0x80 is 129).
    std::size_t pixels = 0;
    std::size_t i = static_cast<std::size_t>(offset);
    while (i < n) {
        if (n - i == 1) break;  // a lone trailing byte is ignored
        const std::uint8_t c = data[i];
        if (c < 0x80) {
            const std::size_t count = std::size_t{c} + 1;
            const std::size_t left = n - i - 1;
            if (left / 4 < count) {
                // Offset just past the first pixel that does not fit.
                std::cerr << "Error reading stream at offset: " << i + 1 + (left / 4 + 1) * 4 << '\n' << std::flush;
                return std::nullopt;
            }
            pixels += count;
            i += 1 + count * 4;
        } else {
            if (n - i < 5) {
                std::cerr << "Error reading stream at offset: " << i + 5 << '\n' << std::flush;
                return std::nullopt;
            }
            pixels += 257 - std::size_t{c};
            i += 5;
        }
    }

    // pixels <= 129 per 5 stream bytes, so pixels * 4 does not overflow.
    std::size_t budget = std::min(pixels, max_output / 4);
    std::vector<std::uint8_t> out(budget * 4);
    std::uint8_t* dst = out.data();
    i = static_cast<std::size_t>(offset);
    while (i < n && n - i > 1 && budget > 0) {
        const std::uint8_t c = data[i];
        if (c < 0x80) {
            const std::size_t count = std::min(std::size_t{c} + 1, budget);
            budget -= count;
            const std::uint8_t* src = data + i + 1;
            for (std::size_t k = 0; k < count; ++k) put_pixel(dst + k * 4, src + k * 4);
            dst += count * 4;
            i += 1 + (std::size_t{c} + 1) * 4;
        } else {
            const std::size_t count = std::min(257 - std::size_t{c}, budget);
            budget -= count;
            std::uint8_t px[4];
            put_pixel(px, data + i + 1);
            for (std::size_t k = 0; k < count; ++k) std::memcpy(dst + k * 4, px, 4);
            dst += count * 4;
            i += 5;
        }
    }
    return out;
}
