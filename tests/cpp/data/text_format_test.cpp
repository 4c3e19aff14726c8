/*
 * Fixes the text forms of doubles, flags and string lists, comparing each result with its exact
 * expected spelling.
 */
#include "data/text_format.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The digits are the fewest that read back as the same double, in plain or exponent form,
// whichever is shorter: 1e+05 has five characters against six for 100000.
TEST(TextFormat, DoubleIsTheShortestExactForm) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {25.0, "25"},        {0.5, "0.5"},       {100000.0, "1e+05"},
        {0.0001, "1e-04"},   {1e20, "1e+20"},    {186.70144000000002, "186.70144000000002"},
        {-1.5, "-1.5"},      {0.0, "0"},         {0.1, "0.1"},
    };
    for (const auto& c : cases) EXPECT_EQ(data::format_double(c.value), c.text);
}

TEST(TextFormat, Flags) {
    EXPECT_STREQ(data::format_flag(true), "true");
    EXPECT_STREQ(data::format_flag(false), "false");
}

TEST(TextFormat, ListQuotesAndEscapesEachEntry) {
    const struct {
        std::vector<std::string> entries;
        std::string text;
    } cases[] = {
        {{}, "[]"},
        {{""}, R"([""])"},
        {{"a", "b"}, R"(["a", "b"])"},
        {{"say \"hi\"", "C:\\dir"}, R"(["say \"hi\"", "C:\\dir"])"},
        {{"two\nlines\ttab\rcr"}, R"(["two\nlines\ttab\rcr"])"},
        {{std::string("nul\0bell\x07" "esc\x1b" "del\x7f", 17)}, R"(["nul\u{0}bell\u{7}esc\u{1b}del\u{7f}"])"},
        // Valid UTF-8 stays as it is; separators, format characters and C1 controls are escaped.
        {{"caf\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x8e\xac"}, "[\"caf\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x8e\xac\"]"},
        {{"\xc2\x85\xc2\xa0\xe2\x80\x8b\xe2\x80\xa8\xef\xbb\xbf\xee\x80\x80"},
         R"(["\u{85}\u{a0}\u{200b}\u{2028}\u{feff}\u{e000}"])"},
        // Bytes that are not well-formed UTF-8 show one by one as their values.
        {{"\xff" "a\xc3" "b\xe2\x82" "\xc0\xaf\xed\xa0\x80"},
         R"(["\x{ff}a\x{c3}b\x{e2}\x{82}\x{c0}\x{af}\x{ed}\x{a0}\x{80}"])"},
    };
    for (const auto& c : cases) EXPECT_EQ(data::format_text_list(c.entries), c.text);
}

}  // namespace
