#pragma once
// The frame buffer model: one buffer per frame entry of a layer, holding spans of
// the frame's compressed chunk payloads and, once decoded, the frame's pixels:
// width x height pixels of 4 bytes R, G, B, A, row 0 (the top row) first.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "buffer/frame.hpp"
#include "container/byte_reader.hpp"

using span_source = std::variant<byte_span, std::vector<byte_span>>;
// The decoded frame, when there is one.
using frame_cache = std::optional<Frame>;

// Copies a decoded frame into `out`, which holds exactly one frame of the project
// (`width` pixels a row). A decode may yield another number of pixels than width x
// height: the copy is cut at the end of `out`, and bytes the frame does not cover are
// set to 0.
void copy_frame(const std::vector<std::uint8_t>& frame, std::span<std::uint8_t> out) noexcept;
void copy_frame(const Frame& frame, std::uint64_t width, std::span<std::uint8_t> out) noexcept;

// Abstract base. Buffers are owned through a std::variant of the concrete kinds
// and never destroyed through a Buffer pointer, hence the protected destructor.
class Buffer {
public:
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t channels = 4;
    std::int32_t kind = 0;  // 0 repeat, 2 DBOD, 3 SRAW
    span_source source;
    frame_cache cache;

    virtual void unroll_source_to_cache() = 0;
    // A copy of the decoded frame, decoding first when no pixels are held;
    // an empty vector when the decode fails.
    virtual std::vector<std::uint8_t> get_framebuffer() = 0;

    bool has_buffer() const noexcept { return cache.has_value(); }
    void clear_cache() noexcept;
    // Block block_index of the grid of block_size-pixel squares, rows x cols x 4 bytes;
    // empty when no pixels are held or the block lies outside the frame.
    std::vector<std::uint8_t> sample_block(std::uint64_t block_index, std::uint64_t block_size) const;

protected:
    Buffer() = default;
    Buffer(const Buffer&) = default;
    Buffer(Buffer&&) = default;
    Buffer& operator=(const Buffer&) = default;
    Buffer& operator=(Buffer&&) = default;
    ~Buffer() = default;

    // get_framebuffer of the buffers that decode their own source (DBOD, SRAW).
    std::vector<std::uint8_t> decoded_framebuffer();
    // width x height x 4, or nothing when that does not fit in size_t.
    std::optional<std::size_t> frame_byte_count() const noexcept;
};
