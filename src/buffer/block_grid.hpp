#pragma once
// The grid of square blocks that SRAW frames are made of: blocks per row is
// width / block_size rounded down, blocks are numbered row by row, and the blocks
// of the last grid row are cut at the bottom edge.

#include <cstdint>
#include <optional>

struct BlockPlace {
    std::uint64_t x0 = 0;    // left column
    std::uint64_t y0 = 0;    // top row
    std::uint64_t cols = 0;  // columns covered, cut at the right edge
    std::uint64_t rows = 0;  // rows covered, cut at the bottom edge
};

// Where block `index` lies in a width x height frame, or nothing when the grid is
// undefined (block_size 0, or wider than the frame) or the block starts at or
// below the bottom edge.
std::optional<BlockPlace> block_place(std::uint64_t width, std::uint64_t height, std::uint64_t block_size,
                                      std::uint64_t index) noexcept;

// The number of blocks in the grid of a width x height frame: 0 when the grid is
// undefined or the frame has no rows.
std::uint64_t grid_blocks(std::uint64_t width, std::uint64_t height, std::uint64_t block_size) noexcept;
