/*
 * Checks three steps from a block number to bytes: block_place finds the block's rectangle in the
 * frame, sample_block cuts that rectangle out of a buffer's cached pixels, and copy_frame fits
 * bytes to an output of a given size. The sampling tests set the cache by hand, so no stream is
 * decoded, and compare with a crop of the same pattern.
 */
#include "buffer/block_grid.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "buffer/buffer_dbod.hpp"
#include "buffer/frame_fixtures.hpp"

namespace {

using test::bytes;

constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t u32_max = std::numeric_limits<std::uint32_t>::max();

// An empty expected value means that the grid is undefined or the index lies past its last block.
struct PlaceCase {
    std::uint64_t width, height, block_size, index;
    std::optional<BlockPlace> expected;
};

// Indexes run row by row. With 15 blocks a row, index 29 is row 29 / 15 = 1 and column 29 % 15 =
// 14, so x is 14 * 64 = 896, y is 64, and 100 - 64 = 36 rows are left.
TEST(BlockPlace, FollowsTheGrid) {
    const std::vector<PlaceCase> cases = {
        // 1000 / 64: 15 blocks a row, columns 960 to 999 in none.
        {1000, 100, 64, 0, BlockPlace{0, 0, 64, 64}},
        {1000, 100, 64, 14, BlockPlace{896, 0, 64, 64}},
        // Grid row 1 of a 100-row frame is cut to 36 rows.
        {1000, 100, 64, 15, BlockPlace{0, 64, 64, 36}},
        {1000, 100, 64, 29, BlockPlace{896, 64, 64, 36}},
        {1000, 100, 64, 30, std::nullopt},
        {128, 128, 64, 3, BlockPlace{64, 64, 64, 64}},
        {128, 128, 64, 4, std::nullopt},
        {64, 64, 64, 0, BlockPlace{0, 0, 64, 64}},
        // Undefined grids.
        {1000, 100, 0, 0, std::nullopt},
        {63, 100, 64, 0, std::nullopt},
        {0, 100, 64, 0, std::nullopt},
        {1000, 0, 64, 0, std::nullopt},
        // Far-out values: nothing overflows on the way to the answer.
        {1000, 100, 64, u64_max, std::nullopt},
        // 2^32 + 1 blocks a row; the last of them starts at (2^32 - 1)^2.
        {u64_max, u64_max, u32_max, u32_max, BlockPlace{0xFFFFFFFE00000001, 0, u32_max, u32_max}},
        {u64_max, u64_max, u32_max, u32_max + 3, BlockPlace{u32_max, u32_max, u32_max, u32_max}},
        {u64_max, u64_max, u64_max, 1, std::nullopt},
        {u64_max, 10, 1, u64_max - 1, BlockPlace{u64_max - 1, 0, 1, 1}},
        {1, u64_max, 1, u64_max - 1, BlockPlace{0, u64_max - 1, 1, 1}},
        {1, u64_max, 1, u64_max, std::nullopt},
    };
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " / " << c.block_size << " #" << c.index);
        const auto got = block_place(c.width, c.height, c.block_size, c.index);
        // Stops the test before the dereferences below when just one side has a place.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (!got) continue;
        EXPECT_EQ(got->x0, c.expected->x0);
        EXPECT_EQ(got->y0, c.expected->y0);
        EXPECT_EQ(got->cols, c.expected->cols);
        EXPECT_EQ(got->rows, c.expected->rows);
    }
}

// A 1000 x 100 frame of distinct pixels held in a buffer's cache.
class SampleBlockTest : public testing::Test {
protected:
    static constexpr std::size_t width = 1000;
    static constexpr std::size_t height = 100;

    // Must stand before the buffer, whose initialiser calls payload.source(); members are
    // initialised in the order of their declaration.
    test::Payload payload;
    Buffer_DBOD buffer{test::frame_info(width, height), payload.source(), nullptr};
    bytes frame = test::pattern_pixels(width * height, 4);
};

TEST_F(SampleBlockTest, CopiesTheBlockRowByRow) {
    buffer.cache = frame;
    // Block 16: grid row 1, column 1, cut to 36 rows.
    EXPECT_EQ(buffer.sample_block(16, 64), test::crop(frame, width, 64, 64, 64, 36));
    EXPECT_EQ(buffer.sample_block(16, 64).size(), 36u * 64 * 4);
    EXPECT_EQ(buffer.sample_block(14, 64), test::crop(frame, width, 896, 0, 64, 64));
    // A block as wide as the frame: one block a row, cut from 1000 to the 100 rows there are.
    EXPECT_EQ(buffer.sample_block(0, 1000), test::crop(frame, width, 0, 0, 1000, 100));
    // With a block size of 1 the index is a pixel number, and 999 is the last pixel of row 0.
    EXPECT_EQ(buffer.sample_block(999, 1), test::crop(frame, width, 999, 0, 1, 1));
}

TEST_F(SampleBlockTest, EmptyWithoutPixelsOrPlace) {
    EXPECT_TRUE(buffer.sample_block(0, 64).empty());  // nothing decoded
    buffer.cache = frame;
    // Pixels are present now, so the empty results come from the place alone: two grid rows of 15
    // end at index 29, and the sizes 0, 1001 and u32_max leave no whole block in a row.
    for (auto [index, block_size] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
             {30, 64}, {0, 0}, {0, 1001}, {u64_max, 64}, {u32_max, u32_max}})
        EXPECT_TRUE(buffer.sample_block(index, block_size).empty()) << index << " / " << block_size;
}

TEST_F(SampleBlockTest, BytesPastAShortCacheReadAsZero) {
    // The cache ends 10 bytes into row 70 of the frame.
    const std::size_t kept = (70 * width + 64) * 4 + 10;
    test::ExactBytes exact(std::span<const std::uint8_t>(frame).first(kept));  // no spare capacity to hide a read past it
    buffer.cache.emplace(bytes(exact.data(), exact.data() + exact.size()));

    bytes expected = test::crop(frame, width, 64, 64, 64, 36);
    const std::size_t row = 64 * 4;
    // Frame row 70 is row 70 - 64 = 6 of the block, and the 64 pixels before the cut lie left of
    // it, so six rows and 10 bytes keep their values.
    std::fill(expected.begin() + 6 * row + 10, expected.end(), 0);
    EXPECT_EQ(buffer.sample_block(16, 64), expected);

    // A cache that is present but empty gives a full block of zeros, unlike a missing cache, which
    // gives no bytes.
    buffer.cache.emplace(bytes{});
    EXPECT_EQ(buffer.sample_block(16, 64), bytes(36 * row, 0));
}

TEST(CopyFrame, CutsOrPadsWithZeros) {
    const bytes frame = {1, 2, 3, 4, 5, 6, 7, 8};
    // The 0xAA filling shows that the bytes past the source are written as zeros and not just left
    // alone.
    std::vector<std::uint8_t> out(12, 0xAA);
    copy_frame(frame, out);
    EXPECT_EQ(out, (bytes{1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0}));

    out.assign(4, 0xAA);
    copy_frame(frame, out);
    EXPECT_EQ(out, (bytes{1, 2, 3, 4}));

    out.assign(4, 0xAA);
    copy_frame({}, out);
    EXPECT_EQ(out, bytes(4, 0));
    copy_frame(frame, std::span<std::uint8_t>());
}

}  // namespace
