/*
 * Runs clip_drawings over the two-layer fixture clip with a writer that stores nothing and only
 * notes what it was asked to write. The request supplies the span and a frame source per layer,
 * the writer returns a label for each picture, and those labels come back inside the runs.
 * Comparing both the noted names and the runs shows which pictures were written and where each is
 * shown.
 */
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/limits.hpp"
#include "export/interchange/clip_drawings.hpp"
#include "interchange_fixture.hpp"
#include "layer/layer.hpp"

namespace {

// The returned writer holds a pointer to this object, so a Written has to outlive the call that
// uses its writer.
struct Written {
    std::vector<std::string> names;
    DrawingWriter writer() {
        return [this](std::size_t index, const std::string& folder, const UniqueFrame& frame) {
            EXPECT_TRUE(frame.pixels);
            names.push_back(folder + "/" + frame.file_name);
            return std::to_string(index) + ":" + frame.file_name;
        };
    }
};

// Identical pictures once; runs of one drawing joined; nothing before the layer's first
// entry and after a layer that does not repeat.
TEST(ClipDrawings, RunsAndDrawingsOfEachLayer) {
    test::InterchangeClip scene;
    Written written;
    const ClipExport r = scene.request(-1, 6);
    const std::vector<LayerDrawings> layers = clip_drawings(scene.clip, r.span, r.fetch_for, written.writer());
    EXPECT_EQ(written.names, (std::vector<std::string>{"Ink/Ink_e0000.png", "Ink/Ink_e0001.png",
                                                      "Paint/Paint_e0000.png"}));
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(layers[0].folder, "Ink");
    // The run lengths 1 + 1 + 1 + 3 add up to the six positions -1 to 4. Position 2 reuses the
    // label of position 0, since the pictures are identical.
    EXPECT_EQ(layers[0].runs, (std::vector<DrawingRun>{{-1, 1, std::nullopt},
                                                      {0, 1, "0:Ink_e0000.png"},
                                                      {1, 1, "0:Ink_e0001.png"},
                                                      {2, 3, "0:Ink_e0000.png"}}));
    EXPECT_EQ(layers[1].runs, (std::vector<DrawingRun>{{-1, 3, std::nullopt}, {2, 1, "1:Paint_e0000.png"},
                                                      {3, 2, std::nullopt}}));
    EXPECT_EQ(layers[0].damaged + layers[1].damaged, 0u);
}

TEST(ClipDrawings, RefusesMorePositionsThanAnExportCovers) {
    test::InterchangeClip scene;
    Written written;
    const ClipExport r = scene.request(0, max_sheet_positions + 1);
    EXPECT_THROW(clip_drawings(scene.clip, r.span, r.fetch_for, written.writer()), std::length_error);
    // The refusal has to come before the first picture is written.
    EXPECT_TRUE(written.names.empty());
}

}  // namespace
