// The record a dump leaves in a project's folder: what it writes reads back the same,
// names that are not UTF-8 included, and anything else is no record.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "tools/output_record.hpp"

namespace {

OutputRecord sample() {
    OutputRecord record;
    record.version = "0.1.0";
    record.project = {"/projects/sc\xe8ne \"1\".vorlen", 1476, 1765750000123456789, "914be43d661d469c"};
    record.options = {"--mark", "--clip=Intro\\1", "--compression=default"};
    record.files = {"dump_Intro/Ink/Ink_filedump_0002.png", "dump_Intro/\xc3\xa9t\xc3\xa9/a\tb.png", "\xff.png"};
    return record;
}

TEST(OutputRecord, ReadsBackWhatItWrites) {
    const OutputRecord record = sample();
    const auto parsed = parse_record(format_record(record));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_TRUE(same_dump(*parsed, record));
    EXPECT_EQ(parsed->files, record.files);
    OutputRecord empty = record;
    empty.files.clear();
    empty.options.clear();
    ASSERT_TRUE(parse_record(format_record(empty)).has_value());
    EXPECT_TRUE(parse_record(format_record(empty))->files.empty());
}

TEST(OutputRecord, IsJsonForOtherReaders) {
    OutputRecord record = sample();
    record.project.path = "/projects/scene.vorlen";
    record.files.pop_back();  // JSON readers refuse the surrogates of bytes that are not UTF-8
    const auto doc = nlohmann::json::parse(format_record(record));
    EXPECT_EQ(doc.at("tool"), "vorlen-dump");
    EXPECT_EQ(doc.at("project").at("size"), 1476);
    EXPECT_EQ(doc.at("files").size(), 2u);
    EXPECT_EQ(doc.at("files")[1], "dump_Intro/\xc3\xa9t\xc3\xa9/a\tb.png");
}

TEST(OutputRecord, AnythingElseIsNoRecord) {
    const std::string whole = format_record(sample());
    // Cut anywhere before its closing "]}" (the final line break aside).
    for (std::size_t cut = 0; cut + 1 < whole.size(); ++cut) {
        EXPECT_FALSE(parse_record(whole.substr(0, cut)).has_value()) << cut;
    }
    EXPECT_FALSE(parse_record("{}").has_value());
    std::string other = whole;
    other.replace(other.find("vorlen-dump"), 11, "other-tool!");
    EXPECT_FALSE(parse_record(other).has_value());
}

TEST(OutputRecord, AnotherVersionOrOptionIsAnotherDump) {
    const OutputRecord record = sample();
    for (int change = 0; change < 4; ++change) {
        OutputRecord other = record;
        if (change == 0) other.version = "0.2.0";
        if (change == 1) other.options.pop_back();
        if (change == 2) other.project.mtime_ns += 1;
        if (change == 3) other.project.header_hash = "0000000000000000";
        EXPECT_FALSE(same_dump(record, other)) << change;
    }
}

}  // namespace
