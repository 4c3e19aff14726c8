#include "buffer/block_arena.hpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

constexpr std::size_t frame_bytes = 1920 * 1080 * 4;
constexpr std::size_t block = 64 * 64 * 4;

// The pieces of a frame's arena after `blocks` blocks.
std::vector<storage_ptr> taken(std::size_t blocks) {
    BlockArena arena(frame_bytes);
    for (std::size_t i = 0; i < blocks; ++i) *arena.take(block) = static_cast<std::uint8_t>(i);
    return arena.release();
}

// Pieces stay under the mapped size; those the last frame lets go are taken again by
// the next frame, and the spares never hold more than their bound.
TEST(BlockArena, PiecesLetGoAreTakenAgainWithinABound) {
    std::vector<storage_ptr> first = taken(200);
    std::set<const std::uint8_t*> addresses;
    for (const storage_ptr& piece : first) {
        EXPECT_LT(piece->size(), map_threshold_bytes);
        addresses.insert(piece->data());
    }
    const std::size_t spare_before = BlockArena::spare_bytes();
    first.clear();
    EXPECT_GT(BlockArena::spare_bytes(), spare_before);
    std::size_t reused = 0;
    for (const storage_ptr& piece : taken(200)) reused += addresses.contains(piece->data());
    EXPECT_GT(reused, 0u);

    std::vector<std::vector<storage_ptr>> many;
    for (int i = 0; i < 8; ++i) many.push_back(taken(400));
    many.clear();
    EXPECT_LE(BlockArena::spare_bytes(), BlockArena::max_spare_bytes);
}

// A block larger than the largest piece gets a piece of its own size.
TEST(BlockArena, ABlockLargerThanAPieceFitsInOne) {
    BlockArena arena(frame_bytes);
    (void)arena.take(block);
    std::uint8_t* big = arena.take(2 * map_threshold_bytes);
    const std::vector<storage_ptr> pieces = arena.release();
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces.back()->data(), big);
    EXPECT_EQ(pieces.back()->size(), 2 * map_threshold_bytes);
}

}  // namespace
