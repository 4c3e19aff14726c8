#include "base/json_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(JsonString, EscapesWhatJsonRequires) {
    const struct {
        std::string text, json;
    } cases[] = {
        {"plain", "\"plain\""},
        {"", "\"\""},
        {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
        {"a\nb\tc\r\b\f", "\"a\\nb\\tc\\r\\b\\f\""},
        {"\x01\x1f\x1b", "\"\\u0001\\u001f\\u001b\""},
        {std::string("x\0y", 3), "\"x\\u0000y\""},
        {"\x7f", "\"\x7f\""},  // DEL needs no escape in JSON
        {"T\xc3\xbcr \xe2\x82\xac \xf0\x9f\x8e\xa8", "\"T\xc3\xbcr \xe2\x82\xac \xf0\x9f\x8e\xa8\""},
        {"/ slash", "\"/ slash\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_string(c.text), c.json) << c.text;
        EXPECT_EQ(json_string(c.text, InvalidUtf8::surrogate_escape), c.json) << c.text;
    }
}

TEST(JsonString, BytesThatAreNotUtf8) {
    const struct {
        std::string text, replaced, escaped;
    } cases[] = {
        {"bad \xff byte", "\"bad \xef\xbf\xbd byte\"", "\"bad \\udcff byte\""},
        {"\x80", "\"\xef\xbf\xbd\"", "\"\\udc80\""},
        // A lead byte without its trail, then a quote that must still be escaped.
        {"\xc3\"", "\"\xef\xbf\xbd\\\"\"", "\"\\udcc3\\\"\""},
        // An overlong "/" is two bad bytes, never a slash.
        {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\"", "\"\\udcc0\\udcaf\""},
        // A surrogate's own UTF-8 form is not valid either.
        {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"", "\"\\udced\\udca0\\udc80\""},
        {"\xc3\xa9\xe9", "\"\xc3\xa9\xef\xbf\xbd\"", "\"\xc3\xa9\\udce9\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_string(c.text), c.replaced) << c.text;
        EXPECT_EQ(json_string(c.text, InvalidUtf8::surrogate_escape), c.escaped) << c.text;
    }
}

}  // namespace
