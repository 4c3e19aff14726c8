/*
 * Writes the fixture clip as an XDTS sheet with its pictures and reads both back from disk. The
 * document is a fixed first line followed by JSON, so it is read in two steps from one stream.
 * Tracks hold entries only where the shown drawing changes, which the test flattens into short
 * strings to compare.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "export/interchange/xdts.hpp"
#include "export/output/output_folder.hpp"
#include "interchange_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(Xdts, SheetOfTheFirstLineAndTheChangesOnly) {
    test::InterchangeClip scene;
    const test::TemporaryFolder temp;
    const OutputFolder out = OutputFolder::open(temp.path(), false);
    const ExportedClip exported = write_xdts(scene.request(-1, 6), out, "Scene");
    EXPECT_EQ(exported.document, "Scene/Scene.xdts");
    std::ifstream in(temp.path() / exported.document);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "exchangeDigitalTimeSheet Save Data");
    // The stream already stands after the first line, so the parser sees only the JSON.
    const json sheet = json::parse(in);
    EXPECT_EQ(sheet.at("version"), 5);
    const json& table = sheet.at("timeTables")[0];
    EXPECT_EQ(table.at("name"), "Scene");
    EXPECT_EQ(table.at("duration"), 6);
    EXPECT_EQ(table.at("timeTableHeaders")[0].at("names"), json::parse(R"(["Ink", "Paint"])"));
    const json& tracks = table.at("fields")[0].at("tracks");
    // Ink: nothing at frame 0 (no entry needed), drawing 1, 2, then 1 again held.
    EXPECT_EQ(tracks[0].at("trackNo"), 0);
    // Gives "frame=value " for each entry, so order, number and content are compared at once.
    const auto cells = [](const json& track) {
        std::ostringstream out;
        for (const json& f : track.at("frames")) out << f.at("frame") << "=" << f.at("data")[0].at("values")[0].get<std::string>() << " ";
        return out.str();
    };
    EXPECT_EQ(cells(tracks[0]), "1=1 2=2 3=1 ");
    // Sheet frames count from 0 at position -1, so Paint's position 2 is frame 3. The null cell at
    // frame 4 ends the drawing, which would otherwise be held.
    EXPECT_EQ(cells(tracks[1]), "3=1 4=SYMBOL_NULL_CELL ");
    EXPECT_TRUE(fs::is_regular_file(temp.path() / "Scene" / "Ink" / "Ink.0002.png"));
    EXPECT_FALSE(fs::exists(temp.path() / "Scene" / "Ink" / "Ink.0003.png"));
    EXPECT_TRUE(fs::is_regular_file(temp.path() / "Scene" / "Paint" / "Paint.0001.png"));
}

TEST(Xdts, DrawingNamesHaveFourDigitsAtLeast) {
    EXPECT_EQ(xdts_drawing_name("A", 7), "A.0007.png");
    EXPECT_EQ(xdts_drawing_name("A (2)", 12345), "A (2).12345.png");
}

}  // namespace
