#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "export/frames/unique_frames.hpp"
#include "layer/layer.hpp"
#include "support/read_layer.hpp"

namespace {

using test::bytes;

using test::ReadLayer;

using test::offset_layer;

bytes stored(std::uint8_t k) { return test::stored_frame(k); }

// Pixels by the entry whose own position is asked for; counts the reads.
struct FakeFetch {
    std::map<std::size_t, std::vector<std::uint8_t>> pixels;  // entry -> pixels; absent: no pixels
    std::vector<std::int64_t> asked;

    FrameFetch function(const Layer& layer) {
        return [this, &layer](std::int64_t position) -> FramePixels {
            asked.push_back(position);
            const auto it = pixels.find(static_cast<std::size_t>(position - layer.frame_offset));
            if (it == pixels.end()) return nullptr;
            return std::make_shared<const Frame>(it->second);
        };
    }
};

// Entries: 0 stored, 1 stored, 2 hold of 1, 3 stored, 4 stored, 5 stored.
TEST(UniqueFrames, EachShownStoredFrameOnceAndIdenticalPixelsShareAFile) {
    ReadLayer l = offset_layer({stored(0), stored(1), test::repeat_chunk(1, 0), stored(3), stored(4), stored(5)}, "Ink/1");
    FakeFetch fetch;
    fetch.pixels = {{0, {1, 2}}, {1, {9, 9}}, {3, {1, 2}}, {5, {1, 2, 3}}};  // 4 has no pixels
    std::vector<UniqueFrame> delivered;
    // Positions -2, 0 (the hold), 1 to 3: entries 0, 2 -> 1, 3, 4, 5; entry 1 itself is not selected.
    const std::vector<std::int64_t> positions = {-2, 0, 1, 2, 3};
    const EntryFiles files = unique_frames(*l.layer, positions, fetch.function(*l.layer),
                                           [&](const UniqueFrame& f) { delivered.push_back(f); });

    const EntryFiles expected = {{0, "Ink_1_e0000.png"}, {1, "Ink_1_e0001.png"}, {3, "Ink_1_e0000.png"},
                                 {5, "Ink_1_e0005.png"}};
    EXPECT_EQ(files, expected);
    ASSERT_EQ(delivered.size(), 5u);
    const std::vector<std::size_t> order = {0, 1, 3, 4, 5};
    for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(delivered[i].entry, order[i]);
    EXPECT_TRUE(delivered[0].pixels && !delivered[0].same_as);
    EXPECT_EQ(*delivered[0].pixels, (std::vector<std::uint8_t>{1, 2}));
    EXPECT_FALSE(delivered[2].pixels);
    EXPECT_EQ(delivered[2].same_as, 0u);
    EXPECT_EQ(delivered[2].file_name, "Ink_1_e0000.png");
    EXPECT_FALSE(delivered[3].pixels || delivered[3].same_as);  // no pixels: no file
    EXPECT_TRUE(delivered[3].file_name.empty());
    // Each shown entry read once, plus entry 0 again to confirm entry 3's bytes.
    EXPECT_EQ(fetch.asked, (std::vector<std::int64_t>{-2, -1, 1, -2, 2, 3}));
}

}  // namespace
