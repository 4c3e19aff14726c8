/*
 * Feeds hand-built ZCHK chunks to the three frame scanners and checks the spans they return and
 * where they leave the cursor, which they take by reference. On success the spans point into the
 * given data and the cursor stops right after the frame. On damage the result is empty and the
 * cursor moves on by one byte or to the end of the data, so a caller's loop gets further. The
 * offsets rest on a 40 byte chunk head and a 12 byte head for each continuation block.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "container/frame_scanners.hpp"
#include "support/frame_builder.hpp"

namespace {

using test::ByteBuilder;
using test::bytes;

// Where each span starts in the data, and its length.
std::vector<std::pair<std::size_t, std::size_t>> places(const std::vector<byte_span>& spans, const bytes& data) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    // The subtraction needs both pointers to lie in the same buffer, so the offsets are right only
    // for spans that point into data and not into a copy.
    for (const byte_span& s : spans) out.emplace_back(static_cast<std::size_t>(s.data() - data.data()), s.size());
    return out;
}

using Scanner = std::vector<byte_span> (*)(byte_span, std::size_t&);

// Pairs a chunk tag with the scanner that accepts it, so that both kinds go through the same
// checks.
struct Kind {
    const char* tag;
    Scanner scan;
};
const Kind kinds[] = {{"DBOD", seek_ZCHK_DBOD}, {"SRAW", seek_ZCHK_SRAW_VEC}};

TEST(FrameScanners, ContinuationBlocksFollowTheCzmpData) {
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.tag);
        const bytes a{1, 2, 3}, b{4, 5, 6, 7, 8}, c{9};
        ByteBuilder builder;
        // Five filler bytes keep the offsets from starting at 0. The chunk starts at 5, so a lies
        // at 45 to 47, b at 60 to 64 and c at 77, and the frame ends at 78.
        builder.fill(5, 0xEE).raw(test::zchk_chunk(kind.tag, {a, b, c}));
        const std::size_t frame_end = builder.size();
        builder.raw(test::lext_chunk());
        const bytes data = builder.take();

        std::size_t cursor = 5;
        const auto spans = kind.scan(data, cursor);
        // czmp data at ZCHK + 40; each continuation block has its payload 12 bytes in.
        const std::vector<std::pair<std::size_t, std::size_t>> expected = {{45, 3}, {48 + 12, 5}, {65 + 12, 1}};
        EXPECT_EQ(places(spans, data), expected);
        EXPECT_EQ(cursor, frame_end);
        // Reads the last byte of b through its span, to check the content as well as the place.
        EXPECT_EQ(spans.at(1)[4], 8);
    }
}

TEST(FrameScanners, FrameEndsAtTheNextChunkDirectlyOrAfterOneByte) {
    const bytes a{1, 2}, b{3, 4, 5};
    const struct {
        const char* what;
        bytes gap;
        bytes next;
    } cases[] = {
        {"ZCHK directly", {}, test::zchk_chunk("DBOD", {a})},
        {"padding byte, then ZCHK", {0x00}, test::zchk_chunk("DBOD", {a})},
        {"LEXT directly", {}, test::lext_chunk()},
        {"padding byte, then LEXT", {0x7A}, test::lext_chunk()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ByteBuilder builder;
        // The frame takes 40 + 2 + 12 + 3 = 57 bytes. Its end is noted before the gap and the next
        // chunk are added, so the expected cursor is 57 with or without the padding byte.
        builder.raw(test::zchk_chunk("DBOD", {a, b}));
        const std::size_t frame_end = builder.size();
        const bytes data = builder.raw(c.gap).raw(c.next).take();
        std::size_t cursor = 0;
        const auto spans = seek_ZCHK_DBOD(data, cursor);
        // Two spans, not three: the data of a following ZCHK chunk belongs to the next frame and
        // must not be joined to this one.
        ASSERT_EQ(spans.size(), 2u);
        EXPECT_EQ(spans[1].size(), 3u);
        EXPECT_EQ(cursor, frame_end);  // before the padding byte
    }

    // The frame's data reaching the end of the data ends the frame too.
    const bytes data = test::zchk_chunk("SRAW", {a, b});
    std::size_t cursor = 0;
    EXPECT_EQ(seek_ZCHK_SRAW_VEC(data, cursor).size(), 2u);
    EXPECT_EQ(cursor, data.size());
}

TEST(FrameScanners, EmptyCompressedDataIsStillAFrame) {
    const bytes data = ByteBuilder().raw(test::zchk_chunk("DBOD", {bytes{}})).raw(test::lext_chunk()).take();
    std::size_t cursor = 0;
    const auto spans = seek_ZCHK_DBOD(data, cursor);
    // A list with one empty span means a frame without data, while an empty list means that no
    // frame was read. The cursor moves past the 40 byte head alone.
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_TRUE(spans[0].empty());
    EXPECT_EQ(cursor, 40u);

    cursor = 0;
    const bytes record = test::zchk_chunk("SRAW", {bytes{}}, true);
    const byte_span span = seek_ZCHK_SRAW(record, cursor);
    // seek_ZCHK_SRAW returns a single span, so the pointer carries the result: null means no
    // record, and an empty record has a pointer that is not null.
    EXPECT_NE(span.data(), nullptr);
    EXPECT_TRUE(span.empty());
    EXPECT_EQ(cursor, 40u);
}

TEST(FrameScanners, RepeatRecordSpanHasNoContinuationBlocks) {
    const bytes record = test::repeat_chunk(1, 2);
    const bytes payload(record.begin() + 40, record.end());
    // The 20 bytes after the record would be enough for a 12 byte continuation head, yet they must
    // stay unread. The span starts at 3 + 40 = 43 and the cursor stops where the payload ends.
    const bytes data = ByteBuilder().fill(3).raw(record).fill(20, 0x11).take();
    std::size_t cursor = 3;
    const byte_span span = seek_ZCHK_SRAW(data, cursor);
    EXPECT_EQ(span.data(), data.data() + 43);
    EXPECT_EQ(bytes(span.begin(), span.end()), payload);
    EXPECT_EQ(cursor, 43 + payload.size());
}

// Damaged chunks: what each parser returns and where it leaves the cursor.
TEST(FrameScanners, DamagedChunks) {
    const bytes a{1, 2, 3, 4};
    const bytes good = test::zchk_chunk("DBOD", {a});

    bytes czmp_moved = good;
    czmp_moved[16] = 'x';  // czmp not 16 bytes after ZCHK
    bytes wrong_kind = good;
    wrong_kind[8] = 'X';
    bytes data_past_end = good;
    // Byte 39 is the last of the head and the low byte of the data length.
    data_past_end[39] = 5;  // 5 bytes claimed, 4 stored
    const bytes head_cut(good.begin(), good.begin() + 39);
    // The continuation head claims 9 bytes but 8 follow. In the next case 11 bytes remain, one
    // short of a continuation head.
    const bytes block_past_end = ByteBuilder().raw(good).u32(0).u32(0).u32(9).fill(8).take();
    const bytes block_head_cut = ByteBuilder().raw(good).fill(11, 0x33).take();

    // passed_over means that the cursor moves one byte, so a search can go on just behind the bad
    // chunk. to_end means that the chunk's head was accepted but its data or continuation blocks
    // run out, and the cursor goes to the end of the data.
    enum Outcome { passed_over, to_end };
    const struct {
        const char* what;
        bytes data;
        Outcome outcome;
    } cases[] = {
        {"czmp out of place", czmp_moved, passed_over},
        {"not the kind tag asked for", wrong_kind, passed_over},
        {"head cut by the end of the data", head_cut, passed_over},
        {"compressed data past the end", data_past_end, to_end},
        {"continuation block past the end", block_past_end, to_end},
        {"continuation block head cut", block_head_cut, to_end},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bytes data = ByteBuilder().fill(2, 0xAB).raw(c.data).take();
        // The chunk starts at offset 2 behind the filler, so passing over it leaves the cursor at
        // 3.
        const std::size_t expected = c.outcome == passed_over ? 3 : data.size();

        std::size_t cursor = 2;
        EXPECT_TRUE(seek_ZCHK_DBOD(data, cursor).empty());
        EXPECT_EQ(cursor, expected);

        // The SRAW parsers on the same chunk, tagged SRAW.
        bytes sraw = data;
        // The tag starts 8 bytes into the chunk, at offset 10 here. The wrong-kind case has an X
        // there and keeps it, so it does not match SRAW either.
        if (sraw[2 + 8] == 'D') std::copy_n("SRAW", 4, sraw.begin() + 10);
        cursor = 2;
        EXPECT_TRUE(seek_ZCHK_SRAW_VEC(sraw, cursor).empty());
        EXPECT_EQ(cursor, expected);
    }

    // The repeat record parser reads no continuation blocks, so only the head and data count.
    for (const bytes& chunk : {czmp_moved, head_cut, data_past_end}) {
        bytes sraw = chunk;
        std::copy_n("SRAW", 4, sraw.begin() + 8);
        std::size_t cursor = 0;
        EXPECT_EQ(seek_ZCHK_SRAW(sraw, cursor).data(), nullptr);
        // The vectors are compared by content, since the list in the loop holds copies. Only the
        // chunk whose data runs out sends the cursor to the end; the other two move it from 0 to
        // 1.
        EXPECT_EQ(cursor, chunk == data_past_end ? sraw.size() : 1u);
    }
}

TEST(FrameScanners, CursorAtTheEndOfTheData) {
    const bytes data = test::zchk_chunk("DBOD", {bytes{1}});
    // The second start lies 3 bytes past the end, where size minus cursor would wrap round to a
    // huge unsigned number. All three scanners must return nothing and leave the cursor alone.
    for (std::size_t start : {data.size(), data.size() + 3}) {
        std::size_t cursor = start;
        EXPECT_TRUE(seek_ZCHK_DBOD(data, cursor).empty());
        EXPECT_TRUE(seek_ZCHK_SRAW_VEC(data, cursor).empty());
        EXPECT_EQ(seek_ZCHK_SRAW(data, cursor).data(), nullptr);
        EXPECT_EQ(cursor, start);
    }
}

}  // namespace
