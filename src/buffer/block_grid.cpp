/*
 * Converts block numbers to pixel rectangles and counts blocks, testing for zero divisors before
 * each division.
 */
#include "buffer/block_grid.hpp"

#include <algorithm>

std::optional<BlockPlace> block_place(std::uint64_t width, std::uint64_t height, std::uint64_t block_size,
                                      std::uint64_t index) noexcept {
    if (block_size == 0 || height == 0) return std::nullopt;
    const std::uint64_t per_row = width / block_size;
    if (per_row == 0) return std::nullopt;
    const std::uint64_t grid_row = index / per_row;
    // grid_row * block_size < height, tested without forming the product.
    if (grid_row > (height - 1) / block_size) return std::nullopt;

    // For width 10, height 7 and block size 4, a row has 2 blocks: index 3 lies at (4, 4) with 4
    // columns and 3 rows, while index 4 falls in grid row 2, past the last row 1, and was refused
    // above.
    BlockPlace place;
    place.x0 = (index % per_row) * block_size;  // below per_row * block_size <= width
    place.y0 = grid_row * block_size;
    place.cols = std::min(block_size, width - place.x0);
    place.rows = std::min(block_size, height - place.y0);
    return place;
}

std::uint64_t grid_blocks(std::uint64_t width, std::uint64_t height, std::uint64_t block_size) noexcept {
    const std::uint64_t per_row = block_size == 0 ? 0 : width / block_size;
    if (per_row == 0 || height == 0) return 0;
    // Rounds the rows up without a sum that could overflow: height 7, size 4 gives 6 / 4 + 1 = 2.
    return per_row * ((height - 1) / block_size + 1);
}
