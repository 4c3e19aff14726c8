#include "layer/block_compaction.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr std::size_t block = 64 * 64 * 4;

// Three blocks of distinct pixels, packed in one storage on the heap.
std::shared_ptr<PixelStorage> three_blocks() {
    auto s = std::make_shared<PixelStorage>(3 * block);
    for (std::size_t i = 0; i < s->size(); ++i) s->data()[i] = static_cast<std::uint8_t>(i * 7 + i / block);
    return s;
}

// A 256 x 64 grid (four blocks) whose cells show blocks of one storage: a block number
// (-1: the fill), or for `strided` a place in a flat frame's rows.
TEST(BlockCompaction, BlocksOfAStorageShownLittleAreCopied) {
    const auto pieces = three_blocks();
    const auto flat = std::make_shared<PixelStorage>(256 * 64 * 4);
    std::memset(flat->data(), 9, flat->size());
    const struct {
        const char* name;
        std::vector<int> shown;  // per cell
        bool strided;
        bool releasable;
        std::size_t copied;  // bytes of the frame's own storage; 0: left as it is
    } cases[] = {
        {"one block of three", {1, -1, -1, -1}, false, true, block},
        {"one block twice", {2, -1, 2, -1}, false, true, block},
        {"two of three", {0, 2, -1, -1}, false, true, 2 * block},
        {"all three", {0, 1, 2, 0}, false, true, 0},
        {"a storage that stays", {1, -1, -1, -1}, false, false, 0},
        {"a flat frame's rows", {0, -1, -1, -1}, true, true, 0},
    };
    for (const auto& c : cases) {
        const auto& storage = c.strided ? flat : pieces;
        std::vector<block_cell> cells;
        for (const int b : c.shown) {
            if (b < 0)
                cells.push_back(0);
            else if (c.strided)
                cells.push_back(reinterpret_cast<block_cell>(flat->data() + b * 64 * 4) | strided_cell);
            else
                cells.push_back(reinterpret_cast<block_cell>(pieces->data() + b * block));
        }
        const Frame frame(256, 64, 64, 0xFF, cells, {storage});
        std::unordered_set<const PixelStorage*> releasable;
        if (c.releasable) releasable.insert(storage.get());
        const auto compacted = compact_blocks(frame, releasable);
        if (c.copied == 0) {
            EXPECT_FALSE(compacted) << c.name;
            continue;
        }
        ASSERT_NE(compacted, nullptr) << c.name;
        EXPECT_EQ(*compacted, frame) << c.name;
        ASSERT_EQ(compacted->storages().size(), 1u) << c.name;
        EXPECT_NE(compacted->storages().front(), storage) << c.name;
        EXPECT_EQ(compacted->storages().front()->size(), c.copied) << c.name;
    }
}

}  // namespace
