/*
 * Builds small layers in memory and checks the text of the exposure sheet made from them as CSV
 * and as JSON. Both exports take the same list of SheetLayer values, which tie a layer to its
 * place in the clip, its folder and a map from entry to file name, plus the positions to print.
 * The tests compare whole CSV texts but look for fragments in the JSON. They also cover how names
 * with separators, leading formula signs or broken UTF-8 come out, and how folder names are
 * derived.
 */
#include <gtest/gtest.h>
#include <utf8.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/clip.hpp"
#include "data/file_info.hpp"
#include "export/frames/unique_frames.hpp"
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
    // The expected rows put Ink's first entry at -2, where the helper leaves it. Paint is moved to
    // 0, so the two columns start at different rows.
    paint.layer->frame_offset = 0;
    // With HOLD after its one entry, Paint still shows entry 0 at 1 and 5, while Ink is blank
    // there.
    paint.layer->repeat_out_type = repeat_t::HOLD;
    FileInfo info;
    info.width = 2;
    info.height = 1;
    info.fps = 12.5;
    Clip clip;
    clip.name = "Scene";
    clip.layers = {ink.layer, paint.layer};

    // Files are listed for stored entries alone. Ink's entry 2 is a repeat without a file of its
    // own, so position 0 has to resolve to entry 1 and its file.
    const std::vector<SheetLayer> layers = {
        {ink.layer.get(), 0, "Ink", {{0, "Ink_e0000.png"}, {1, "Ink_e0001.png"}}},
        {paint.layer.get(), 1, "Paint, _wet_", {{0, "Paint_e0000.png"}}},
    };
    // The jump from 1 to 5 is deliberate input: the sheet covers just the listed positions, not
    // those between them.
    const std::vector<std::int64_t> positions = {-3, -2, -1, 0, 1, 5};
    const std::string csv = exposure_csv(layers, positions);
    // The header takes the layer's own name, not the folder "Paint, _wet_". Its comma and quotes
    // force a quoted cell with each inner quote doubled.
    EXPECT_EQ(csv,
              "position,Ink,\"Paint, \"\"wet\"\"\"\r\n"
              "-3,,\r\n"
              "-2,Ink_e0000.png,\r\n"
              "-1,Ink_e0001.png,\r\n"
              "0,Ink_e0001.png,Paint_e0000.png\r\n"
              "1,,Paint_e0000.png\r\n"
              "5,,Paint_e0000.png\r\n");
    const std::string json = exposure_json(info, clip, 0, layers, positions);
    // A run joins neighbouring positions that show the same entry, so Ink at -1 and 0 becomes one
    // run of length 2. The gap after 1 ends a run even where the entry stays the same: Paint has 0
    // to 1, then a new run at 5.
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
    // The count is the number of listed positions, 6, not the 9 positions that the span from -3 to
    // 5 holds.
    EXPECT_NE(json.find(R"("positions": {"first": -3, "last": 5, "count": 6})"), std::string::npos);
    EXPECT_EQ(layer_folders(clip), (std::vector<std::string>{"Ink", "Paint, \"wet\""}));
}

// Names from the file reach a spreadsheet as text: always UTF-8, never a formula.
TEST(ExposureSheet, CsvIsUtf8AndRunsNoFormula) {
    // A leading =, +, -, @, tab or carriage return gets an apostrophe in front and the cell is
    // quoted; in "a=b" the sign is not first, so nothing changes. A broken byte becomes U+FFFD. In
    // "\xc3=" that byte must be replaced without swallowing the = after it, which then is no
    // longer first.
    const struct {
        std::string name, file, header_cell, file_cell;
    } cases[] = {
        {"Ink", "Ink_e0000.png", "Ink", "Ink_e0000.png"},
        {"a=b", "a=b_e0000.png", "a=b", "a=b_e0000.png"},
        {"=cmd|' /C calc'!A0", "=cmd_' _C calc'!A0_e0000.png", "\"'=cmd|' /C calc'!A0\"",
         "\"'=cmd_' _C calc'!A0_e0000.png\""},
        {"+1", "+1_e0000.png", "\"'+1\"", "\"'+1_e0000.png\""},
        {"-1", "-1_e0000.png", "\"'-1\"", "\"'-1_e0000.png\""},
        {"@SUM(A1)", "@SUM(A1)_e0000.png", "\"'@SUM(A1)\"", "\"'@SUM(A1)_e0000.png\""},
        {"\tx", "_x_e0000.png", "\"'\tx\"", "_x_e0000.png"},
        {"\rx", "_x_e0000.png", "\"'\rx\"", "_x_e0000.png"},
        {"=a,\"b\"", "=a,\"b\"_e0000.png", "\"'=a,\"\"b\"\"\"", "\"'=a,\"\"b\"\"_e0000.png\""},
        {"bad \xff", "bad %FF_e0000.png", "bad \xef\xbf\xbd", "bad %FF_e0000.png"},
        {"\xc3=", "%C3=_e0000.png", "\xef\xbf\xbd=", "%C3=_e0000.png"},
    };
    for (const auto& c : cases) {
        ReadLayer layer = offset_layer({stored(0)}, c.name);
        const std::vector<SheetLayer> layers = {{layer.layer.get(), 0, "L", {{0, c.file}}}};
        // The layer starts at -2, so this single row shows entry 0 and its file.
        const std::vector<std::int64_t> positions = {-2};
        const std::string csv = exposure_csv(layers, positions);
        EXPECT_EQ(csv, "position," + c.header_cell + "\r\n-2," + c.file_cell + "\r\n") << c.name;
        EXPECT_TRUE(utf8::is_valid(csv.begin(), csv.end())) << c.name;
    }
}

// The sheet names each folder and file exactly as written, and each name also exactly
// as the file holds it.
TEST(ExposureSheet, JsonNamesFilesAsOnDiskAndNamesAsTheFileHoldsThem) {
    ReadLayer odd = offset_layer({stored(0)}, "x");
    // The names are overwritten after the layer is read, so these raw bytes reach the export as
    // they stand.
    odd.layer->name = "bad \xff\"";
    odd.layer->name_ascii = "\xfe/..";
    ReadLayer ink = offset_layer({stored(0)}, "Ink");
    ReadLayer lower = offset_layer({stored(0)}, "ink");
    FileInfo info;
    Clip clip;
    clip.name = "Shot \xe9";
    clip.layers = {odd.layer, ink.layer, lower.layer};
    const std::vector<std::string> folders = layer_folders(clip);
    // The first folder comes from name_ascii, not name: byte FE becomes %FE and the slash an
    // underscore. "Ink" and "ink" differ only in case and would be one folder on a
    // case-insensitive file system, hence the " (2)".
    EXPECT_EQ(folders, (std::vector<std::string>{"%FE_..", "Ink", "ink (2)"}));
    std::vector<SheetLayer> layers;
    for (std::size_t i = 0; i < clip.layers.size(); ++i)
        layers.push_back({clip.layers[i].get(), i, folders[i], {{0, entry_file_name(*clip.layers[i], 0)}}});
    const std::string json = exposure_json(info, clip, 0, layers, std::vector<std::int64_t>{-2});
    EXPECT_TRUE(utf8::is_valid(json.begin(), json.end()));
    // The readable name has U+FFFD for a broken byte, which loses its value, so the hex field
    // keeps it: "53686f7420e9" is "Shot " followed by e9. The " (2)" goes into the folder name
    // alone; the file inside is still "ink_e0000.png".
    const std::string expected[] = {
        "\"name\": \"Shot \xef\xbf\xbd\",\n    \"name_bytes\": \"53686f7420e9\",",
        "\"name\": \"bad \xef\xbf\xbd\\\"\",\n      \"name_bytes\": \"62616420ff22\",\n"
        "      \"name_ascii\": \"\xef\xbf\xbd/..\",\n      \"name_ascii_bytes\": \"fe2f2e2e\",\n"
        "      \"folder\": \"%FE_..\",",
        "\"file\": \"%FE_.._e0000.png\"",
        "\"folder\": \"ink (2)\",",
        "\"file\": \"ink_e0000.png\"",
    };
    for (const std::string& text : expected) EXPECT_NE(json.find(text), std::string::npos) << text << json;
}

}  // namespace
