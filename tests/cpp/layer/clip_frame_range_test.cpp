/*
 * Checks which timeline positions a clip covers: the span between its marks when both are set,
 * otherwise the union of its layers' entries. A table of cases is turned into clips by small
 * builders and passed to clip_frame_range, and layer_frame_range is called directly for offsets at
 * the ends of the int64 range. Ranges include both ends, and no value means that there is nothing
 * to cover.
 */
#include "layer/clip_frame_range.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "data/clip.hpp"
#include "layer/layer.hpp"
#include "support/project_builder.hpp"

namespace {

constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();

// A layer at the given offset with the given number of entries. The range counts
// entries only, so entries without a buffer stand in for frames.
std::shared_ptr<Layer> layer_at(std::int64_t frame_offset, std::size_t entries) {
    const test::bytes header = test::layer_header_chunks({});
    auto layer = std::make_shared<Layer>(byte_span(header), 0, 0, std::size_t{8});
    layer->frame_offset = frame_offset;
    layer->contents.resize(entries);
    return layer;
}

// Flag and position are separate, so a case can carry a position whose mark is not set. An empty
// initializer means no marks.
struct Marks {
    bool in = false;
    std::int64_t in_pos = 0;
    bool out = false;
    std::int64_t out_pos = 0;
};

// Each pair is a layer's frame offset and its number of entries.
Clip clip_of(Marks marks, std::vector<std::pair<std::int64_t, std::size_t>> layers) {
    Clip clip;
    clip.mark_in = marks.in;
    clip.mark_in_pos = marks.in_pos;
    clip.mark_out = marks.out;
    clip.mark_out_pos = marks.out_pos;
    for (const auto& [offset, entries] : layers) clip.layers.push_back(layer_at(offset, entries));
    return clip;
}

TEST(ClipFrameRange, MarksOrLayers) {
    const struct {
        const char* what;
        Marks marks;
        std::vector<std::pair<std::int64_t, std::size_t>> layers;
        // The last position is offset + entries - 1, so {10, 3} gives 10 to 12. A union also spans
        // gaps: -2 to -1, 10 to 12 and 20 give -2 to 20. Reversed marks give no range and do not
        // fall back to the layers.
        std::optional<FrameRange> expected;
    } cases[] = {
        {"no layers", {}, {}, std::nullopt},
        {"layers without entries", {}, {{0, 0}, {5, 0}}, std::nullopt},
        {"one layer", {}, {{10, 3}}, FrameRange{10, 12}},
        {"one entry", {}, {{7, 1}}, FrameRange{7, 7}},
        {"union of layers, gap between them", {}, {{10, 3}, {-2, 2}, {20, 1}}, FrameRange{-2, 20}},
        {"a layer inside another", {}, {{0, 10}, {3, 2}}, FrameRange{0, 9}},
        {"empty layers take no part", {}, {{100, 0}, {4, 2}, {-50, 0}}, FrameRange{4, 5}},
        {"negative offsets", {}, {{-7, 3}, {-3, 1}}, FrameRange{-7, -3}},
        {"both marks", {true, -5, true, 20}, {{10, 3}}, FrameRange{-5, 20}},
        {"both marks without layers", {true, 3, true, 3}, {}, FrameRange{3, 3}},
        {"marks reversed", {true, 8, true, 2}, {{10, 3}}, std::nullopt},
        // Positions of a mark that is not set are left-over values, not marks.
        {"mark-in only", {true, -5, false, 20}, {{10, 3}}, FrameRange{10, 12}},
        {"mark-out only", {false, -5, true, 20}, {{10, 3}}, FrameRange{10, 12}},
        {"positions without marks", {false, 1, false, 2}, {{10, 3}}, FrameRange{10, 12}},
    };
    for (const auto& c : cases) {
        const Clip clip = clip_of(c.marks, c.layers);
        EXPECT_EQ(clip_frame_range(clip), c.expected) << c.what;
    }
}

TEST(ClipFrameRange, ExtremeOffsetsNeverOverflow) {
    EXPECT_EQ(layer_frame_range(*layer_at(int64_min, 3)), (FrameRange{int64_min, int64_min + 2}));
    EXPECT_EQ(layer_frame_range(*layer_at(-1, 3)), (FrameRange{-1, 1}));
    // The order of the sum matters here: offset + entries would already pass int64_max, although
    // the last position, offset + 2, still fits.
    EXPECT_EQ(layer_frame_range(*layer_at(int64_max - 2, 3)), (FrameRange{int64_max - 2, int64_max}));
    // Past the largest position the range stops there.
    EXPECT_EQ(layer_frame_range(*layer_at(int64_max, 2)), (FrameRange{int64_max, int64_max}));
    // Without entries there is no last position to clamp, so the result is empty even at this
    // offset.
    EXPECT_EQ(layer_frame_range(*layer_at(int64_max, 0)), std::nullopt);
}

}  // namespace
