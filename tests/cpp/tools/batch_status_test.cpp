// The batch's status lines against the table the Python batch tool is tested with too.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>

#include "tools/batch_status.hpp"

namespace {

// Holds the status line parser and formatter to one shared table, in both directions, and checks
// the words a child process is started with. A missing key or malformed JSON throws, so a broken
// table fails the test rather than passing unseen.
nlohmann::json status_table() {
    std::ifstream in(std::string(VORLEN_TEST_DATA) + "/batch_status_lines.json");
    return nlohmann::json::parse(in).at("lines");
}

TEST(BatchStatus, ParsesEveryLineOfTheSharedTable) {
    const nlohmann::json table = status_table();
    ASSERT_FALSE(table.empty());
    for (const auto& row : table) {
        const std::string text = row.at("line");
        SCOPED_TRACE(text);
        const auto parsed = parse_status_line(text);
        // A null kind marks a line the parser must refuse.
        if (row.at("kind").is_null()) {
            EXPECT_FALSE(parsed.has_value());
            continue;
        }
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(status_kind_name(parsed->kind), row.at("kind").get<std::string>());
        // Rows may leave out a field, which then has to parse as 0, false or empty.
        EXPECT_EQ(parsed->frames, row.value("frames", std::uint64_t{0}));
        EXPECT_EQ(parsed->written, row.value("written", false));
        EXPECT_EQ(parsed->message, row.value("message", std::string{}));
        // What the process writes for the event is the line itself.
        EXPECT_EQ(format_status_line(*parsed), text + "\n");
    }
}

TEST(BatchStatus, AnErrorStaysOnOneLine) {
    // The newline and the carriage return each become one space, so the text keeps a trailing
    // space before the closing newline.
    const std::string line = format_status_line({StatusKind::error, 0, false, "two\nlines\r"});
    EXPECT_EQ(line, "error two lines \n");
    EXPECT_EQ(parse_status_line(std::string_view(line).substr(0, line.size() - 1))->message, "two lines ");
}

TEST(BatchStatus, ChildArgumentsEndWithThePathAfterDoubleDash) {
    const auto words = child_arguments("3", "out dir", "-take", "-p.vorlen");
    const std::vector<std::string> expected{"--status-fd", "3", "-o", "out dir", "--into", "-take", "--", "-p.vorlen"};
    EXPECT_EQ(words, expected);
}

}  // namespace
