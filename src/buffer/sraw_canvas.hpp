#pragma once
// An SRAW frame being assembled: a grid of shared blocks, or for tiny or undefined
// grids and for frames mostly of their own blocks one flat frame of bytes. Each
// block of the grid is set at most once.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "buffer/block_arena.hpp"
#include "buffer/frame.hpp"
#include "container/byte_reader.hpp"

class SrawCanvas {
public:
    // `own_blocks`: the pixel records that lie in the grid.
    SrawCanvas(std::uint64_t width, std::uint64_t height, std::uint64_t block_size, std::size_t frame_bytes,
               std::uint64_t own_blocks);

    std::uint64_t blocks() const noexcept { return blocks_; }
    std::uint64_t block_size() const noexcept { return block_size_; }
    // The most bytes a block of the grid shows: the most a pixel record may decode to.
    std::size_t max_place_bytes() const noexcept { return max_place_bytes_; }
    std::size_t held_bytes() const noexcept;

    // Pass over the records: the decoded pixels of in-grid pixel record `index`. A record
    // that is its block's pixels in a flat frame is decoded by end_of_records(), with the
    // others of its kind, on the cores that are free; its stream must live until then.
    void pixel_record(std::size_t index, byte_span stream, std::size_t size);
    // The pass is over: the records set aside are decoded into their places.
    void end_of_records();
    // A reference to block `block_index` of an earlier frame (nullptr: it has no pixels).
    void sampled(std::size_t index, const Frame* frame, std::uint64_t block_index);
    // A reference to block `source` of this frame, which holds pixels.
    void copy_entry(std::size_t index, std::size_t source);

    Frame finish(std::size_t frame_bytes);

private:
    // Bytes of a block record that a paste reads: the record's pixels as decoded, one
    // block row of the destination after the other.
    struct RawBlock {
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
    };
    struct Sample {
        const Frame* frame;
        std::uint64_t block_index;
    };

    void paste_raw(std::size_t index, const BlockPlace& place, RawBlock raw, bool raw_is_stable);
    void paste_sample(std::size_t index, const Sample& s, const BlockPlace* given = nullptr);
    void keep(const Frame& frame, const std::uint8_t* p);
    std::uint8_t* row_at(const BlockPlace& place, std::uint64_t r);
    // The rows of block `index` from packed pixels; the rows after `rows` show the fill.
    void put_rows(std::size_t index, const BlockPlace& place, const std::uint8_t* pixels, std::size_t rows);
    // The same without noting the block written: safe beside other blocks' writes.
    void write_rows(const BlockPlace& place, const std::uint8_t* pixels, std::size_t rows);
    void fill_unwritten();
    std::vector<std::uint8_t> region(std::size_t index, const BlockPlace& place) const;

    std::uint64_t width_;
    std::uint64_t height_;
    std::uint64_t block_size_;
    std::uint64_t blocks_ = 0;
    std::size_t max_place_bytes_ = 0;
    bool flat_ = true;
    std::shared_ptr<PixelStorage> flat_storage_;
    std::vector<bool> written_;  // flat form: the blocks whose places hold their pixels or fill
    std::vector<std::pair<std::size_t, byte_span>> own_records_;  // flat form: blocks whose records are their pixels
    std::vector<block_cell> cells_;
    BlockArena arena_;
    std::vector<storage_ptr> kept_;
    std::vector<std::pair<std::size_t, RawBlock>> odd_raw_;  // pixel records not exactly their block
    std::vector<std::pair<std::size_t, Sample>> samples_;    // resolved references to earlier frames
};
