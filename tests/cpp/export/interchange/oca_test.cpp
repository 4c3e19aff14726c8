/*
 * Writes the fixture clip as an OCA folder on disk and reads the document back to check it. Three
 * tables give the keys and JSON types of the root, layer and frame objects, and expect_keys holds
 * each parsed object to its table. Further tests cover an export without positions, which must
 * leave the folder empty, and the translation of blend modes. The temporary folder is declared
 * before the output folder and removed when the test ends.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "export/interchange/oca.hpp"
#include "export/output/output_folder.hpp"
#include "interchange_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A missing or broken document makes the parse throw, which fails the test that called this.
json read_json(const fs::path& path) {
    std::ifstream in(path);
    return json::parse(in);
}

// name: the JSON type every object of that kind has under it.
using KeyTypes = std::map<std::string, json::value_t>;
// The types are those seen after parsing the written text. A whole frame rate must therefore be
// written as 12.0, since a plain 12 would come back as an integer.
const KeyTypes root_keys = {
    {"ocaVersion", json::value_t::string}, {"name", json::value_t::string},
    {"frameRate", json::value_t::number_float}, {"width", json::value_t::number_unsigned},
    {"height", json::value_t::number_unsigned}, {"startTime", json::value_t::number_integer},
    {"endTime", json::value_t::number_unsigned}, {"colorDepth", json::value_t::string},
    {"backgroundColor", json::value_t::array}, {"layers", json::value_t::array},
    {"originApp", json::value_t::string}, {"originAppVersion", json::value_t::string},
};
const KeyTypes layer_keys = {
    {"name", json::value_t::string}, {"frames", json::value_t::array}, {"childLayers", json::value_t::array},
    {"type", json::value_t::string}, {"fileType", json::value_t::string}, {"blendingMode", json::value_t::string},
    {"vorlenBlendMode", json::value_t::string}, {"inheritAlpha", json::value_t::boolean},
    {"animated", json::value_t::boolean}, {"position", json::value_t::array},
    {"width", json::value_t::number_unsigned}, {"height", json::value_t::number_unsigned},
    {"label", json::value_t::number_integer}, {"opacity", json::value_t::number_float},
    {"visible", json::value_t::boolean}, {"reference", json::value_t::boolean},
    {"passThrough", json::value_t::boolean},
};
// A blank stretch is a frame too and must carry all of these keys, with an empty fileName.
const KeyTypes frame_keys = {
    {"name", json::value_t::string}, {"fileName", json::value_t::string},
    {"frameNumber", json::value_t::number_integer}, {"duration", json::value_t::number_unsigned},
    {"opacity", json::value_t::number_float}, {"position", json::value_t::array},
    {"width", json::value_t::number_unsigned}, {"height", json::value_t::number_unsigned},
};

// Every key there and no other; numbers compared as integers or floats.
void expect_keys(const json& object, const KeyTypes& keys) {
    // Equal sizes together with every expected key being present leave no room for an extra key. A
    // failed ASSERT leaves only this function, so the caller goes on to its next check.
    ASSERT_EQ(object.size(), keys.size()) << object.dump();
    for (const auto& [key, type] : keys) {
        ASSERT_TRUE(object.contains(key)) << key;
        const json& value = object.at(key);
        // The parser calls an integer unsigned when it has no minus sign, so startTime would
        // change its type between -1 and 0. Either kind is accepted for that reason.
        if (type == json::value_t::number_integer || type == json::value_t::number_unsigned)
            EXPECT_TRUE(value.is_number_integer()) << key;
        else
            EXPECT_EQ(value.type(), type) << key;
    }
}

TEST(Oca, WritesTheFolderWithEveryKeyAndEachDrawingOnce) {
    test::InterchangeClip scene;
    // The Paint layer gets values that differ from the Ink layer's defaults, so that each one can
    // be recognised in the document further down.
    scene.paint.layer->invisible = true;
    scene.paint.layer->lighttable = true;
    scene.paint.layer->preserve_trans = true;
    // Raw opacity runs to 255: 51 / 255 is the 0.2 expected below.
    scene.paint.layer->opacity_raw = 51;
    scene.paint.layer->blend_mode = blendmode_t::MULTIPLY;
    const test::TemporaryFolder temp;
    const OutputFolder out = OutputFolder::open(temp.path(), false);
    const ExportedClip exported = write_oca(scene.request(-1, 6), out, "Scene");
    EXPECT_EQ(exported.document, "Scene.oca/Scene.oca");
    // Two pictures for Ink and one for Paint; Ink's third entry repeats its first and adds none,
    // which is why no e0002 file may exist.
    EXPECT_EQ(exported.pictures, 3u);
    EXPECT_TRUE(fs::is_regular_file(temp.path() / "Scene.oca" / "Ink" / "Ink_e0000.png"));
    EXPECT_FALSE(fs::exists(temp.path() / "Scene.oca" / "Ink" / "Ink_e0002.png"));

    // The returned document path is relative to the output folder, so it is joined to that folder
    // here.
    const json doc = read_json(temp.path() / exported.document);
    expect_keys(doc, root_keys);
    EXPECT_EQ(doc.at("startTime"), -1);
    // The end is the last position covered, not one past it: six positions from -1 end at 4.
    EXPECT_EQ(doc.at("endTime"), 4);
    EXPECT_EQ(doc.at("frameRate"), 12.0);
    EXPECT_EQ(doc.at("originAppVersion"), "1.2.3");
    ASSERT_EQ(doc.at("layers").size(), 2u);
    for (const json& layer : doc.at("layers")) {
        expect_keys(layer, layer_keys);
        // The expected start of the next frame. It begins at the first position and grows by each
        // duration, so a gap or an overlap shows up as a wrong frameNumber.
        std::int64_t next = -1;
        for (const json& frame : layer.at("frames")) {
            expect_keys(frame, frame_keys);
            EXPECT_EQ(frame.at("frameNumber"), next);  // the frames cover the positions, in order
            next += frame.at("duration").get<std::int64_t>();
            // Blank name and empty file name must come together: neither may occur without the
            // other.
            EXPECT_EQ(frame.at("name") == "_blank", frame.at("fileName") == "");
        }
        // One past the last position, -1 + 6; frames that stopped early would end below it.
        EXPECT_EQ(next, 5);
    }
    const json& paint = doc.at("layers")[1];
    EXPECT_EQ(paint.at("name"), "Paint");
    EXPECT_EQ(paint.at("visible"), false);
    EXPECT_EQ(paint.at("reference"), true);
    EXPECT_EQ(paint.at("inheritAlpha"), true);
    EXPECT_DOUBLE_EQ(paint.at("opacity").get<double>(), 0.2);
    EXPECT_EQ(paint.at("blendingMode"), "multiply");
    EXPECT_EQ(paint.at("vorlenBlendMode"), "MULTIPLY");
    // Frame 0 is the blank stretch over positions -1 to 1, so the only Paint picture is frame 1.
    EXPECT_EQ(paint.at("frames")[1].at("fileName"), "Paint/Paint_e0000.png");
}

TEST(Oca, RefusesAnExportOfNoPositions) {
    test::InterchangeClip scene;
    const test::TemporaryFolder temp;
    const OutputFolder out = OutputFolder::open(temp.path(), false);
    // A count of 0 from position 3 makes a span whose last position, 2, lies before its first.
    EXPECT_THROW(write_oca(scene.request(3, 0), out, "Scene"), std::length_error);
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

// Ours -> OCA's, only where the formula is the same; modes we have two of stay "normal".
TEST(Oca, BlendingModes) {
    const std::map<blendmode_t, std::string> cases = {
        {blendmode_t::COLOR, "normal"},      {blendmode_t::MULTIPLY, "multiply"},
        {blendmode_t::SCREEN, "screen"},     {blendmode_t::DIFFERENCE, "difference"},
        {blendmode_t::ADD, "add"},           {blendmode_t::DARKENONLY, "darken"},
        {blendmode_t::LIGHTENONLY, "lighten"}, {blendmode_t::ERASE, "erase"},
        {blendmode_t::OVERLAY, "normal"},    {blendmode_t::OVERLAY2, "normal"},
        {blendmode_t::SUB, "normal"},        {blendmode_t::SUBTRACT, "normal"},
        {blendmode_t::SOFTLIGHT, "normal"},  {static_cast<blendmode_t>(40), "normal"},
    };
    // The mode is printed as a number, which also works for a value without an enumerator.
    for (const auto& [mode, name] : cases) EXPECT_EQ(oca_blending_mode(mode), name) << static_cast<int>(mode);
}

}  // namespace
