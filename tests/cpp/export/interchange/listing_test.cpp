/*
 * Checks the one-line JSON listing of a project and the JSON line given for a project that failed.
 * A small project is built in memory, read as a File and listed, and the line is parsed back so
 * that single fields can be compared. The error half checks the line's shape and which Python
 * exception name each C++ exception is given.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <new>
#include <stdexcept>
#include <system_error>

#include "container/file.hpp"
#include "container/file_errors.hpp"
#include "container/format_error.hpp"
#include "export/interchange/listing.hpp"
#include "support/project_builder.hpp"
#include "support/read_layer.hpp"

namespace {

using nlohmann::json;
using test::bytes;
using test::header_payload;

TEST(Listing, TheRecordsUnderTheirPythonNames) {
    test::LayerSpec ink;
    ink.blend_mode = 11;
    ink.repeat_out = 2;
    // The field is unsigned, so -3 is stored wrapped around modulo 2^32; the frame range below
    // shows it read back as -3.
    ink.frame_offset = static_cast<std::uint32_t>(-3);
    ink.frames = {test::stored_frame(1), test::repeat_chunk(1, 0)};
    const bytes info = header_payload({u"Width", u"2", u"Height", u"1", u"Password", u"secret", u"Author", u"A \"q\""});
    const bytes data = test::project_file(info, header_payload({}), header_payload({}),
                                          {{header_payload({u"Name", u"Intro"}), {ink}}});
    // Whatever reading the file prints is caught and dropped, to keep it out of the test's output.
    testing::internal::CaptureStdout();
    const File file{std::span<const std::uint8_t>(data)};
    testing::internal::GetCapturedStdout();
    const std::string line = listing_json(file, "dir/p\xff.vorlen");
    EXPECT_EQ(line.find('\n'), std::string::npos);
    // The byte as os.fsdecode shows it, U+DCFF, which Python reads back (a strict reader does not).
    const std::string path = R"("path": "dir/p\udcff.vorlen")";
    ASSERT_EQ(line.find(path), 1u);
    // A lone surrogate is refused by this parser, so the path member, which starts right after the
    // opening brace, is swapped for an empty one before parsing.
    const json listing = json::parse(std::string(line).replace(1, path.size(), R"("path": "")"));
    EXPECT_EQ(listing.at("ok"), true);
    EXPECT_EQ(listing.at("info").size(), 35u);
    EXPECT_EQ(listing.at("info").at("password"), "********");
    EXPECT_EQ(listing.at("info").at("author"), "A \"q\"");
    const json& clip = listing.at("clips")[0];
    EXPECT_EQ(clip.size(), 12u);
    // Two entries from -3 fill positions -3 and -2, so stop is one past the last.
    EXPECT_EQ(clip.at("frame_range"), json::parse(R"({"start": -3, "stop": -1})"));
    const json& layer = clip.at("layers")[0];
    EXPECT_EQ(layer.size(), 18u);
    EXPECT_EQ(layer.at("blend_mode"), "MULTIPLY");
    EXPECT_EQ(layer.at("repeat_out_type"), "PINGPONG");
    EXPECT_EQ(layer.at("entries"), 2);
    // The repeat chunk counts as an entry but stores no picture of its own.
    EXPECT_EQ(layer.at("stored_frames"), 1);
}

TEST(Listing, ErrorLinesNameThePythonException) {
    const json line = json::parse(listing_error_json("x.vorlen", "ValueError", "bad \"x\"\n"));
    EXPECT_EQ(line, json::parse(R"({"path": "x.vorlen", "ok": false, "error": {"type": "ValueError", "message": "bad \"x\"\n"}})"));
    EXPECT_EQ(listing_error_type(not_a_project_error("x")), "ValueError");
    EXPECT_EQ(listing_error_type(format_error("x")), "RuntimeError");
    EXPECT_EQ(listing_error_type(file_changed_error("p", "x")), "OSError");
    EXPECT_EQ(listing_error_type(std::bad_alloc()), "MemoryError");
    EXPECT_EQ(listing_error_type(std::system_error(std::make_error_code(std::errc::io_error))), "RuntimeError");
}

}  // namespace
