/*
 * Fits decoded frames to an output of fixed size and decodes on first use, keeping the pixels in
 * the cache for later calls.
 */
#include "buffer/buffer.hpp"

#include <algorithm>
#include <cstring>

#include "base/limits.hpp"

void copy_frame(const std::vector<std::uint8_t>& frame, std::span<std::uint8_t> out) noexcept {
    const std::size_t n = std::min(frame.size(), out.size());
    // An empty vector or span may have a null data pointer, which memcpy must not get even for
    // zero bytes.
    if (n > 0) std::memcpy(out.data(), frame.data(), n);
    if (n < out.size()) std::memset(out.data() + n, 0, out.size() - n);
}

void copy_frame(const Frame& frame, std::uint64_t width, std::span<std::uint8_t> out) noexcept {
    frame.copy_to(width, out);
}

void Buffer::clear_cache() noexcept { cache.reset(); }

std::vector<std::uint8_t> Buffer::sample_block(std::uint64_t block_index, std::uint64_t block_size) const {
    // Does not decode, unlike decoded_framebuffer.
    if (!cache) return {};
    return cache->sample_block(width, height, block_index, block_size);
}

std::vector<std::uint8_t> Buffer::decoded_framebuffer() {
    if (!cache) unroll_source_to_cache();
    // Tested again because a failed decode leaves the cache empty.
    if (!cache) return {};
    return cache->to_vector();
}

std::optional<std::size_t> Buffer::frame_byte_count() const noexcept { return checked_frame_bytes(width, height); }
