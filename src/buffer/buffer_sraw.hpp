#pragma once
// An SRAW frame: a grid of square blocks, each a run-length stream of its own or a
// reference to a block of this frame or of an earlier stored frame of the layer.

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "buffer/buffer.hpp"

class FileInfo;
class Layer;

enum class SRAW_block_t : std::int32_t { reference = 1, failed = 2 };

struct SRAW_block_s {
    SRAW_block_t kind;
    std::uint64_t block_index;
    std::uint64_t frames_back;

    SRAW_block_s(SRAW_block_t kind, std::uint64_t block_index, std::uint64_t frames_back)
        : kind(kind), block_index(block_index), frames_back(frames_back) {}
};

// One entry per block record: the block's pixels, or a reference or failed block.
using SRAW_entry = std::variant<std::vector<std::uint8_t>, SRAW_block_s>;

class Buffer_SRAW final : public Buffer {
public:
    std::uint64_t block_size = 0;
    std::vector<SRAW_entry> interim_buffer;
    std::weak_ptr<Layer> layer;
    std::uint64_t frame_position = 0;  // this frame's position in the layer's frame_to_buffer

    Buffer_SRAW(const FileInfo& info, const span_source& source, std::shared_ptr<Layer> layer,
                const std::uint64_t& frame_position);

    void unroll_source_to_cache() override;
    std::vector<std::uint8_t> get_framebuffer() override;
    void clear_interim_buffer() noexcept;
};
