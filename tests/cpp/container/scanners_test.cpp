/*
 * Checks the searches that find blocks and chunks in a byte buffer: blocks behind a sync marker,
 * XS24 chunks, the three chunks of a layer header, and the walk to the end of a layer. Each search
 * takes the data and a cursor that it moves, and returns a span or a code. Most tests are tables:
 * a row's bytes are put together by the small builders below, the search runs on them, and the
 * result and the new cursor are compared with the row. Expected offsets count from the start of
 * the buffer, not from the cursor.
 */
#include "container/scanners.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/byte_builder.hpp"
#include "support/exact_bytes.hpp"

namespace {

using test::ByteBuilder;
using test::bytes;

// 0x11 is no letter, so a payload of it can't hold a chunk tag by accident, and it differs from
// the zeros used for gaps.
bytes pay(std::size_t n) { return bytes(n, 0x11); }
bytes zeros(std::size_t n) { return bytes(n, 0); }

// Joins the parts without padding, so an offset in a table is the sum of the sizes before it.
bytes cat(std::initializer_list<bytes> parts) {
    ByteBuilder b;
    for (const auto& p : parts) b.raw(p);
    return b.take();
}

// A chunk is a 4-byte tag, a 4-byte length and the payload, so chunk("LNAM", 3) takes 11 bytes.
bytes chunk(const char* tag, std::size_t n) { return ByteBuilder{}.chunk(tag, pay(n)).take(); }
// 16 bytes precede the payload: marker, a 32-bit field, the length, another 32-bit field.
// header_block(24) is thus 40 bytes long.
bytes header_block(std::size_t n) { return ByteBuilder{}.header_block(pay(n)).take(); }
// Same as a header block but without the field after the length, so the payload starts 12 bytes
// after the marker.
bytes image_block(std::size_t n) { return ByteBuilder{}.image_block(pay(n)).take(); }
bytes marker() { return ByteBuilder{}.sync().take(); }
// A tag and a length, with only `present` of the bytes the length announces.
bytes cut_chunk(const char* tag, std::uint32_t length, std::size_t present) {
    // The announced length is written as given, whatever follows it: cut_chunk("XS24", 30, 10) is
    // 18 bytes long.
    return ByteBuilder{}.tag(tag).u32(length).raw(pay(present)).take();
}

// The span must point into buf. A null span has no offset, so callers that may get one have to
// check for it first.
std::size_t offset_in(const test::ExactBytes& buf, byte_span s) {
    return static_cast<std::size_t>(s.data() - buf.data());
}

// ---------------------------------------------------------------------------
// Sync-marked block searches

enum class Block { header, image };

// In these rows cursor_after equals offset + length. A search that finds nothing returns an empty
// span at the place where it stopped, which by itself looks the same as a found block with an
// empty payload.
struct BlockCase {
    std::string name;
    Block kind;
    bytes data;
    std::size_t cursor;
    // Number of markers to pass over before one is taken; 0 takes the first.
    std::uint64_t skip_markers;
    std::uint64_t max_steps;  // header blocks only; image blocks search 100 steps
    std::size_t offset;       // where the returned span starts
    std::size_t length;
    std::size_t cursor_after;
};

TEST(BlockSearch, WindowsMarkersAndCursor) {
    const auto H = Block::header;
    const auto I = Block::image;
    // The step limit is inclusive: with max_steps 10 a marker 10 bytes after the cursor is found
    // and gives offset 26, while one 11 bytes on is missed and the cursor stays at 10. Passing a
    // marker moves 5 bytes for one step, but not beyond the data: from a marker at 6 in 10 bytes
    // the search ends at 10, not 11.
    const std::vector<BlockCase> cases = {
        {"cursor at the end", H, zeros(10), 10, 0, 100, 10, 0, 10},
        {"empty data", H, {}, 0, 0, 100, 0, 0, 0},
        {"marker at the cursor", H, cat({header_block(8), zeros(4)}), 0, 0, 100, 16, 8, 24},
        {"marker behind the cursor is not seen", H, cat({header_block(8), zeros(6), header_block(8)}), 1, 0,
         100, 46, 8, 54},
        {"skip one of two markers 40 bytes apart", H, cat({header_block(24), header_block(8)}), 0, 1, 100, 56, 8,
         64},
        {"skip two", H, cat({header_block(4), zeros(3), header_block(4), header_block(8)}), 0, 2, 100, 59, 8, 67},
        {"marker after exactly max_steps steps", H, cat({zeros(10), header_block(8)}), 0, 0, 10, 26, 8, 34},
        {"marker one step beyond max_steps", H, cat({zeros(11), header_block(8)}), 0, 0, 10, 10, 0, 10},
        {"window counted from the cursor", H, cat({zeros(14), header_block(8)}), 4, 0, 10, 30, 8, 38},
        {"no marker within 100 steps", H, zeros(300), 0, 0, 100, 100, 0, 100},
        {"max_steps 0 takes a marker at the cursor", H, header_block(8), 0, 0, 0, 16, 8, 24},
        {"max_steps 0 without a marker", H, cat({zeros(1), header_block(8)}), 0, 0, 0, 0, 0, 0},
        // Marker at 0 passed over (1 step, resume at 5), then 5 and 6 are steps 2 and 3.
        {"a passed-over marker costs one step", H, cat({marker(), zeros(3), header_block(8)}), 0, 1, 3, 23, 8, 31},
        {"a passed-over marker costs only one step", H, cat({marker(), zeros(4), header_block(8)}), 0, 1, 3, 7, 0,
         7},
        // The marker at 4 lies inside the 5 bytes jumped over and is never examined.
        {"search resumes 5 bytes after a passed marker", H, cat({marker(), marker(), zeros(12), header_block(8)}),
         0, 1, 100, 36, 8, 44},
        {"data ends before the window", H, zeros(20), 0, 0, 100, 20, 0, 20},
        {"passed-over marker at the very end", H, cat({zeros(6), marker()}), 0, 1, 100, 10, 0, 10},
        {"marker cut short by the end", H, cat({zeros(6), {0x5A, 0xAF, 0xAA}}), 0, 0, 100, 9, 0, 9},
        {"empty payload ending the data", H, header_block(0), 0, 0, 100, 16, 0, 16},
        {"image: payload at marker + 12", I, cat({image_block(8), zeros(4)}), 0, 0, 0, 12, 8, 20},
        {"image: skip one", I, cat({image_block(8), image_block(8)}), 0, 1, 0, 32, 8, 40},
        {"image: marker after 100 steps", I, cat({zeros(100), image_block(8)}), 0, 0, 0, 112, 8, 120},
        {"image: marker after 101 steps", I, cat({zeros(101), image_block(8)}), 0, 0, 0, 100, 0, 100},
        {"image: empty payload ending the data", I, image_block(0), 0, 0, 0, 12, 0, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test::ExactBytes buf(c.data);
        // The search moves the cursor through a reference, so it gets a copy and the row stays as
        // it was.
        std::size_t cursor = c.cursor;
        // The image search takes no step limit, so max_steps in the image rows has no effect.
        const byte_span r = c.kind == Block::header ? seek_header(buf.span(), cursor, c.skip_markers, c.max_steps)
                                                    : seek_3byteimbuffer(buf.span(), cursor, c.skip_markers);
        EXPECT_EQ(offset_in(buf, r), c.offset);
        EXPECT_EQ(r.size(), c.length);
        EXPECT_EQ(cursor, c.cursor_after);
    }
}

// Compares the bytes themselves, where the table above checks positions. The filler on both sides
// would show up in the result if the span began too early or ran too long.
TEST(BlockSearch, PayloadIsTheBlockText) {
    const bytes text = test::header_payload({u"Width", u"1920"});
    const test::ExactBytes buf(ByteBuilder{}.fill(3).header_block(text).fill(2).take());
    std::size_t cursor = 0;
    const byte_span r = seek_header(buf.span(), cursor, 0, 100);
    EXPECT_EQ(bytes(r.begin(), r.end()), text);
}

// A block whose length, or the bytes it announces, lie beyond the data is not found.
TEST(BlockSearch, DamagedBlocksAreNotFound) {
    // No expected values are needed, as the rows share one outcome: an empty span and the cursor,
    // both at the end of the data.
    struct Damaged {
        std::string name;
        Block kind;
        bytes data;
        std::uint64_t skip_markers;
    };
    const auto H = Block::header;
    const auto I = Block::image;
    // Works for both kinds because the length stands 8 bytes after the marker in each. The first
    // block takes 20 bytes; the second marker, at 20, announces 40 bytes but the data ends at 32.
    const bytes cut_second = cat({header_block(4), ByteBuilder{}.sync().u32(0).u32(40).take()});
    // The lengths near 2^32 catch a sum done in 32 bits: 16 + 0xFFFFFFFF would wrap to 15, which
    // seems to lie inside the 24 bytes of data.
    const std::vector<Damaged> cases = {
        {"length field cut off", H, ByteBuilder{}.sync().u32(0).u16(0x0102).take(), 0},
        {"length field one byte short", H, ByteBuilder{}.sync().u32(0).u16(0).u8(0).take(), 0},
        {"fields after the length cut off", H, ByteBuilder{}.sync().u32(0).u32(0).u16(0).take(), 0},
        {"payload one byte short", H, ByteBuilder{}.sync().u32(0).u32(9).u32(0).raw(pay(8)).take(), 0},
        {"length near 2^32", H, ByteBuilder{}.sync().u32(0).u32(0xFFFFFFFF).u32(0).raw(pay(8)).take(), 0},
        {"second marker's block cut short", H, cut_second, 1},
        {"image: length field cut off", I, ByteBuilder{}.sync().u32(0).u16(0x0102).take(), 0},
        {"image: payload one byte short", I, ByteBuilder{}.sync().u32(0).u32(9).raw(pay(8)).take(), 0},
        {"image: length near 2^32", I, ByteBuilder{}.sync().u32(0).u32(0xFFFFFFFF).raw(pay(8)).take(), 0},
        {"image: second marker's block cut short", I, cut_second, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test::ExactBytes buf(c.data);
        std::size_t cursor = 0;
        const byte_span r = c.kind == Block::header ? seek_header(buf.span(), cursor, c.skip_markers, 100)
                                                    : seek_3byteimbuffer(buf.span(), cursor, c.skip_markers);
        EXPECT_EQ(r.size(), 0u);
        EXPECT_EQ(offset_in(buf, r), buf.size());
        // Differs from a search that runs out of steps, which leaves the cursor at the edge of its
        // window.
        EXPECT_EQ(cursor, buf.size());
    }
}

// ---------------------------------------------------------------------------
// Tagged chunk searches

struct ChunkCase {
    std::string name;
    bytes data;
    std::size_t cursor;
    // Keeps "not found" apart from "found but empty": an XS24 chunk of length 4 gives an empty
    // span that still points to offset 8.
    bool null;            // a null span (no pointer) is expected
    std::size_t offset;   // otherwise where the span starts
    std::size_t length;
    std::size_t cursor_after;
};

// The search comes in as a function pointer, so the XS24 and layer header tables share the same
// checks.
void check_chunk_cases(const std::vector<ChunkCase>& cases, byte_span (*scan)(byte_span, std::size_t&)) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test::ExactBytes buf(c.data);
        std::size_t cursor = c.cursor;
        const byte_span r = scan(buf.span(), cursor);
        if (c.null) {
            EXPECT_EQ(r.data(), nullptr);
            EXPECT_EQ(r.size(), 0u);
        } else {
            // Must be fatal: offset_in on a null span would subtract unrelated pointers. It
            // returns from this function, so later rows of the table are not run.
            ASSERT_NE(r.data(), nullptr);
            EXPECT_EQ(offset_in(buf, r), c.offset);
            EXPECT_EQ(r.size(), c.length);
        }
        // Checked for failures as well, since the place where a failed search leaves the cursor is
        // part of the result.
        EXPECT_EQ(cursor, c.cursor_after);
    }
}

// The span leaves out the first 4 payload bytes: length 20 gives 16 bytes at offset 8, and the
// cursor goes to 28, the end of the chunk. A length below 4 must give an empty span rather than
// wrap below zero. The window is one byte shorter than in the image search: a tag 99 bytes on is
// found, one 100 bytes on is not.
TEST(XS24Search, WindowLengthAndDamage) {
    // These two fill the `null` column of the rows, which is why `found` is false.
    const bool found = false;
    const bool null = true;
    check_chunk_cases(
        {
            {"length 20 gives 16 bytes", cat({chunk("XS24", 20), zeros(4)}), 0, found, 8, 16, 28},
            {"tag 99 bytes on", cat({zeros(99), chunk("XS24", 20)}), 0, found, 107, 16, 127},
            {"tag 100 bytes on", cat({zeros(100), chunk("XS24", 20)}), 0, null, 0, 0, 100},
            {"window counted from the cursor", cat({zeros(104), chunk("XS24", 20)}), 5, found, 112, 16, 132},
            {"data ends inside the window", zeros(30), 0, null, 0, 0, 30},
            {"length 4 gives an empty span", cat({chunk("XS24", 4), zeros(4)}), 0, found, 8, 0, 12},
            {"length below 4 gives an empty span", cat({chunk("XS24", 2), zeros(4)}), 0, found, 8, 0, 10},
            {"chunk ending the data", chunk("XS24", 20), 0, found, 8, 16, 28},
            {"chunk runs past the end", cat({zeros(3), cut_chunk("XS24", 30, 10)}), 0, null, 0, 0, 21},
            {"length near 2^32", cut_chunk("XS24", 0xFFFFFFFF, 10), 0, null, 0, 0, 18},
            {"length field cut off", ByteBuilder{}.fill(2).tag("XS24").u16(0).take(), 0, null, 0, 0, 8},
            {"tag cut short by the end", ByteBuilder{}.fill(3).tag("XS2").take(), 0, null, 0, 0, 6},
            {"cursor at the end", zeros(4), 4, null, 0, 0, 4},
        },
        seek_3bytimbuffer_XS24);
}

// The span covers all three chunks, tags and lengths included: 11 + 14 + 18 = 43 bytes from the
// LNAM tag. Bytes before LNAM are skipped, but LNAW and LRHD must follow without a gap. When
// another tag stands there, the cursor stays at that spot, 11 after LNAM or 25 after LNAW; a chunk
// that is cut off sends it to the end of the data.
TEST(LayerHeaderSearch, SequenceAndDamage) {
    const bytes lnam = chunk("LNAM", 3);   // 11 bytes
    const bytes lnaw = chunk("LNAW", 6);   // 14 bytes
    const bytes lrhd = chunk("LRHD", 10);  // 18 bytes
    const bytes layer = cat({lnam, lnaw, lrhd});
    const bool found = false;
    const bool null = true;
    check_chunk_cases(
        {
            {"after a gap", cat({zeros(5), layer, zeros(7)}), 0, found, 5, 43, 48},
            {"ending the data", layer, 0, found, 0, 43, 43},
            {"from a cursor past the first LNAM", cat({layer, layer}), 1, found, 43, 43, 86},
            {"no LNAM", zeros(50), 0, null, 0, 0, 50},
            {"LNAM cut short by the end", ByteBuilder{}.fill(9).tag("LNA").take(), 0, null, 0, 0, 12},
            {"LRHD in place of LNAW", cat({lnam, lrhd}), 0, null, 0, 0, 11},
            {"a gap before LNAW", cat({lnam, zeros(1), lnaw, lrhd}), 0, null, 0, 0, 11},
            {"something else in place of LRHD", cat({lnam, lnaw, chunk("XXXX", 10)}), 0, null, 0, 0, 25},
            {"data ends after LNAM", lnam, 0, null, 0, 0, 11},
            {"data ends after LNAW", cat({lnam, lnaw}), 0, null, 0, 0, 25},
            {"LNAM runs past the end", cut_chunk("LNAM", 100, 3), 0, null, 0, 0, 11},
            {"LNAW length cut off", cat({lnam, ByteBuilder{}.tag("LNAW").u16(0).take()}), 0, null, 0, 0, 17},
            {"LNAW length near 2^32", cat({lnam, cut_chunk("LNAW", 0xFFFFFFFF, 6)}), 0, null, 0, 0, 25},
            {"LRHD runs past the end", cat({lnam, lnaw, cut_chunk("LRHD", 11, 10)}), 0, null, 0, 0, 43},
            {"cursor at the end", layer, 43, null, 0, 0, 43},
            {"empty data", {}, 0, null, 0, 0, 0},
        },
        seek_layer_header);
}

// ---------------------------------------------------------------------------
// End of a layer's frame list

struct WalkCase {
    std::string name;
    bytes data;
    std::size_t cursor;
    // One of layer_follows, clip_follows or file_ends in this table; data_ended has a test of its
    // own.
    int code;
    std::size_t cursor_after;
};

// The walk looks for LEXT, then UDAT, then whichever of LNAM and STCK comes first. At LNAM it
// stops with the cursor on the tag, 12 + 14 = 26, so a layer header search can start there. At
// STCK it goes on through XSRC and FCFG and stops behind FCFG, at 26 + 34 = 60.
TEST(EndOfLayerWalk, CodesAndCursor) {
    const bytes lext = chunk("LEXT", 4);  // 12 bytes
    const bytes udat = chunk("UDAT", 6);  // 14 bytes
    const bytes lnam = chunk("LNAM", 3);
    const bytes clip_end = cat({chunk("STCK", 2), chunk("XSRC", 3), chunk("FCFG", 5)});  // 34 bytes
    // Tags inside a skipped payload are not tags: LEXT's payload reads "UDAT",
    // UDAT's payload reads "LNAM".
    const bytes lext_udat_inside = ByteBuilder{}.tag("LEXT").u32(8).tag("UDAT").u32(0).take();
    // If either payload were searched instead of skipped, the walk would meet the LNAM at offset
    // 24 and report layer_follows; the right answer is file_ends at 62.
    const bytes udat_lnam_inside = ByteBuilder{}.tag("UDAT").u32(4).tag("LNAM").take();

    // Not const, because the loop below appends the rows for the trailing bytes.
    std::vector<WalkCase> cases = {
        {"UDAT directly followed by LNAM", cat({lext, udat, lnam}), 0, layer_follows, 26},
        {"gaps before LEXT, UDAT and LNAM", cat({zeros(3), lext, zeros(2), udat, zeros(5), lnam}), 0,
         layer_follows, 36},
        {"gaps between the clip-end chunks",
         cat({lext, udat, zeros(2), chunk("STCK", 2), zeros(3), chunk("XSRC", 3), zeros(1), chunk("FCFG", 5),
              zeros(10)}),
         0, clip_follows, 66},
        {"LNAM before STCK wins", cat({lext, udat, lnam, clip_end}), 0, layer_follows, 26},
        {"STCK before LNAM wins", cat({lext, udat, clip_end, lnam}), 0, clip_follows, 60},
        {"tags inside skipped payloads", cat({lext_udat_inside, udat_lnam_inside, clip_end}), 0, file_ends, 62},
    };
    // The file may end up to 3 bytes after the clip's FCFG chunk.
    for (const std::size_t pad : {0, 1, 2, 3, 4, 40}) {
        // The bytes after FCFG are counted but not consumed: the cursor is 60 for each pad, while
        // the code changes between 3 and 4.
        cases.push_back({"FCFG followed by " + std::to_string(pad) + " bytes", cat({lext, udat, clip_end, pay(pad)}), 0,
                         pad <= 3 ? file_ends : clip_follows, 60});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test::ExactBytes buf(c.data);
        std::size_t cursor = c.cursor;
        EXPECT_EQ(seek_LEXT_UDAT_STCK_FCFG(buf.span(), cursor), c.code);
        EXPECT_EQ(cursor, c.cursor_after);
    }
}

// Every scan that reaches the end without its tag, and every chunk that runs past
// the end, ends the walk with data_ended and the cursor at the end of the data.
TEST(EndOfLayerWalk, DataEnded) {
    const bytes lext = chunk("LEXT", 4);
    const bytes udat = chunk("UDAT", 6);
    const bytes stck = chunk("STCK", 2);
    const bytes xsrc = chunk("XSRC", 3);
    struct Damaged {
        std::string name;
        bytes data;
        // Defaults to the start of the data; one row sets it to 60, the full size of its five
        // chunks.
        std::size_t cursor = 0;
    };
    // The rows follow the walk and break it one step later each time, from LEXT to FCFG. Gaps are
    // allowed between these chunks, so a wrong tag does not stop the search as it does in a layer
    // header: with XSRC absent, the scan runs over FCFG to the end.
    const std::vector<Damaged> cases = {
        {"empty data", {}},
        {"cursor at the end", cat({lext, udat, stck, xsrc, chunk("FCFG", 5)}), 60},
        {"no LEXT", zeros(20)},
        {"LEXT cut short by the end", ByteBuilder{}.fill(2).tag("LEX").take()},
        {"LEXT runs past the end", cut_chunk("LEXT", 50, 4)},
        {"LEXT length cut off", ByteBuilder{}.tag("LEXT").u16(0).take()},
        {"no UDAT", cat({lext, zeros(20)})},
        {"UDAT length cut off", cat({lext, ByteBuilder{}.tag("UDAT").u16(0).take()})},
        {"UDAT length near 2^32", cat({lext, cut_chunk("UDAT", 0xFFFFFFFF, 6)})},
        {"neither LNAM nor STCK", cat({lext, udat, zeros(20)})},
        {"STCK runs past the end", cat({lext, udat, cut_chunk("STCK", 0xFFFFFFFF, 2)})},
        {"no XSRC", cat({lext, udat, stck, chunk("FCFG", 5)})},
        {"XSRC runs past the end", cat({lext, udat, stck, cut_chunk("XSRC", 4, 3)})},
        {"no FCFG", cat({lext, udat, stck, xsrc, zeros(8)})},
        {"FCFG runs past the end", cat({lext, udat, stck, xsrc, cut_chunk("FCFG", 6, 5)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test::ExactBytes buf(c.data);
        std::size_t cursor = c.cursor;
        EXPECT_EQ(seek_LEXT_UDAT_STCK_FCFG(buf.span(), cursor), data_ended);
        // Holds even where earlier chunks were read in full, so the cursor can't be used to tell
        // how far the walk got.
        EXPECT_EQ(cursor, buf.size());
    }
}

}  // namespace
