/*
 * Holds the tag searches to their definition: the first position at or after the cursor where a
 * tag stands, or the data size when there is none. A plain byte walk spells that definition out
 * and serves as the reference. One test puts tags by hand around data ends, blocks and stretches
 * and also compares with worked-out positions; the other compares search and walk on random bytes
 * from every cursor. In both, the bytes are finished before the searches get them through
 * test::ExactBytes.
 */
#include "container/tag_search.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "container/scanners.hpp"
#include "support/exact_bytes.hpp"

namespace {

using bytes = std::vector<std::uint8_t>;

// Table sizes and positions are written in terms of S, so the cases stay on the stretch borders
// when the constant changes.
constexpr std::size_t S = search_stretch_bytes;

// The search as a byte-by-byte walk, the way it is defined.
std::size_t walk(byte_span data, std::size_t from, const char (&a)[5], const char (&b)[5]) {
    // A cursor at or past the end skips the loop, so the result can be smaller than the cursor:
    // from 12 in 10 bytes gives 10.
    for (std::size_t p = from; p < data.size(); ++p)
        if (tag_at(data, p, a) || tag_at(data, p, b)) return p;
    return data.size();
}

// Nothing is checked here: at + n must lie within data, and tag must have at least n bytes.
void put(bytes& data, std::size_t at, const char* tag, std::size_t n = 4) { std::memcpy(data.data() + at, tag, n); }

struct Placed {
    std::size_t at;
    const char* tag;
    std::size_t n;  // bytes of the tag written: fewer than 4 leave a partial tag
};

struct TagCase {
    std::string name;
    std::size_t size;
    std::uint8_t fill;
    std::vector<Placed> placed;
    std::size_t from;
    std::size_t expected;  // for the sync marker, or LNAM where the case names it
};

TEST(TagSearch, FindsTheFirstTagLikeAByteWalk) {
    const char* Z = sync_marker;
    // With three tag bytes at S - 3 the stretch ends before the fourth, and the fill byte at S
    // completes no tag, so the answer is S + 9. With the cursor at 100 the first stretch ends at S
    // + 100, which makes S + 99 its last position.
    const std::vector<TagCase> cases = {
        {"empty data", 0, 0, {}, 0, 0},
        {"shorter than a tag", 3, 0, {{0, Z, 3}}, 0, 3},
        {"exactly a tag", 4, 0, {{0, Z, 4}}, 0, 0},
        {"from past the end", 10, 0, {}, 12, 10},
        {"from at the end", 10, 0, {{6, Z, 4}}, 10, 10},
        {"tag behind the cursor is not seen", 64, 0, {{3, Z, 4}}, 4, 64},
        {"tag at the cursor", 64, 0, {{4, Z, 4}}, 4, 4},
        {"at the very end", 100, 0, {{96, Z, 4}}, 0, 96},
        {"partial mark at the end", 100, 0, {{97, Z, 3}}, 0, 100},
        {"first byte only, then a mark", 100, 0, {{10, Z, 1}, {11, Z, 4}}, 0, 11},
        {"three bytes, then a mark", 100, 0, {{10, Z, 3}, {13, Z, 4}}, 0, 13},
        {"marks in a row", 100, 0, {{40, Z, 4}, {44, Z, 4}}, 41, 44},
        {"in the last 18 bytes (no block fits)", 100, 0, {{90, Z, 4}}, 85, 90},
        {"straddling a block of 16", 100, 0, {{14, Z, 4}}, 0, 14},
        {"at every offset of a block", 100, 0, {{31, Z, 4}}, 16, 31},
        {"first-byte candidates everywhere", 200, 0x5A, {{150, Z, 4}}, 0, 150},
        {"long run of zeros then a mark", 5 * S + 7, 0, {{5 * S + 3, Z, 4}}, 0, 5 * S + 3},
        {"long run of other bytes then a mark", 3 * S, 0x11, {{3 * S - 4, Z, 4}}, 1, 3 * S - 4},
        {"last position of a stretch", 2 * S, 0, {{S - 1, Z, 4}}, 0, S - 1},
        {"straddling the stretch end by 2", 2 * S, 0, {{S - 2, Z, 4}}, 0, S - 2},
        {"last full position before a stretch end", 2 * S, 0, {{S - 4, Z, 4}}, 0, S - 4},
        {"first position of the next stretch", 2 * S, 0, {{S, Z, 4}}, 0, S},
        {"partial mark at a stretch end", 2 * S, 0, {{S - 3, Z, 3}, {S + 9, Z, 4}}, 0, S + 9},
        {"stretches counted from the cursor", 3 * S, 0, {{S + 100 - 1, Z, 4}}, 100, S + 99},
        {"no mark at all in several stretches", 3 * S + 5, 0, {}, 0, 3 * S + 5},
        {"LNAM before the mark", 100, 0, {{20, "LNAM", 4}, {10, Z, 4}}, 0, 10},
    };
    for (const TagCase& c : cases) {
        bytes data(c.size, c.fill);
        for (const Placed& p : c.placed) put(data, p.at, p.tag, p.n);
        const test::ExactBytes exact(data);
        EXPECT_EQ(find_tag(exact.span(), c.from, sync_marker), c.expected) << c.name;
        // walk takes two tags, so the marker is passed twice to get a search for one.
        EXPECT_EQ(find_tag(exact.span(), c.from, sync_marker), walk(exact.span(), c.from, sync_marker, sync_marker))
            << c.name;
        // Either tag: the marker or LNAM, whichever comes first.
        EXPECT_EQ(find_either_tag(exact.span(), c.from, "LNAM", sync_marker),
                  walk(exact.span(), c.from, "LNAM", sync_marker))
            << c.name;
    }
}

// Random bytes drawn from the tags' own letters, so that first bytes and partial
// tags abound, with a few whole tags planted: every search agrees with the byte walk from every cursor.
TEST(TagSearch, AgreesWithAByteWalkOnBytesFullOfPartialTags) {
    std::mt19937 random(7);
    // 'Z' and 0x5A are the same byte, so it comes up in 2 of 13 draws.
    const std::uint8_t letters[] = {'Z', 'C', 'H', 'K', 'L', 'E', 'X', 'T', 0x5A, 0xAF, 0xAA, 0xAB, 0};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 1);
    for (int round = 0; round < 200; ++round) {
        bytes data(std::uniform_int_distribution<std::size_t>(0, 300)(random));
        for (auto& b : data) b = letters[pick(random)];
        const char* tags[] = {"ZCHK", "LEXT", sync_marker};
        // The size check keeps data.size() - 4 from wrapping around. A later tag may overwrite
        // part of an earlier one, which leaves another partial tag.
        for (int planted = 0; planted < 3 && data.size() >= 4; ++planted) {
            const std::size_t at = std::uniform_int_distribution<std::size_t>(0, data.size() - 4)(random);
            put(data, at, tags[std::uniform_int_distribution<int>(0, 2)(random)]);
        }
        const test::ExactBytes exact(data);
        for (std::size_t from = 0; from <= data.size(); ++from) {
            ASSERT_EQ(find_either_tag(exact.span(), from, "ZCHK", "LEXT"), walk(exact.span(), from, "ZCHK", "LEXT"))
                << round << " " << from;
            ASSERT_EQ(find_tag(exact.span(), from, sync_marker), walk(exact.span(), from, sync_marker, sync_marker))
                << round << " " << from;
        }
    }
}

}  // namespace
