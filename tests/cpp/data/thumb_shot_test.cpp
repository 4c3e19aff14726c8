/*
 * Checks the two small records ThumbInfo and Shot, which read their fields from token lists with
 * the same kind of walk but know different keys. Each steps over the other's keys one token at a
 * time, so the value behind such a key is itself looked up as a key. The thumbnail tests also
 * cover the buffer sized from its fields, with the limits at which it is refused.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/shot.hpp"
#include "data/thumb_info.hpp"
#include "record_checks.hpp"

namespace {

using test::tokens;

constexpr std::uint64_t minus_one_u64 = 18446744073709551615u;

// In the block starting with Name, that token is skipped alone, so "Width" is read as a key and
// takes 8; the same happens with Drawings and Height.
TEST(ThumbInfo, WalkFillsSizeAndType) {
    const struct {
        tokens block;
        std::uint64_t width, height, type;
    } cases[] = {
        {{}, 0, 0, 0},
        {{"Width", "96", "Height", "54", "Type", "3"}, 96, 54, 3},
        {{"Type", "-1", "Width", "1", "Width", "2"}, 2, 0, minus_one_u64},
        // A key as the last token is ignored.
        {{"Width", "96", "Height"}, 96, 0, 0},
        // Keys of the shot block are stepped over alone; their values are looked up next.
        {{"Name", "Width", "8", "Drawings", "Height", "9"}, 8, 9, 0},
        {{"width", "5", "Width ", "6"}, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.block));
        const ThumbInfo thumb(c.block);
        EXPECT_EQ(thumb.width, c.width);
        EXPECT_EQ(thumb.height, c.height);
        EXPECT_EQ(thumb.type, c.type);
    }
}

TEST(ThumbInfo, NonIntegerValueThrows) {
    test::expect_wrong_kind<ThumbInfo>({"Width", "96.0"});
    test::expect_wrong_kind<ThumbInfo>({"Type", "jpeg"});
}

// The size is 4 x 96 x 54 = 20736 bytes. A zero factor gives an empty buffer and no exception.
TEST(ThumbInfo, ReserveBufferIsZeroFilled) {
    const ThumbInfo thumb(tokens{"Width", "96", "Height", "54", "Type", "3"});
    const std::vector<unsigned char> buffer = thumb.reserve_buffer(4);
    EXPECT_EQ(buffer.size(), 20736u);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](unsigned char b) { return b == 0; }));
    EXPECT_TRUE(thumb.reserve_buffer(0).empty());
    EXPECT_TRUE(ThumbInfo{}.reserve_buffer(4).empty());
}

// The true product has to fit a signed 64-bit number; 2 x 2^62 = 2^63 is just one too many. Plain
// unsigned arithmetic would hide some cases: 2^32 x 2^32 wraps to 0, and the first case wraps to 1
// x 4, a buffer of four bytes.
TEST(ThumbInfo, ReserveBufferRefusesSizesBeyondSigned64Bit) {
    const struct {
        std::uint64_t width, height;
        std::size_t n;
    } cases[] = {
        {minus_one_u64, minus_one_u64, 4},  // a thumbnail whose tokens were -1
        {minus_one_u64, 1, 1},              // fits 64 bits but is negative as signed
        {std::uint64_t{1} << 32, std::uint64_t{1} << 32, 1},  // width x height overflows
        {std::uint64_t{1} << 31, std::uint64_t{1} << 31, 2},  // n x (width x height) is 2^63
        {std::uint64_t{1} << 40, 1, std::size_t{1} << 30},    // n x (width x height) overflows
    };
    for (const auto& c : cases) {
        // The fields are set directly because an integer token wraps at 32 bits and could not give
        // a width such as 2^40.
        ThumbInfo thumb;
        thumb.width = c.width;
        thumb.height = c.height;
        try {
            (void)thumb.reserve_buffer(c.n);
            ADD_FAILURE() << c.width << " x " << c.height << " x " << c.n << ": no exception";
        } catch (const std::length_error& e) {
            // The wording comes from the standard library's vector, so this check depends on the
            // library in use.
            EXPECT_STREQ(e.what(), "cannot create std::vector larger than max_size()");
        }
    }
}

TEST(ThumbInfo, Text) {
    const ThumbInfo thumb(tokens{"Width", "96", "Height", "54", "Type", "-1"});
    EXPECT_EQ(thumb.info_text(), "Thumbnail Info:\nWxH: 96 x 54\nType: 18446744073709551615\n");
    test::expect_prints_info_text(thumb);
}

// In the fourth case the first "Drawings" is the value of Name and only the second is a key. In
// the last case the second Name wins, and the trailing Drawings leaves its field at 0.
TEST(Shot, WalkFillsNameAndDrawings) {
    const struct {
        tokens block;
        std::string name;
        std::uint64_t drawings;
    } cases[] = {
        {{}, "", 0},
        {{"Name", "Shot 1", "Drawings", "1,200"}, "Shot 1", 1200},
        {{"Drawings", "-1"}, "", minus_one_u64},
        {{"Name", "Drawings", "Drawings", "4"}, "Drawings", 4},
        // Type belongs to the thumbnail: stepped over alone, so its value Name is read as a key.
        {{"Type", "Name", "x"}, "x", 0},
        {{"Name", "a", "Name", "b", "Drawings"}, "b", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.block));
        const Shot shot(c.block);
        EXPECT_EQ(shot.name, c.name);
        EXPECT_EQ(shot.drawings, c.drawings);
    }
}

// A dot makes the token a real, even when the number is whole.
TEST(Shot, NonIntegerDrawingsThrows) {
    test::expect_wrong_kind<Shot>({"Drawings", "12.0"});
}

TEST(Shot, Text) {
    const Shot shot(tokens{"Name", "Shot 1", "Drawings", "1,200"});
    EXPECT_EQ(shot.info_text(), "Shot:\nShot Name: Shot 1\nDrawings: 1200\n");
    test::expect_prints_info_text(shot);
}

}  // namespace
