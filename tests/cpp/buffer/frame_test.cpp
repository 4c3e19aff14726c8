#include "buffer/frame.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

// A frame assembled from its blocks in one piece equals the frame read row by row,
// whatever the grid's shape: more block columns than are copied together, pixels right
// of and below the whole blocks, blocks inside a flat frame (rows a frame apart), cells
// that show the fill, and a partial last row of blocks.
TEST(Frame, AssembledWholeEqualsRowByRow) {
    for (const auto [w, h, block] : {std::array<std::uint64_t, 3>{70, 23, 4}, {300, 100, 16}, {16, 16, 16}, {5, 9, 8}}) {
        const std::uint64_t per_row = w / block;
        const std::uint64_t grid_rows = (h + block - 1) / block;
        auto packed = std::make_shared<PixelStorage>(per_row * grid_rows * block * block * 4);
        for (std::size_t i = 0; i < packed->size(); ++i) packed->data()[i] = static_cast<std::uint8_t>(i * 7 + i / 97);
        auto flat = std::make_shared<PixelStorage>(w * h * 4);
        for (std::size_t i = 0; i < flat->size(); ++i) flat->data()[i] = static_cast<std::uint8_t>(i * 13 + 5);
        std::vector<block_cell> cells;
        for (std::uint64_t k = 0; k < per_row * grid_rows; ++k) {
            const std::uint64_t row = k / per_row, column = k % per_row;
            if (k % 5 == 3) {
                cells.push_back(0);
            } else if (k % 3 == 1) {
                cells.push_back(reinterpret_cast<block_cell>(flat->data() + (row * block * w + column * block) * 4) |
                                strided_cell);
            } else {
                cells.push_back(reinterpret_cast<block_cell>(packed->data() + k * block * block * 4));
            }
        }
        const Frame frame(w, h, block, 0x5A, cells, {packed, flat});
        bytes rows(w * h * 4);
        for (std::uint64_t y = 0; y < h; ++y) frame.read_row(w, y, 0, w, rows.data() + y * w * 4);
        bytes whole(w * h * 4 + 12, 0xEE);  // a longer buffer: the rest is zeroed
        frame.copy_to(w, whole);
        EXPECT_TRUE(std::equal(rows.begin(), rows.end(), whole.begin())) << w << "x" << h << " in blocks of " << block;
        EXPECT_EQ(bytes(whole.begin() + static_cast<std::ptrdiff_t>(rows.size()), whole.end()), bytes(12, 0));
        EXPECT_EQ(frame.to_vector(), rows);
    }
}

}  // namespace
