#include "buffer/buffer.hpp"

#include <algorithm>
#include <cstring>

#include "buffer/block_grid.hpp"

void copy_frame(const std::vector<std::uint8_t>& frame, std::span<std::uint8_t> out) noexcept {
    const std::size_t n = std::min(frame.size(), out.size());
    if (n > 0) std::memcpy(out.data(), frame.data(), n);
    if (n < out.size()) std::memset(out.data() + n, 0, out.size() - n);
}

void Buffer::clear_cache() noexcept { cache.reset(); }

std::vector<std::uint8_t> Buffer::sample_block(std::uint64_t block_index, std::uint64_t block_size) const {
    if (!cache) return {};
    const auto place = block_place(width, height, block_size, block_index);
    if (!place) return {};

    std::uint64_t row_bytes = 0;
    std::uint64_t block_bytes = 0;
    if (__builtin_mul_overflow(place->cols, std::uint64_t{4}, &row_bytes) ||
        __builtin_mul_overflow(row_bytes, place->rows, &block_bytes))
        return {};
    std::vector<std::uint8_t> out(block_bytes, 0);

    // Rows the cache does not reach (a decode that gave fewer pixels than the
    // frame has) stay 0; nothing past the end of the cache is read.
    const std::vector<std::uint8_t>& pixels = *cache;
    for (std::uint64_t r = 0; r < place->rows; ++r) {
        std::uint64_t offset = 0;
        if (__builtin_mul_overflow(place->y0 + r, width, &offset) ||
            __builtin_add_overflow(offset, place->x0, &offset) ||
            __builtin_mul_overflow(offset, std::uint64_t{4}, &offset) || offset >= pixels.size())
            break;
        const std::uint64_t n = std::min<std::uint64_t>(row_bytes, pixels.size() - offset);
        std::memcpy(out.data() + r * row_bytes, pixels.data() + offset, n);
        if (n < row_bytes) break;
    }
    return out;
}

std::vector<std::uint8_t> Buffer::decoded_framebuffer() {
    if (!cache) unroll_source_to_cache();
    if (!cache) return {};
    return *cache;
}

std::size_t Buffer::inflate_limit(std::size_t frame_bytes, std::size_t factor) noexcept {
    std::size_t limit = 0;
    if (__builtin_mul_overflow(frame_bytes, factor, &limit) || __builtin_add_overflow(limit, std::size_t{1} << 20, &limit))
        return SIZE_MAX;
    return limit;
}

std::optional<std::size_t> Buffer::frame_byte_count() const noexcept {
    std::size_t bytes = 0;
    if (__builtin_mul_overflow(width, height, &bytes) || __builtin_mul_overflow(bytes, std::size_t{4}, &bytes))
        return std::nullopt;
    return bytes;
}
