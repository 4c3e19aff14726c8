#include "layer/storage_extent.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "base/limits.hpp"

namespace {

// A grid of four 64-pixel blocks (256 x 64) over storages of each kind.
TEST(StorageExtent, ABlockStorageCountsUpToTheLastBlockShown) {
    constexpr std::size_t block = 64 * 64 * 4;
    const auto pieces = std::make_shared<PixelStorage>(4 * map_threshold_bytes);  // mapped, mostly unwritten
    const auto flat = std::make_shared<PixelStorage>(4 * map_threshold_bytes);    // another frame's pixels
    const auto small = std::make_shared<PixelStorage>(4 * block);                 // on the heap
    const auto unseen = std::make_shared<PixelStorage>(2 * map_threshold_bytes);  // no block shown
    const std::vector<block_cell> cells = {
        reinterpret_cast<block_cell>(pieces->data()),
        reinterpret_cast<block_cell>(pieces->data() + 3 * block + 4096),  // ends past a page
        reinterpret_cast<block_cell>(small->data()),
        reinterpret_cast<block_cell>(flat->data() + 1024) | strided_cell,
    };
    const Frame frame(256, 64, 64, 0xFF, cells, {pieces, flat, small, unseen});

    std::map<const PixelStorage*, std::size_t> held;
    for (const auto& [storage, bytes] : storage_extents(frame)) held[storage] = bytes;
    ASSERT_EQ(held.size(), 4u);
    EXPECT_EQ(held[pieces.get()], 4 * block + 4096);
    EXPECT_EQ(held[flat.get()], flat->size());
    EXPECT_EQ(held[small.get()], small->size());
    EXPECT_EQ(held[unseen.get()], unseen->size());

    // A flat frame holds its storage whole.
    const Frame whole(pieces, 100);
    ASSERT_EQ(storage_extents(whole).size(), 1u);
    EXPECT_EQ(storage_extents(whole)[0].second, pieces->size());
}

}  // namespace
