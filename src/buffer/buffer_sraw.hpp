#pragma once
// An SRAW frame: a grid of square blocks, each a run-length stream of its own or a
// reference to a block of this frame or of an earlier stored frame of the layer.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "buffer/buffer.hpp"
#include "buffer/referenced_frames.hpp"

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

// The blocks of a frame that a later frame takes from it, by index in a grid of
// `block_size`: a frame decoded for them alone decodes no other pixels.
struct BlockDemand {
    std::uint64_t block_size = 0;
    std::vector<bool> blocks;
};

// An SRAW frame halfway decoded: its data inflated once and its own blocks decoded;
// the blocks it takes from earlier frames are pasted by finish(), once those frames
// are at hand. Holds no view of the inflated data. Decoded for a BlockDemand, it holds
// the pixels of those blocks and of the blocks they show, and says and throws what
// the whole decode would (the other blocks show the fill).
class SrawPartial {
public:
    class State;
    SrawPartial(std::unique_ptr<State> state, std::uint64_t frame_position);
    SrawPartial(SrawPartial&&) noexcept;
    SrawPartial& operator=(SrawPartial&&) noexcept;
    ~SrawPartial();

    // Whether every block is decoded: no demand given, or one for another grid.
    bool whole() const noexcept;
    // frames_back of each reference to an earlier frame whose pixels finish() will look
    // up, in the order it looks them up, up to the first that reaches before the first
    // frame.
    std::vector<std::uint64_t> frames_back_in_order() const;
    // The positions in frame_to_buffer of the earlier frames the frame's references
    // name, in order, without repeats (references before the first frame left out);
    // with `shown_only`, those whose pixels finish() reads.
    std::vector<std::uint64_t> referenced_positions(bool shown_only = false) const;
    // The blocks that finish() takes from the earlier frame at `position`.
    BlockDemand taken_from(std::uint64_t position) const;
    // Bytes of pixel storage it holds.
    std::size_t held_bytes() const noexcept;
    // The second pass: failed records and references, read from `earlier`; what
    // Buffer_SRAW::decode gives. Call once.
    frame_cache finish(ReferencedFrames& earlier);

private:
    std::unique_ptr<State> state_;
    std::uint64_t frame_position_;
};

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

    // The decode itself, with references read from `earlier`; the buffer is left as it
    // is, but for the block size read from the data, stored in *block_size_read when
    // given. Nothing when the frame has no pixels.
    // With a demand, decoded for those blocks (see SrawPartial).
    frame_cache decode(ReferencedFrames& earlier, std::uint64_t* block_size_read = nullptr,
                       const BlockDemand* demand = nullptr) const;
    // decode() in two steps: the inflate and the frame's own blocks (saying what that
    // part of the decode says), then SrawPartial::finish. Nothing when the frame has no
    // pixels.
    std::optional<SrawPartial> begin_decode(std::uint64_t* block_size_read = nullptr,
                                            const BlockDemand* demand = nullptr) const;
};
