/*
 * Builds small layers from hand-made chunk bytes, lets Layer::read_into_layer walk them, and
 * checks which stored frame each timeline entry ends up showing. Walk owns the bytes, the project
 * size, the layer and the cursor; its constructor only prepares them, so a test calls read()
 * before it looks at the layer, the cursor or the captured output. shown() then turns the entries
 * into text such as "F0 F1 F0" by comparing buffer addresses, so the frame table is checked
 * without decoding pixels. The cases go from stored frames through holds and loop, ping-pong and
 * random runs to unusable records and data that ends too early.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "container/format_error.hpp"
#include "data/file_info.hpp"
#include "layer/layer.hpp"
#include "support/frame_builder.hpp"

namespace {

using test::ByteBuilder;
using test::bytes;

constexpr std::uint32_t loop = 1, pingpong = 4, random_mode = 5;

// Stored frame k: a 2 x 1 DBOD frame whose pixels carry k.
bytes stored(std::uint8_t k) {
    const bytes rgba{k, k, k, 255, k, 0, 0, 255};
    return test::dbod_chunk(rgba);
}

// A repeat record with count 0 starts no run: it continues the run in progress, whatever that
// run's mode, and outside a run it shows the last stored frame. The loop mode written here
// therefore has no effect.
bytes hold() { return test::repeat_chunk(loop, 0); }

// A layer read from its frame chunks (and the LEXT chunk after them).
struct Walk {
    // The spans in the layer's stored buffers point into these bytes, so they must stay unchanged
    // and alive for as long as the buffers are looked at.
    bytes data;
    FileInfo info;
    std::shared_ptr<Layer> layer;
    // Both input and output of read(): the walk starts here and leaves it at the start of the LEXT
    // chunk, not past it.
    std::size_t cursor = 0;
    std::string out;  // standard output of the walk

    // The defaults for name, clip and index also decide the random seed ("01Ink"), so changing
    // them breaks the expected draws in the random run test.
    explicit Walk(const std::vector<bytes>& frames, bool with_lext = true, std::string name = "Ink",
                  std::size_t clip = 0, std::size_t index = 1) {
        ByteBuilder b;
        for (const bytes& f : frames) b.raw(f);
        if (with_lext) b.raw(test::lext_chunk());
        data = b.take();
        info.width = 2;
        info.height = 1;
        test::LayerHeaderFields fields;
        fields.name = name;
        const bytes header = test::layer_header_chunks(fields);
        layer = std::make_shared<Layer>(byte_span(header), clip, index, std::size_t{8});
    }

    Walk& read() {
        testing::internal::CaptureStdout();
        try {
            layer->read_into_layer(data, cursor, info);
        } catch (...) {
            // The capture has to end on the failing path too, since GoogleTest allows one stdout
            // capture at a time and the next read() would start a second one.
            out = testing::internal::GetCapturedStdout();
            throw;
        }
        out = testing::internal::GetCapturedStdout();
        return *this;
    }

    // The LEXT chunk takes the last 12 bytes of the data, so this holds only for a Walk built with
    // with_lext.
    std::size_t lext_offset() const { return data.size() - 12; }
};

// The position in frame_to_buffer of the stored entry whose buffer lives at p.
std::string stored_name(const Layer& layer, const Buffer* p) {
    for (std::size_t pos = 0; pos < layer.frame_to_buffer.size(); ++pos) {
        const frame_entry& e = *layer.contents.at(layer.frame_to_buffer[pos]);
        // Both alternatives are converted to the base pointer so that the addresses can be
        // compared. A table position that led to a repeat entry would make std::get throw, which
        // fails the test.
        const Buffer* b = e.index() == 0 ? static_cast<const Buffer*>(&std::get<0>(e)) : &std::get<1>(e);
        if (b == p) return "F" + std::to_string(pos);
    }
    // Reached when an entry points to a buffer that frame_to_buffer does not list; no expected
    // string contains it, so such a target shows up as a mismatch.
    return "?";
}

// What every entry shows: "F<k>" for stored frame k, "-" for a repeat without target.
std::string shown(const Layer& layer) {
    std::string s;
    for (const auto& entry : layer.contents) {
        if (!s.empty()) s += ' ';
        switch (entry->index()) {
            case 0:
                s += stored_name(layer, &std::get<0>(*entry));
                break;
            case 1:
                s += stored_name(layer, &std::get<1>(*entry));
                break;
            default: {
                const Buffer_SRAW_Repeat& r = std::get<2>(*entry);
                if (!r.has_target())
                    s += '-';
                else
                    s += std::visit([&](auto* t) { return stored_name(layer, t); }, r.ref);
            }
        }
    }
    return s;
}

// One flag per repeat entry, in timeline order, with stored entries skipped. Repeats filled by a
// loop run give true and plain holds give false.
std::vector<bool> sampled_flags(const Layer& layer) {
    std::vector<bool> flags;
    for (const auto& entry : layer.contents)
        if (entry->index() == 2) flags.push_back(std::get<2>(*entry).sampled);
    return flags;
}

TEST(FrameTable, LextRightAfterTheHeaderGivesNoFrames) {
    Walk w({});
    w.read();
    EXPECT_TRUE(w.layer->contents.empty());
    EXPECT_TRUE(w.layer->frame_to_buffer.empty());
    EXPECT_EQ(w.cursor, 0u);
}

TEST(FrameTable, StoredFramesAndBytesBetweenThem) {
    // The tag at byte 8 is overwritten, and below a single byte at 16 of another chunk. Either
    // change is enough for the walk to pass over the chunk without adding an entry, so stored(9)
    // never appears and stored(2) becomes F2.
    bytes no_kind = test::zchk_chunk("DBOD", {bytes{1}});
    std::copy_n("JUNK", 4, no_kind.begin() + 8);
    bytes czmp_moved = stored(9);
    czmp_moved[16] = 'x';
    // Bytes right after a frame would be read as its continuation block, except for one padding byte.
    Walk w({bytes{0, 'Z', 'C', 'H'}, stored(0), bytes{0xFF}, no_kind, test::sraw_frame_placeholder(), czmp_moved,
            bytes{0xFF}, stored(2)});
    w.read();
    EXPECT_EQ(shown(*w.layer), "F0 F1 F2");
    EXPECT_EQ(w.layer->frame_to_buffer, (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(w.layer->contents[1]->index(), 1u);
    EXPECT_EQ(std::get<1>(*w.layer->contents[1]).frame_position, 1u);
    EXPECT_EQ(w.cursor, w.lext_offset());
    EXPECT_EQ(w.out, "");

    // Stored buffers hold the frame's spans, the size of the project and a reference to the layer.
    const Buffer_DBOD& f0 = std::get<0>(*w.layer->contents[0]);
    EXPECT_EQ(f0.width, 2u);
    EXPECT_EQ(f0.height, 1u);
    EXPECT_EQ(f0.layer.lock(), w.layer);
    ASSERT_TRUE(std::holds_alternative<std::vector<byte_span>>(f0.source));
    // The span is a view into the walk's own data: 4 junk bytes come before the chunk, and the
    // frame's first block starts 40 bytes into it.
    EXPECT_EQ(std::get<std::vector<byte_span>>(f0.source).at(0).data(), w.data.data() + 4 + 40);
}

TEST(FrameTable, DbodFrameWithTwoContinuationBlocks) {
    const bytes frame = test::zchk_chunk("DBOD", {bytes{1, 2}, bytes{3}, bytes{4, 5, 6}});
    Walk w({frame, stored(1)});
    w.read();
    EXPECT_EQ(shown(*w.layer), "F0 F1");
    const auto& spans = std::get<std::vector<byte_span>>(std::get<0>(*w.layer->contents[0]).source);
    ASSERT_EQ(spans.size(), 3u);
    // The frame is first in the data and its last block has 3 bytes, so that block starts 3 bytes
    // before the frame's end. All three blocks belong to one entry, and the chunk after them is
    // still found as F1.
    EXPECT_EQ(spans[2].data(), w.data.data() + frame.size() - 3);
    EXPECT_EQ(spans[2].size(), 3u);
}

TEST(FrameTable, LoopRun) {
    // The window is the 2 entries before the run, so it starts at 3 - 2 = 1, the printed offset.
    // Entry 5 is 2 steps into the run and wraps: 1 + 2 % 2 = 1, which shows F1 again.
    Walk w({stored(0), stored(1), stored(2), test::repeat_chunk(loop, 2), hold(), hold(), hold()});
    w.read();
    EXPECT_EQ(shown(*w.layer), "F0 F1 F2 F1 F2 F1 F2");
    EXPECT_EQ(w.layer->frame_to_buffer, (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(w.out,
              "current idx: 3, sampled idx: 1, offset: 1\n"
              "current idx: 4, sampled idx: 2, offset: 1\n"
              "current idx: 5, sampled idx: 1, offset: 1\n"
              "current idx: 6, sampled idx: 2, offset: 1\n");
    EXPECT_EQ(sampled_flags(*w.layer), std::vector<bool>(4, true));
    EXPECT_EQ(w.cursor, w.lext_offset());
}

TEST(FrameTable, PingPongRuns) {
    // N = 3 after four stored frames; continuation records with N = 0 or 1.
    Walk three({stored(0), stored(1), stored(2), stored(3), test::repeat_chunk(pingpong, 3), hold(),
                test::repeat_chunk(pingpong, 1), hold(), hold()});
    three.read();
    // The window is entries 1 to 3 and the run goes on from its last entry, so it steps back
    // first: 2, 1, then turns to 2, 3, 2. The record with count 1 in the middle continues this run
    // instead of starting a new one.
    EXPECT_EQ(shown(*three.layer), "F0 F1 F2 F3 F2 F1 F2 F3 F2");
    EXPECT_EQ(three.out, "");

    // N = 4: one whole period turns at both ends without repeating them.
    std::vector<bytes> frames{stored(0), stored(1), stored(2), stored(3), test::repeat_chunk(pingpong, 4)};
    for (int i = 0; i < 6; ++i) frames.push_back(hold());
    Walk four(frames);
    four.read();
    EXPECT_EQ(shown(*four.layer), "F0 F1 F2 F3 F2 F1 F0 F1 F2 F3 F2");
}

TEST(FrameTable, HoldsAndFramePositions) {
    Walk w({stored(0), stored(1), hold(), test::repeat_chunk(random_mode, 1), test::sraw_frame_placeholder(),
            hold()});
    w.read();
    EXPECT_EQ(shown(*w.layer), "F0 F1 F1 F1 F2 F2");
    // The table gives the entry index of each stored frame, while frame_position counts stored
    // frames only: the SRAW frame is entry 4 but position 2.
    EXPECT_EQ(w.layer->frame_to_buffer, (std::vector<std::size_t>{0, 1, 4}));
    EXPECT_EQ(std::get<1>(*w.layer->contents[4]).frame_position, 2u);
    // A count of 1 makes no run even with the random mode, so that record is a plain hold of F1
    // and is not marked as sampled.
    EXPECT_EQ(sampled_flags(*w.layer), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(w.out, "");
}

TEST(FrameTable, RunWindowWithAHoldShowsTheHoldsSource) {
    Walk w({stored(0), hold(), stored(1), test::repeat_chunk(loop, 2), hold(), hold()});
    w.read();
    EXPECT_EQ(shown(*w.layer), "F0 F0 F1 F0 F1 F0");
}

TEST(FrameTable, RunWindowWithAnEarlierRunsEntryShowsTheLastStoredFrame) {
    // Entry 2 samples F0; the second run's window (entries 1 and 2) takes F1 for it.
    Walk w({stored(0), stored(1), test::repeat_chunk(loop, 2), test::repeat_chunk(loop, 2), hold()});
    // Second run: entry 3 samples entry 1, F1. Entry 4 samples entry 2, itself filled by a run, so
    // its F0 is not followed and the last stored frame, F1, is shown. The printed index stays 2.
    w.read();
    EXPECT_EQ(shown(*w.layer), "F0 F1 F0 F1 F1");
    EXPECT_EQ(w.out,
              "current idx: 2, sampled idx: 0, offset: 0\n"
              "current idx: 3, sampled idx: 1, offset: 1\n"
              "current idx: 4, sampled idx: 2, offset: 1\n");
}

TEST(FrameTable, RunOfAnUnknownModeAddsNothingUntilTheNextStoredFrame) {
    // The record with the unknown mode, the hold and the loop record with count 1 all fall inside
    // the run and leave no entry, not even an empty one. Stored frame 1 ends the run, so the last
    // hold works again.
    for (std::uint32_t mode : {0u, 2u, 3u, 6u, 0xFFFFFFFFu}) {
        Walk w({stored(0), test::repeat_chunk(mode, 2), hold(), test::repeat_chunk(loop, 1), stored(1), hold()});
        w.read();
        EXPECT_EQ(shown(*w.layer), "F0 F1 F1") << mode;
        EXPECT_EQ(w.layer->frame_to_buffer, (std::vector<std::size_t>{0, 1}));
    }
}

TEST(FrameTable, StoredFrameEndsTheRun) {
    Walk w({stored(0), stored(1), test::repeat_chunk(loop, 2), stored(2), hold()});
    w.read();
    EXPECT_EQ(shown(*w.layer), "F0 F1 F0 F2 F2");
}

// Gives `records` repeats in all: the record that starts the run and records - 1 holds that
// continue it. A run thus begins at entry stored_frames.
std::vector<bytes> random_run(std::size_t stored_frames, std::uint32_t n, std::size_t records) {
    std::vector<bytes> frames;
    for (std::size_t k = 0; k < stored_frames; ++k) frames.push_back(stored(static_cast<std::uint8_t>(k)));
    frames.push_back(test::repeat_chunk(random_mode, n));
    for (std::size_t k = 1; k < records; ++k) frames.push_back(hold());
    return frames;
}

TEST(FrameTable, RandomRunDrawsFromTheWindowWithTheLayersSeed) {
    const auto frames = random_run(5, 3, 40);
    Walk first(frames), second(frames);
    first.read();
    second.read();
    EXPECT_EQ(shown(*first.layer), shown(*second.layer));

    // The engine is seeded with the hash of clip index, layer index and name.
    std::mt19937 engine(std::hash<std::string>{}("01Ink"));
    // Both ends are included: 5 entries before the run and N = 3 give entries 2 to 4. The expected
    // text needs the same engine, the same distribution and one draw for each repeat, in timeline
    // order; an extra draw anywhere would shift the rest.
    std::uniform_int_distribution<std::size_t> draw(2, 4);
    std::string expected = "F0 F1 F2 F3 F4";
    for (int k = 0; k < 40; ++k) expected += " F" + std::to_string(draw(engine));
    EXPECT_EQ(shown(*first.layer), expected);
    EXPECT_EQ(first.out, "");

    // Fewer entries than N before the run: the window starts at entry 0.
    Walk few(random_run(2, 5, 30));
    few.read();
    std::mt19937 engine2(std::hash<std::string>{}("01Ink"));
    std::uniform_int_distribution<std::size_t> draw2(0, 1);
    expected = "F0 F1";
    for (int k = 0; k < 30; ++k) expected += " F" + std::to_string(draw2(engine2));
    EXPECT_EQ(shown(*few.layer), expected);
}

TEST(FrameTable, LargestCountsStayInsideTheWindow) {
    const std::uint32_t n = 0xFFFFFFFF;
    Walk looped({stored(0), stored(1), test::repeat_chunk(loop, n), hold()});
    looped.read();
    EXPECT_EQ(shown(*looped.layer), "F0 F1 F0 F0");
    // The offset is 2 - 4294967295 = -4294967293, so it must be computed in a signed type wider
    // than 32 bits. The positions it leads to lie before the first entry and are held at 0.
    EXPECT_EQ(looped.out,
              "current idx: 2, sampled idx: 0, offset: -4294967293\n"
              "current idx: 3, sampled idx: 0, offset: -4294967293\n");

    Walk bounced({stored(0), stored(1), test::repeat_chunk(pingpong, n), hold(), hold()});
    bounced.read();
    // The run steps back from entry 1 to entry 0 and then stays there, because its turning point
    // lies far before the first entry.
    EXPECT_EQ(shown(*bounced.layer), "F0 F1 F0 F0 F0");

    Walk drawn(random_run(2, n, 20));
    drawn.read();
    const std::string s = shown(*drawn.layer);
    // Each of the 20 repeats must add three characters, a space and a two-character name. A repeat
    // without target ("-") or with an unlisted one ("?") would make the text shorter.
    EXPECT_EQ(s.size(), std::string("F0 F1").size() + 20 * 3);
    EXPECT_EQ(s.find("F2"), std::string::npos);
}

// A repeat record's payload: mode and count after 12 bytes, then `extra` zero bytes.
bytes repeat_payload_with_tail(std::uint32_t mode, std::uint32_t count, std::size_t extra) {
    ByteBuilder payload;
    payload.fill(12).u32(mode).u32(count).fill(extra);
    return payload.take();
}

// The load inflates only the 20 bytes of mode and count: a record whose stream would
// inflate to hundreds of megabytes costs nothing more, and bytes after them are never
// looked at, so a stream that breaks off after them still gives its mode and count.
TEST(FrameTable, RepeatRecordInflatesOnlyModeAndCount) {
    const bytes bomb_stream = test::zlib_stream(repeat_payload_with_tail(loop, 2, std::size_t{256} << 20), 9);
    bytes cut_stream = test::zlib_stream(repeat_payload_with_tail(loop, 2, std::size_t{1} << 20), 9);
    // The zeros pack so tightly that half of the stream still holds the 20 bytes needed, though it
    // has no proper end.
    cut_stream.resize(cut_stream.size() / 2);
    bytes broken_tail = test::zlib_stream(repeat_payload_with_tail(loop, 2, 4096), 0);
    broken_tail.back() ^= 0xFF;  // the stream's checksum no longer matches
    const struct {
        const char* what;
        bytes stream;
    } cases[] = {
        {"a stream of 256 MiB", bomb_stream},
        {"a stream cut off after its first bytes", cut_stream},
        {"a stream with a wrong checksum", broken_tail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Walk w({stored(0), stored(1), test::zchk_chunk("SRAW", {c.stream}, true), hold(), hold()});
        testing::internal::CaptureStderr();
        w.read();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        // This order appears only if the count of 2 was read: entries 2, 3 and 4 sample 0, 1 and
        // 0. A record whose payload could not be read would show "-" instead.
        EXPECT_EQ(shown(*w.layer), "F0 F1 F0 F1 F0");
        EXPECT_EQ(w.cursor, w.lext_offset());
    }
}

// Repeat records that have nothing to show keep their place in the timeline without pixels.
TEST(FrameTable, RepeatsWithoutASourceShowNothing) {
    // One byte short of the 20 that mode and count need. The record keeps an entry without target,
    // and the hold after it shows F0, since a hold goes back to the last stored frame and not to
    // the entry before it.
    const bytes short_payload = test::zchk_chunk("SRAW", {test::zlib_stream(bytes(19, 0))}, true);
    const bytes not_zlib = test::zchk_chunk("SRAW", {bytes{1, 2, 3, 4}}, true);
    const struct {
        const char* what;
        std::vector<bytes> frames;
        const char* shown;
    } cases[] = {
        {"payload shorter than 20 bytes", {stored(0), short_payload, hold()}, "F0 - F0"},
        {"payload that does not inflate", {stored(0), not_zlib, hold()}, "F0 - F0"},
        {"hold before any stored frame", {hold(), hold(), stored(0), hold()}, "- - F0 F0"},
        {"loop before any stored frame", {test::repeat_chunk(loop, 2), hold(), stored(0)}, "- - F0"},
        {"ping-pong before any stored frame", {test::repeat_chunk(pingpong, 2), hold(), stored(0)}, "- - F0"},
        {"random before any stored frame", {test::repeat_chunk(random_mode, 3), hold(), stored(0)}, "- - F0"},
        {"window holding a repeat without source", {hold(), stored(0), test::repeat_chunk(loop, 2), hold(), hold()},
         "- F0 - F0 -"},
        {"window reaching before the first entry", {hold(), test::repeat_chunk(loop, 3), hold(), hold()},
         "- - - -"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Walk w(c.frames);
        testing::internal::CaptureStderr();
        w.read();
        // The text is dropped unchecked, but the capture must still be ended here before the next
        // case starts another.
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(shown(*w.layer), c.shown);
        EXPECT_EQ(w.cursor, w.lext_offset());
    }
}

TEST(FrameTable, DataEndingBeforeLextThrowsFormatError) {
    // Without its last byte, the frame's block reaches past the end of the data. This must end in
    // the same error as a missing LEXT chunk, not in a stored frame.
    const bytes cut = test::zchk_chunk("DBOD", {bytes(10, 1)});
    const struct {
        const char* what;
        std::vector<bytes> frames;
    } cases[] = {
        {"no chunks at all", {}},
        {"stored frames only", {stored(0), hold(), bytes{0, 0}}},
        {"frame data past the end", {stored(0), bytes(cut.begin(), cut.end() - 1)}},
        {"half a LEXT tag", {stored(0), bytes{'L', 'E', 'X'}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Walk w(c.frames, false);
        const std::string expected = "frame list of layer \"Ink\" (clip 0, layer 1) ends at offset " +
                                     std::to_string(w.data.size()) + " without its LEXT chunk";
        try {
            w.read();
            ADD_FAILURE() << "no error";
        } catch (const format_error& e) {
            EXPECT_EQ(std::string(e.what()), expected);
        }
    }

    // A cursor already past the end.
    Walk w({stored(0)}, false, "Paint", 3, 4);
    // The message gives the cursor as it was passed in, size + 5, and not the size of the data as
    // in the cases above.
    w.cursor = w.data.size() + 5;
    try {
        w.read();
        ADD_FAILURE() << "no error";
    } catch (const format_error& e) {
        EXPECT_EQ(std::string(e.what()), "frame list of layer \"Paint\" (clip 3, layer 4) ends at offset " +
                                             std::to_string(w.data.size() + 5) + " without its LEXT chunk");
    }
}

TEST(FrameTable, LayerNotOwnedBySharedPointerCannotHandItselfToBuffers) {
    FileInfo info;
    const bytes header = test::layer_header_chunks({});
    // The layer is a local object with no shared_ptr owner, so the reference to itself that each
    // stored buffer needs cannot be made. The data holds a valid stored frame and a LEXT chunk,
    // which leaves ownership as the only reason to throw.
    Layer layer(byte_span(header), 0, 0, std::size_t{0});
    const bytes data = ByteBuilder().raw(stored(0)).raw(test::lext_chunk()).take();
    std::size_t cursor = 0;
    EXPECT_THROW(layer.read_into_layer(data, cursor, info), std::bad_weak_ptr);
}

}  // namespace
