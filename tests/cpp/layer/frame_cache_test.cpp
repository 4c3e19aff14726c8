/*
 * Checks how a layer finds the cache of decoded pixels for a timeline position, and how those
 * caches are filled and cleared. CachedLayer reads a layer of two pixels from frame chunks built
 * in memory; tests then set its offset and repeat modes and compare cache pointers, so a repeat
 * must give the very same object as its target. Lookup works before anything is decoded, while
 * pixels are there only between cache_layer_contents and clear_layer_contents. The later tests
 * cover frames that refer to earlier ones and frames that fail to decode.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/file_info.hpp"
#include "layer/layer.hpp"
#include "support/frame_builder.hpp"

namespace {

using test::ByteBuilder;
using test::bytes;

constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();

// The 2 x 1 pixels of stored frame k.
bytes pixels(std::uint8_t k) { return bytes{k, 1, 2, 255, 3, k, 4, 128}; }

bytes stored(std::uint8_t k) { return test::dbod_chunk(pixels(k)); }

// An SRAW frame of 1-pixel blocks whose records all refer to the previous stored frame.
bytes sraw_referring_back(std::uint32_t frames_back, std::initializer_list<std::uint32_t> blocks) {
    ByteBuilder data;
    data.fill(8).u32(1).u32(0).u32(0);
    // Records come in the order of the blocks they fill, so {1, 0} swaps two blocks.
    for (std::uint32_t block : blocks) data.u32(0).u32(frames_back).u32(block);
    return test::zchk_chunk("SRAW", {test::zlib_stream(data.get())});
}

// A layer of a 2 x 1 project, read from its frame chunks.
struct CachedLayer {
    // Declared before the layer, so these bytes are destroyed only after the struct has let go of
    // it.
    bytes data;
    FileInfo info;
    std::shared_ptr<Layer> layer;

    explicit CachedLayer(const std::vector<bytes>& frames, std::int64_t frame_offset = 10) {
        ByteBuilder b;
        for (const bytes& f : frames) b.raw(f);
        data = b.raw(test::lext_chunk()).take();
        info.width = 2;
        info.height = 1;
        const bytes header = test::layer_header_chunks({});
        layer = std::make_shared<Layer>(byte_span(header), 0, 0, std::size_t{8});
        std::size_t cursor = 0;
        // Keeps what the read prints out of the test output. The capture has to be ended below, as
        // gtest allows one stdout capture at a time.
        testing::internal::CaptureStdout();
        layer->read_into_layer(data, cursor, info);
        testing::internal::GetCapturedStdout();
        // Set after the read, so the offset asked for stands whatever the read leaves there.
        layer->frame_offset = frame_offset;
    }

    frame_cache* entry(std::size_t i) const { return layer->in_range_cache(i); }
    frame_cache* empty() const { return &layer->empty_frame->get(); }
};

TEST(FrameCache, InRangeCacheGivesTheEntrysOwnOrTargetCache) {
    CachedLayer l({stored(0), test::sraw_frame_placeholder(), test::repeat_chunk(1, 0)});
    // std::get also checks the kind of entry: it throws if the DBOD frame is not the first
    // alternative or the SRAW frame not the second.
    EXPECT_EQ(l.entry(0), &std::get<0>(*l.layer->contents[0]).cache);
    EXPECT_EQ(l.entry(1), &std::get<1>(*l.layer->contents[1]).cache);
    EXPECT_EQ(l.entry(2), l.entry(1));
    EXPECT_THROW(l.layer->in_range_cache(3), std::out_of_range);
    // The largest index would slip through a bounds check that adds 1 to it, since the sum wraps
    // to 0.
    EXPECT_THROW(l.layer->in_range_cache(std::numeric_limits<std::size_t>::max()), std::out_of_range);
}

// The in mode governs frames before the layer and the out mode those after it. Inside the layer
// neither matters.
struct LookupCase {
    repeat_t in, out;
    std::int64_t frame;
    int entry;  // -1: the empty frame
};

// A layer with frame_offset 10 and 4 entries.
TEST(FrameCache, LookupAlongTheTimeline) {
    const auto N = repeat_t::NONE, R = repeat_t::REPEAT, P = repeat_t::PINGPONG, H = repeat_t::HOLD;
    const auto other = static_cast<repeat_t>(7);
    // REPEAT takes the distance from the offset modulo 4, never negative: frame 9 is at -1 and
    // gives 3, where a plain % would give -1. PINGPONG has period 2 * (4 - 1) = 6 and counts back
    // in its second half: frame 15 is at 5 and gives 6 - 5 = 1. The unnamed mode shows nothing
    // outside the layer, like NONE.
    const LookupCase cases[] = {
        {N, N, 10, 0}, {N, N, 11, 1}, {N, N, 12, 2}, {N, N, 13, 3},
        {N, N, 9, -1}, {N, N, 14, -1}, {N, N, 100, -1}, {N, N, -5, -1},
        {other, other, 9, -1}, {other, other, 14, -1},
        {R, R, 10, 0}, {R, R, 13, 3},
        // REPEAT after and before the layer
        {N, R, 14, 0}, {N, R, 15, 1}, {N, R, 16, 2}, {N, R, 17, 3}, {N, R, 18, 0}, {N, R, 9, -1},
        {R, N, 9, 3}, {R, N, 6, 0}, {R, N, -1, 1}, {R, N, 14, -1},
        // PINGPONG: period 6, frame 10 shows entry 0
        {N, P, 14, 2}, {N, P, 15, 1}, {N, P, 16, 0}, {N, P, 17, 1}, {N, P, 18, 2}, {N, P, 19, 3}, {N, P, 20, 2},
        {P, N, 9, 1}, {P, N, 8, 2}, {P, N, 7, 3}, {P, N, 6, 2}, {P, N, 4, 0}, {P, N, -2, 0},
        // HOLD keeps the first entry before and the last after
        {H, H, 9, 0}, {H, H, 100, 3}, {H, H, -1000, 0}, {H, N, 100, -1}, {N, H, 9, -1},
        // The whole int64 range, without overflow of frame - offset
        {R, R, int64_max, 1}, {R, R, int64_min, 2}, {P, P, int64_max, 3}, {P, P, int64_min, 0},
        {H, H, int64_max, 3}, {H, H, int64_min, 0}, {N, N, int64_max, -1}, {N, N, int64_min, -1},
    };
    CachedLayer l({stored(0), stored(1), stored(2), stored(3)});
    for (const LookupCase& c : cases) {
        l.layer->repeat_in_type = c.in;
        l.layer->repeat_out_type = c.out;
        // The expected value is a pointer, so an equal but different cache would not pass.
        const frame_cache* expected = c.entry < 0 ? l.empty() : l.entry(static_cast<std::size_t>(c.entry));
        EXPECT_EQ(l.layer->get_cache_at_frame(c.frame), expected)
            << "frame " << c.frame << ", in " << static_cast<int>(c.in) << ", out " << static_cast<int>(c.out);
    }
}

TEST(FrameCache, LookupWithOffsetsAtTheEndsOfTheirRange) {
    CachedLayer l({stored(0), stored(1), stored(2), stored(3)});
    // Here the distance itself can exceed int64: from int64_min to int64_max it is 2^64 - 1, which
    // modulo 4 gives entry 3. With offset -2^31 and PINGPONG, the distance 2^63 - 1 + 2^31 leaves
    // 3 modulo 6, so entry 3 again.
    const struct {
        std::int64_t offset, frame;
        repeat_t mode;
        std::size_t entry;
    } cases[] = {
        {-2147483648LL, int64_max, repeat_t::REPEAT, 3},
        {-2147483648LL, int64_max, repeat_t::PINGPONG, 3},
        {2147483647LL, int64_min, repeat_t::REPEAT, 1},
        {2147483647LL, int64_min, repeat_t::PINGPONG, 3},
        {int64_min, int64_max, repeat_t::REPEAT, 3},
        {int64_max, int64_min, repeat_t::HOLD, 0},
        {int64_max, int64_max, repeat_t::NONE, 0},
    };
    for (const auto& c : cases) {
        l.layer->frame_offset = c.offset;
        l.layer->repeat_in_type = l.layer->repeat_out_type = c.mode;
        EXPECT_EQ(l.layer->get_cache_at_frame(c.frame), l.entry(c.entry)) << c.offset << " " << c.frame;
    }
}

TEST(FrameCache, ShortLayers) {
    // With one entry the PINGPONG period 2 * (1 - 1) is 0, so it cannot serve as a divisor.
    // Whatever the mode, this entry fills the whole timeline.
    CachedLayer one({stored(0)}, -3);
    for (repeat_t mode : {repeat_t::REPEAT, repeat_t::PINGPONG, repeat_t::HOLD}) {
        one.layer->repeat_in_type = one.layer->repeat_out_type = mode;
        for (std::int64_t frame : {int64_min, std::int64_t{-100}, std::int64_t{-4}, std::int64_t{-3},
                                   std::int64_t{-2}, std::int64_t{50}, int64_max})
            EXPECT_EQ(one.layer->get_cache_at_frame(frame), one.entry(0)) << frame;
    }

    CachedLayer two({stored(0), stored(1)}, 0);
    two.layer->repeat_in_type = two.layer->repeat_out_type = repeat_t::PINGPONG;
    // Two entries give period 2. The index is shifted by 4 because the frames start at -4.
    const int expected[] = {0, 1, 0, 1, 0, 1, 0, 1};  // frames -4 to 3 alternate by parity
    for (std::int64_t frame = -4; frame < 4; ++frame)
        EXPECT_EQ(two.layer->get_cache_at_frame(frame), two.entry(static_cast<std::size_t>(expected[frame + 4])))
            << frame;
}

TEST(FrameCache, LayerWithoutEntries) {
    CachedLayer l({}, 0);
    ASSERT_TRUE(l.layer->contents.empty());
    for (std::int64_t frame : {int64_min, std::int64_t{-1}, std::int64_t{0}, std::int64_t{1}, int64_max})
        EXPECT_EQ(l.layer->get_cache_at_frame(frame), l.empty());
    // These modes have to pick an entry and there is none, so the lookup throws instead of giving
    // the empty frame as it does above.
    for (repeat_t mode : {repeat_t::REPEAT, repeat_t::PINGPONG, repeat_t::HOLD}) {
        l.layer->repeat_in_type = l.layer->repeat_out_type = mode;
        for (std::int64_t frame : {int64_min, std::int64_t{-1}, std::int64_t{0}, int64_max})
            EXPECT_THROW(l.layer->get_cache_at_frame(frame), std::out_of_range) << frame;
    }
    // Filling and clearing simply have nothing to do and must not throw.
    EXPECT_NO_THROW(l.layer->cache_layer_contents());
    EXPECT_NO_THROW(l.layer->clear_layer_contents());
}

TEST(FrameCache, CacheAndClear) {
    // F0, F1, a hold of F1, F2 and a loop entry showing F1 again.
    CachedLayer l({stored(0), stored(1), test::repeat_chunk(1, 0), stored(2), test::repeat_chunk(1, 2)}, 0);
    const std::vector<std::uint8_t> shows[] = {pixels(0), pixels(1), pixels(1), pixels(2), pixels(1)};
    ASSERT_EQ(l.layer->contents.size(), 5u);

    // The second round shows that clearing leaves the layer fit to be cached again; its first
    // check also proves that the clear dropped the pixels.
    for (int round = 0; round < 2; ++round) {
        // The lookup gives a cache pointer even before decoding; it is the optional behind it that
        // is empty.
        for (std::int64_t f = 0; f < 5; ++f) EXPECT_FALSE(l.layer->get_cache_at_frame(f)->has_value()) << f;

        l.layer->cache_layer_contents();
        for (std::int64_t f = 0; f < 5; ++f) {
            const frame_cache* cache = l.layer->get_cache_at_frame(f);
            // Has to stop the test on failure, because the next line dereferences the optional.
            ASSERT_TRUE(cache->has_value()) << f;
            EXPECT_EQ(**cache, shows[f]) << f;
        }
        // The repeated frame is the same cache object, decoded once.
        EXPECT_EQ(l.layer->get_cache_at_frame(2), l.layer->get_cache_at_frame(1));
        EXPECT_EQ(l.layer->get_cache_at_frame(4), l.layer->get_cache_at_frame(1));

        l.layer->clear_layer_contents();
    }

    // The empty frame stays engaged through both.
    l.layer->cache_layer_contents();
    l.layer->clear_layer_contents();
    ASSERT_TRUE(l.layer->get_cache_at_frame(-1)->has_value());
    // Two pixels of four zero bytes. The parentheses matter: with braces this would be the two
    // bytes 8 and 0.
    EXPECT_EQ(**l.layer->get_cache_at_frame(-1), bytes(8, 0));
}

TEST(FrameCache, StoredFramesDecodeInOrderSoLaterFramesCanReferToThem) {
    // F1 takes block 1 of F0 at block 0 and block 0 of F0 at block 1.
    CachedLayer l({stored(7), sraw_referring_back(1, {1, 0})}, 0);
    // F1 copies pixels out of F0, so F0 must already be decoded when F1's turn comes.
    l.layer->cache_layer_contents();
    const frame_cache* f1 = l.layer->get_cache_at_frame(1);
    ASSERT_TRUE(f1->has_value());
    const bytes f0 = pixels(7);
    // Block 0 gets the second pixel of F0 and block 1 the first: 3, 7, 4, 128, then 7, 1, 2, 255.
    EXPECT_EQ(**f1, (bytes{f0[4], f0[5], f0[6], f0[7], f0[0], f0[1], f0[2], f0[3]}));
}

TEST(FrameCache, FramesWithoutPixels) {
    // A repeat without target, a frame whose stream is cut short, and frames that decode.
    const bytes good = test::dbod_data(pixels(3));
    // The cut is made before compression, so the zlib stream is whole and it is the data inside
    // that ends two bytes early.
    const bytes cut(good.begin(), good.end() - 2);
    CachedLayer l({test::repeat_chunk(1, 0), stored(0), test::zchk_chunk("DBOD", {test::zlib_stream(cut)}),
                   stored(2)},
                  0);
    ASSERT_EQ(l.layer->contents.size(), 4u);
    testing::internal::CaptureStderr();
    // Neither bad entry throws: both keep an empty cache, and the stored frame after the cut one
    // is still decoded.
    l.layer->cache_layer_contents();
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(l.layer->get_cache_at_frame(0)->has_value());
    EXPECT_TRUE(l.layer->get_cache_at_frame(1)->has_value());
    EXPECT_FALSE(l.layer->get_cache_at_frame(2)->has_value());
    EXPECT_TRUE(l.layer->get_cache_at_frame(3)->has_value());
}

TEST(FrameCache, DecodeErrorStopsCachingAndKeepsEarlierFrames) {
    // The SRAW frame refers three stored frames back from position 1.
    CachedLayer l({stored(0), sraw_referring_back(3, {0}), stored(2)}, 0);
    // Unlike data that is cut short, a reference to a missing frame ends the whole call with an
    // exception.
    EXPECT_THROW(l.layer->cache_layer_contents(), std::out_of_range);
    EXPECT_TRUE(l.entry(0)->has_value());
    EXPECT_FALSE(l.entry(1)->has_value());
    // This frame could be decoded on its own; it stays empty because caching goes in order and
    // stopped before it.
    EXPECT_FALSE(l.entry(2)->has_value());
}

}  // namespace
