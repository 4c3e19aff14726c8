#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/clip.hpp"
#include "data/file_info.hpp"
#include "export/sheets/exposure_sheet.hpp"
#include "layer/layer.hpp"
#include "support/read_layer.hpp"

namespace {

using test::bytes;

using test::ReadLayer;

using test::offset_layer;

bytes stored(std::uint8_t k) { return test::stored_frame(k); }

// Two layers on one clip: the JSON runs and the CSV cells name the same files.
TEST(ExposureSheet, CsvAndJsonAgree) {
    ReadLayer ink = offset_layer({stored(0), stored(1), test::repeat_chunk(1, 0)}, "Ink");
    ReadLayer paint = offset_layer({stored(2)}, "Paint, \"wet\"");
    paint.layer->frame_offset = 0;
    paint.layer->repeat_out_type = repeat_t::HOLD;
    FileInfo info;
    info.width = 2;
    info.height = 1;
    info.fps = 12.5;
    Clip clip;
    clip.name = "Scene";
    clip.layers = {ink.layer, paint.layer};

    const std::vector<SheetLayer> layers = {
        {ink.layer.get(), 0, "Ink", {{0, "Ink_e0000.png"}, {1, "Ink_e0001.png"}}},
        {paint.layer.get(), 1, "Paint, _wet_", {{0, "Paint_e0000.png"}}},
    };
    const std::vector<std::int64_t> positions = {-3, -2, -1, 0, 1, 5};
    const std::string csv = exposure_csv(layers, positions);
    EXPECT_EQ(csv,
              "position,Ink,\"Paint, \"\"wet\"\"\"\r\n"
              "-3,,\r\n"
              "-2,Ink_e0000.png,\r\n"
              "-1,Ink_e0001.png,\r\n"
              "0,Ink_e0001.png,Paint_e0000.png\r\n"
              "1,,Paint_e0000.png\r\n"
              "5,,Paint_e0000.png\r\n");
    const std::string json = exposure_json(info, clip, 0, layers, positions);
    const std::string expected_runs[] = {
        R"("runs": [
        {"start": -3, "length": 1, "entry": null},
        {"start": -2, "length": 1, "entry": 0, "file": "Ink_e0000.png"},
        {"start": -1, "length": 2, "entry": 1, "file": "Ink_e0001.png"},
        {"start": 1, "length": 1, "entry": null},
        {"start": 5, "length": 1, "entry": null}
      ])",
        R"("runs": [
        {"start": -3, "length": 3, "entry": null},
        {"start": 0, "length": 2, "entry": 0, "file": "Paint_e0000.png"},
        {"start": 5, "length": 1, "entry": 0, "file": "Paint_e0000.png"}
      ])",
    };
    for (const std::string& runs : expected_runs) EXPECT_NE(json.find(runs), std::string::npos) << runs << json;
    EXPECT_NE(json.find(R"("project": {"width": 2, "height": 1, "frame_rate": 12.5})"), std::string::npos);
    EXPECT_NE(json.find(R"("name": "Paint, \"wet\"")"), std::string::npos);
    EXPECT_NE(json.find(R"("positions": {"first": -3, "last": 5, "count": 6})"), std::string::npos);
    EXPECT_EQ(layer_folders(clip), (std::vector<std::string>{"Ink", "Paint, \"wet\""}));
}

}  // namespace
