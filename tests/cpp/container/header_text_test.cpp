/*
 * Checks how file_read_header turns a UTF-16 header payload into UTF-8 tokens. The last 4 bytes of
 * a payload are not text, and what comes before them is split at control characters and converted.
 * The tests cover payloads too short for text, the splitting rules, stray bytes, and surrogates
 * that do not pair up, which must throw.
 */
#include "container/header_text.hpp"

#include <gtest/gtest.h>
#include <utf8.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/byte_builder.hpp"
#include "support/exact_bytes.hpp"

namespace {

using test::bytes;
using strings = std::vector<std::string>;

// The returned strings own their text, so the buffer may go away when this function returns.
strings read(const bytes& payload) {
    const test::ExactBytes buf(payload);
    return file_read_header(buf.span());
}

TEST(HeaderText, ShortPayloadsGiveNoTokens) {
    // Five bytes leave one byte in front of the 4 trailing ones, which is half a code unit and so
    // no text.
    for (std::size_t n = 0; n < 6; ++n) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(read(bytes(n, 'A')).empty());
    }
    // The smallest payload with text: one code unit and the 4 trailing bytes.
    EXPECT_EQ(read(test::utf16_payload(u"A")), strings{"A"});
}

// Separators before the first text give nothing. After that each separator ends a token, so two in
// a row, CR LF included, give an empty one: in "A\n\n" the first ends A and the second ends "".
// Text left at the end forms a last token, but a closing separator adds no further one. The
// characters 0x1C to 0x1F are ordinary text.
TEST(HeaderText, SeparatorsSplitTokens) {
    struct Case {
        std::u16string_view text;
        strings tokens;
    };
    const std::vector<Case> cases = {
        {u"Width\n1920\n", {"Width", "1920"}},
        {u"\n\nWidth\n1920\n", {"Width", "1920"}},
        {u"A\n\nB", {"A", "", "B"}},
        {u"A\r\nB", {"A", "", "B"}},
        {u"A\n\n", {"A", ""}},
        {u"A\n\n\n", {"A", "", ""}},
        {u"Text to the end", {"Text to the end"}},
        {std::u16string_view(u"A\0B\x1B" u"C", 5), {"A", "B", "C"}},
        {u"A\x1C\x1D\x1E\x1F", {"A\x1C\x1D\x1E\x1F"}},
        {u" A B \n", {" A B "}},
        {u"\n\r\x1B\n", {}},
        {u"\x01" u"A\x1A" u"B", {"A", "B"}},
    };
    for (const auto& c : cases) {
        const bytes payload = test::utf16_payload(c.text);
        // Prints the payload as bytes, because the texts hold control characters that would not
        // show in a message.
        SCOPED_TRACE(testing::PrintToString(payload));
        EXPECT_EQ(read(payload), c.tokens);
    }
}

TEST(HeaderText, TrailingBytesAreNotText) {
    // Whatever the last 4 bytes hold (text, separators, a lone surrogate), they change nothing.
    for (const std::uint32_t trailer : {0x00000000u, 0x00410042u, 0x000A000Au, 0xD800DC00u, 0xDC00DC00u}) {
        SCOPED_TRACE(trailer);
        // If the trailer were read as text, 0x000A000A would add an empty token and a lone
        // surrogate would throw.
        EXPECT_EQ(read(test::utf16_payload(u"A\nB", trailer)), (strings{"A", "B"}));
    }
}

TEST(HeaderText, StrayOddByteIsIgnored) {
    // "AB" then one odd byte (which would start a separator or a surrogate), then the trailer.
    for (const std::uint8_t odd : {0x00, 0xD8, 0xDC, 0x41}) {
        SCOPED_TRACE(int{odd});
        // The payload has 9 bytes. Without the 4 trailing ones 5 are left, which is two code units
        // and the odd byte.
        const bytes payload = test::ByteBuilder{}.u16(u'A').u16(u'B').u8(odd).u32(0x000A000A).take();
        EXPECT_EQ(read(payload), strings{"AB"});
    }
}

TEST(HeaderText, ConvertsToUtf8) {
    struct Case {
        std::u16string_view text;
        strings tokens;
    };
    // The pair D83D DE00 stands for 0x10000 + (0x3D << 10) + 0x200 = U+1F600, which takes four
    // bytes in UTF-8. FFFF is no surrogate and passes as three bytes.
    const std::vector<Case> cases = {
        {u"\u00E9t\u00E9", {"\xC3\xA9t\xC3\xA9"}},
        {u"\u20AC", {"\xE2\x82\xAC"}},
        {u"\xD83D\xDE00", {"\xF0\x9F\x98\x80"}},
        {u"a\xD83D\xDE00" u"b\n\xFFFF", {"a\xF0\x9F\x98\x80" "b", "\xEF\xBF\xBF"}},
    };
    for (const auto& c : cases) {
        const bytes payload = test::utf16_payload(c.text);
        SCOPED_TRACE(testing::PrintToString(payload));
        EXPECT_EQ(read(payload), c.tokens);
    }
}

TEST(HeaderText, MalformedUtf16Throws) {
    struct Case {
        const char* name;
        std::u16string_view text;
        // A high surrogate at the end of its token is reported itself, even before a newline, so
        // the text is split before it is converted. If another unit follows in the same token, the
        // error carries that one, such as 0x0041 for the A.
        std::uint16_t unit;  // the code unit the error carries
    };
    const std::vector<Case> cases = {
        {"lone low surrogate", u"A\n\xDC00", 0xDC00},
        {"high surrogate ending the text", u"A\n\xD83D", 0xD83D},
        {"high surrogate ending a token", u"\xD83D\nB", 0xD83D},
        {"high surrogate before text", u"\xD83D" u"A", 0x0041},
        {"two high surrogates", u"\xD83D\xD83D\xDE00", 0xD83D},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            read(test::utf16_payload(c.text));
            ADD_FAILURE() << "no exception";
        } catch (const utf8::invalid_utf16& e) {
            EXPECT_STREQ(e.what(), "Invalid UTF-16");
            EXPECT_EQ(e.utf16_word(), c.unit);
        }
    }
}

TEST(HeaderText, ManyTokensInOnePass) {
    std::u16string text;
    strings expected;
    for (int i = 0; i < 1000; ++i) {
        const std::string token = "key" + std::to_string(i);
        // The tokens are plain ASCII, so widening each char gives the right UTF-16 unit.
        text += std::u16string(token.begin(), token.end());
        text += u'\n';
        expected.push_back(token);
    }
    EXPECT_EQ(read(test::utf16_payload(text)), expected);
}

}  // namespace
