#include "buffer/buffer_sraw.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "buffer/frame_fixtures.hpp"
#include "layer/layer.hpp"

namespace {

using test::bytes;
using test::Payload;
using test::SrawData;

// The expected picture: opaque white, with blocks painted over it.
class Canvas {
public:
    Canvas(std::size_t width, std::size_t height) : width_(width), pixels_(width * height * 4, 0xFF) {}
    Canvas& paint(std::size_t x0, std::size_t y0, std::size_t cols, std::size_t rows, const bytes& block) {
        for (std::size_t r = 0; r < rows; ++r)
            std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(r * cols * 4), cols * 4,
                        pixels_.begin() + static_cast<std::ptrdiff_t>(((y0 + r) * width_ + x0) * 4));
        return *this;
    }
    const bytes& pixels() const { return pixels_; }

private:
    std::size_t width_;
    bytes pixels_;
};

// One SRAW frame with its payload, outside any layer.
struct SrawFrame {
    Payload payload;
    Buffer_SRAW buffer;
    SrawFrame(const bytes& data, std::uint64_t width, std::uint64_t height)
        : payload(data), buffer(test::frame_info(width, height), payload.source(), nullptr, 0) {}
};

struct Outcome {
    frame_cache cache;
    std::string out;  // standard output
    std::string err;  // standard error
};

// Decodes with the output captured; the buffer starts with stale pixels that a
// decode must replace or drop, and ends with an empty block list.
Outcome decode(Buffer_SRAW& buffer) {
    buffer.cache = bytes{1, 2, 3};
    auto [out, err] = test::captured([&] { buffer.unroll_source_to_cache(); });
    EXPECT_TRUE(buffer.interim_buffer.empty());
    EXPECT_EQ(buffer.interim_buffer.capacity(), 0u);
    return Outcome{buffer.cache, out, err};
}

Outcome decode(const bytes& data, std::uint64_t width, std::uint64_t height) {
    SrawFrame frame(data, width, height);
    return decode(frame.buffer);
}

const bytes block_a = test::pattern_pixels(64 * 64, 10);
const bytes block_b = test::pattern_pixels(64 * 64, 20);
const bytes block_c = test::pattern_pixels(64 * 64, 30);
const bytes block_d = test::pattern_pixels(64 * 64, 40);

TEST(BufferSRAW, ConstructorTakesSizeSpansLayerAndPosition) {
    const Payload payload(SrawData(64).take());
    auto layer = test::make_layer(0);
    const Buffer_SRAW buffer(test::frame_info(128, 64), payload.source(), layer, 7);
    EXPECT_EQ(buffer.width, 128u);
    EXPECT_EQ(buffer.height, 64u);
    EXPECT_EQ(buffer.channels, 4u);
    EXPECT_EQ(buffer.kind, 3);
    EXPECT_EQ(buffer.block_size, 0u);
    EXPECT_EQ(buffer.frame_position, 7u);
    EXPECT_EQ(buffer.layer.lock(), layer);
    EXPECT_FALSE(buffer.has_buffer());
    EXPECT_EQ(test::span_places(buffer.source), test::span_places(payload.source()));
}

TEST(BufferSRAW, BlocksFillTheGridRowByRow) {
    // The L skipped bytes look like a record; they must not be read as one.
    const bytes skipped = SrawData(64).pixels(block_d).take();
    SrawFrame frame(SrawData(64, skipped).pixels(block_a).pixels(block_b).pixels(block_c).pixels(block_d).take(),
                    128, 128);
    const Outcome got = decode(frame.buffer);
    const Canvas expected = Canvas(128, 128)
                                .paint(0, 0, 64, 64, block_a)
                                .paint(64, 0, 64, 64, block_b)
                                .paint(0, 64, 64, 64, block_c)
                                .paint(64, 64, 64, 64, block_d);
    EXPECT_EQ(got.cache, expected.pixels());
    EXPECT_EQ(got.out + got.err, "");
    EXPECT_EQ(frame.buffer.block_size, 64u);
    EXPECT_EQ(frame.buffer.get_framebuffer(), expected.pixels());
}

TEST(BufferSRAW, UncoveredBlocksAndTailsStayWhite) {
    const bytes white = Canvas(128, 128).pixels();
    const bytes two_blocks = Canvas(128, 128).paint(0, 0, 64, 64, block_a).paint(64, 0, 64, 64, block_b).pixels();
    const std::vector<std::pair<bytes, bytes>> cases = {
        {SrawData(64).take(), white},
        {SrawData(64).raw({0x00}).take(), white},
        {SrawData(64).raw({0x00, 0x00, 0x01}).take(), white},
        // A reference record cut short by the end of the data is not read.
        {SrawData(64).raw({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).take(), white},
        {SrawData(64).pixels(block_a).pixels(block_b).take(), two_blocks},
        {SrawData(64).pixels(block_a).pixels(block_b).raw({0xFF, 0xFF}).take(), two_blocks},
        {SrawData(64).pixels(block_a).pixels(block_b).raw({0, 0, 0, 0, 0, 0, 0, 0}).take(), two_blocks},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Outcome got = decode(cases[i].first, 128, 128);
        EXPECT_EQ(got.cache, cases[i].second) << "case " << i;
        EXPECT_EQ(got.out + got.err, "") << "case " << i;
    }
}

TEST(BufferSRAW, SameFrameReferences) {
    // Block 0 borrows the later pixel block 1; block 2 names block 0, itself a
    // reference; block 3 names a block the frame does not have.
    const Outcome got =
        decode(SrawData(64).reference(0, 1).pixels(block_b).reference(0, 0).reference(0, 4).take(), 128, 128);
    EXPECT_EQ(got.cache, Canvas(128, 128).paint(0, 0, 64, 64, block_b).paint(64, 0, 64, 64, block_b).pixels());
    EXPECT_EQ(got.out, "TIME TRAVEL FAILED!\n");

    const Outcome repeat = decode(SrawData(64).pixels(block_a).reference(0, 0).take(), 128, 128);
    EXPECT_EQ(repeat.cache, Canvas(128, 128).paint(0, 0, 64, 64, block_a).paint(64, 0, 64, 64, block_a).pixels());
    EXPECT_EQ(repeat.out, "");
}

TEST(BufferSRAW, ShortAndLongBlocksPasteWholeRowsOnly) {
    // 1.5 rows of pixels fill one row; surplus pixels of a block are dropped.
    bytes long_block = block_b;
    long_block.insert(long_block.end(), 40, 0x00);
    const Outcome got =
        decode(SrawData(64).pixels(test::pattern_pixels(96, 5)).pixels(long_block).take(), 128, 128);
    EXPECT_EQ(got.cache,
              Canvas(128, 128).paint(0, 0, 64, 1, test::pattern_pixels(64, 5)).paint(64, 0, 64, 64, block_b).pixels());
}

TEST(BufferSRAW, BlocksOutsideTheGridAreNotPasted) {
    const bytes white = Canvas(64, 64).pixels();
    // A 64 x 64 frame has one block of 64; later records have no place.
    const Outcome beyond = decode(SrawData(64).pixels(block_a).pixels(block_b).reference(0, 1).take(), 64, 64);
    EXPECT_EQ(beyond.cache, block_a);
    EXPECT_EQ(beyond.out, "");
    // Undefined grids: no block has a place.
    for (std::uint32_t block_size : {0u, 65u, 0xFFFFFFFFu}) {
        const Outcome got = decode(SrawData(block_size).pixels(block_a).reference(0, 0).take(), 64, 64);
        EXPECT_EQ(got.cache, white) << block_size;
        EXPECT_EQ(got.out, "") << block_size;
    }
    const Outcome failed = decode(SrawData(0).record({0x05, 1}).take(), 64, 64);
    EXPECT_FALSE(failed.cache);
    EXPECT_EQ(failed.out, "FAILED\nFAILED PARSE!\n");
}

TEST(BufferSRAW, RecordsPastTheGridDecodeToNothing) {
    // Two blocks in the grid; the third record has no place, so a reference to it
    // finds no pixels to paste.
    const Outcome got = decode(SrawData(64).reference(0, 2).pixels(block_b).pixels(block_c).take(), 128, 64);
    EXPECT_EQ(got.cache, Canvas(128, 64).paint(64, 0, 64, 64, block_b).pixels());
    EXPECT_EQ(got.out, "");
}

TEST(BufferSRAW, BrokenBlockLeavesTheFrameWithoutPixels) {
    const bytes broken = {0x01, 1, 2, 3, 4, 5};  // announces 2 pixels, holds 1.25
    SrawFrame frame(SrawData(64).reference(0, 0).record(broken).pixels(block_c).record(broken).take(), 128, 128);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Outcome got = decode(frame.buffer);
        EXPECT_FALSE(got.cache);
        // Each broken record is reported while reading, the first again while composing.
        EXPECT_EQ(got.out, "FAILED\nFAILED\nTIME TRAVEL FAILED!\nFAILED PARSE!\n");
        EXPECT_EQ(got.err, "Error reading stream at offset: 9\nError reading stream at offset: 9\n");
    }
    frame.buffer.clear_cache();
    std::vector<std::uint8_t> out{1};
    const auto [stdout_text, stderr_text] = test::captured([&] { out = frame.buffer.get_framebuffer(); });
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(stdout_text, "FAILED\nFAILED\nTIME TRAVEL FAILED!\nFAILED PARSE!\n");
}

TEST(BufferSRAW, DamagedFrameData) {
    struct Case {
        std::string name;
        bytes data;
        std::string out;
    };
    const bytes header_only = SrawData(64).take();
    const std::vector<Case> cases = {
        {"NoData", {}, ""},
        {"ShorterThanHeader", bytes(header_only.begin(), header_only.end() - 1), ""},
        {"SkipPastTheEnd", test::ByteBuilder{}.fill(8).u32(64).u32(5).u32(0).fill(4).take(), ""},
        {"SkipOverflows", test::ByteBuilder{}.fill(8).u32(64).u32(0xFFFFFFFF).u32(0).fill(64).take(), ""},
        {"RecordPastTheEnd", SrawData(64).pixels(block_a).raw({0, 0, 0, 9, 0x00, 1, 2, 3, 4}).take(),
         "FAILED\nFAILED PARSE!\n"},
        {"RecordLengthHuge", SrawData(64).raw({0xFF, 0xFF, 0xFF, 0xFF, 0x00, 1, 2, 3, 4}).take(),
         "FAILED\nFAILED PARSE!\n"},
    };
    for (const Case& c : cases) {
        const test::ExactBytes exact(c.data);
        Payload payload;
        if (!c.data.empty()) payload.add_stream(exact.span());
        Buffer_SRAW buffer(test::frame_info(128, 128), payload.source(), nullptr, 0);
        const Outcome got = decode(buffer);
        EXPECT_FALSE(got.cache) << c.name;
        EXPECT_EQ(got.out, c.out) << c.name;
        EXPECT_EQ(got.err, "") << c.name;
    }
}

TEST(BufferSRAW, SingleSpanSourceIsRefused) {
    const Payload payload(SrawData(64).pixels(block_a).take());
    Buffer_SRAW buffer(test::frame_info(64, 64), span_source(std::get<std::vector<byte_span>>(payload.source())[0]),
                       nullptr, 0);
    const Outcome got = decode(buffer);
    EXPECT_EQ(got.cache, (bytes{1, 2, 3}));
    EXPECT_EQ(got.out, "Source incorrect\n");
    EXPECT_EQ(buffer.block_size, 0u);
}

TEST(BufferSRAW, CopyOwnsItsPixels) {
    SrawFrame frame(SrawData(64).pixels(block_a).take(), 64, 64);
    frame.buffer.get_framebuffer();
    Buffer_SRAW copy(frame.buffer);
    frame.buffer.clear_cache();
    EXPECT_EQ(copy.cache, block_a);
    EXPECT_EQ(copy.block_size, 64u);
}

// A layer whose frame entries are added by hand, as the frame table would.
class LayerFrames : public testing::Test {
protected:
    static constexpr std::uint64_t width = 192;  // 3 x 2 blocks of 64
    static constexpr std::uint64_t height = 128;

    std::shared_ptr<Layer> layer = test::make_layer(width * height * 4);
    std::vector<Payload> payloads;

    const span_source& stored(const bytes& data) {
        payloads.emplace_back(data);
        layer->frame_to_buffer.push_back(layer->contents.size());
        return sources.emplace_back(payloads.back().source());
    }
    Buffer_SRAW& add_sraw(const bytes& data) {
        const std::uint64_t position = layer->frame_to_buffer.size();
        const span_source& source = stored(data);
        layer->contents.push_back(std::make_unique<frame_entry>(std::in_place_index<1>, test::frame_info(width, height),
                                                                source, layer, position));
        return std::get<1>(*layer->contents.back());
    }
    Buffer_DBOD& add_dbod(const bytes& data) {
        const span_source& source = stored(data);
        layer->contents.push_back(
            std::make_unique<frame_entry>(std::in_place_index<0>, test::frame_info(width, height), source, layer));
        return std::get<0>(*layer->contents.back());
    }
    template <typename Target>
    void add_hold(Target& target) {
        layer->contents.push_back(std::make_unique<frame_entry>(std::in_place_index<2>, target));
    }

    // Six distinct blocks, block k painted with seed 50 + k.
    static bytes six_blocks() {
        SrawData data(64);
        for (std::uint8_t k = 0; k < 6; ++k) data.pixels(test::pattern_pixels(64 * 64, 50 + k));
        return data.take();
    }
    static bytes block_of_six(std::uint8_t k) { return test::pattern_pixels(64 * 64, 50 + k); }

private:
    std::vector<span_source> sources = [] {
        std::vector<span_source> v;
        v.reserve(16);  // references handed out stay valid
        return v;
    }();
};

TEST_F(LayerFrames, ReferenceToAnEarlierStoredFrame) {
    Buffer_SRAW& first = add_sraw(six_blocks());
    add_hold(first);  // repeats take no place in frame_to_buffer
    // Block 4 names block 3 of this frame, which took its pixels from the first frame.
    Buffer_SRAW& second = add_sraw(SrawData(64)
                                       .reference(1, 5)
                                       .reference(0, 0)
                                       .pixels(block_c)
                                       .reference(1, 1)
                                       .reference(0, 3)
                                       .pixels(block_d)
                                       .take());
    ASSERT_EQ(second.frame_position, 1u);
    ASSERT_EQ(layer->frame_to_buffer, (std::vector<std::size_t>{0, 2}));

    first.get_framebuffer();
    const Outcome got = decode(second);
    EXPECT_EQ(got.cache, Canvas(width, height)
                             .paint(0, 0, 64, 64, block_of_six(5))
                             .paint(64, 0, 64, 64, block_of_six(5))
                             .paint(128, 0, 64, 64, block_c)
                             .paint(0, 64, 64, 64, block_of_six(1))
                             .paint(64, 64, 64, 64, block_of_six(1))
                             .paint(128, 64, 64, 64, block_d)
                             .pixels());
    EXPECT_EQ(got.out + got.err, "");
    EXPECT_EQ(layer.use_count(), 1);  // the lock is let go
}

TEST_F(LayerFrames, BlockIndexIsCheckedAgainstThisFramesRecords) {
    // Block 5 exists in the earlier frame, but this frame has only three records.
    Buffer_SRAW& first = add_sraw(six_blocks());
    Buffer_SRAW& second = add_sraw(SrawData(64).reference(1, 5).reference(0, 0).pixels(block_c).take());
    first.get_framebuffer();
    const Outcome got = decode(second);
    EXPECT_EQ(got.cache, Canvas(width, height).paint(128, 0, 64, 64, block_c).pixels());
    EXPECT_EQ(got.out, "TIME TRAVEL FAILED!\n");
}

TEST_F(LayerFrames, ReferenceToADbodFrameTwoBack) {
    const bytes picture = test::pattern_pixels(width * height, 3);
    Buffer_DBOD& dbod = add_dbod(test::dbod_data(picture));
    add_sraw(SrawData(64).take());  // not decoded: its samples are empty
    Buffer_SRAW& third = add_sraw(
        SrawData(64).reference(0, 0).reference(2, 4).reference(2, 0).reference(1, 0).reference(0, 3).take());
    dbod.get_framebuffer();
    const Outcome got = decode(third);
    EXPECT_EQ(got.cache, Canvas(width, height)
                             .paint(64, 0, 64, 64, test::crop(picture, width, 64, 64, 64, 64))
                             .paint(128, 0, 64, 64, test::crop(picture, width, 0, 0, 64, 64))
                             .pixels());
    EXPECT_EQ(got.out, "TIME TRAVEL FAILED!\n");
}

TEST_F(LayerFrames, ReferencedBlocksOfAnotherHeightFillWholeRowsOnly) {
    // Grid row 1 of a 100-row frame is 36 rows high.
    constexpr std::uint64_t short_height = 100;
    const bytes picture = test::pattern_pixels(64 * short_height, 8);
    const Payload first_payload(test::dbod_data(picture));
    layer->frame_to_buffer.push_back(0);
    layer->contents.push_back(std::make_unique<frame_entry>(
        std::in_place_index<0>, test::frame_info(64, short_height), first_payload.source(), layer));
    std::get<0>(*layer->contents[0]).get_framebuffer();
    const Payload second_payload(SrawData(64).reference(1, 1).reference(1, 0).take());
    layer->frame_to_buffer.push_back(1);
    layer->contents.push_back(std::make_unique<frame_entry>(
        std::in_place_index<1>, test::frame_info(64, short_height), second_payload.source(), layer, std::size_t{1}));

    const Outcome got = decode(std::get<1>(*layer->contents[1]));
    EXPECT_EQ(got.cache, Canvas(64, short_height)
                             .paint(0, 0, 64, 36, test::crop(picture, 64, 0, 64, 64, 36))
                             .paint(0, 64, 64, 36, test::crop(picture, 64, 0, 0, 64, 36))
                             .pixels());
}

TEST_F(LayerFrames, ReferencesThatFindNoPixelsKeepTheFill) {
    Buffer_SRAW& first = add_sraw(six_blocks());  // never decoded
    add_hold(first);
    layer->frame_to_buffer.push_back(1);  // a stored-frame slot naming the repeat entry
    layer->contents.push_back(nullptr);
    layer->frame_to_buffer.push_back(2);  // and one naming an empty entry
    Buffer_SRAW& last = add_sraw(
        SrawData(64).reference(3, 0).reference(0, 0).reference(2, 1).reference(1, 2).pixels(block_d).take());
    ASSERT_EQ(last.frame_position, 3u);
    const Outcome got = decode(last);
    EXPECT_EQ(got.cache, Canvas(width, height).paint(64, 64, 64, 64, block_d).pixels());
    // Block 0 took an empty sample: a pixel block without pixels, no failed reference.
    EXPECT_EQ(got.out, "");
    EXPECT_FALSE(first.has_buffer());  // references never decode earlier frames
}

TEST_F(LayerFrames, ReferenceOfABufferWhoseLayerIsGone) {
    Buffer_SRAW& first = add_sraw(six_blocks());
    first.get_framebuffer();
    Buffer_SRAW orphan = std::get<1>(*layer->contents[0]);
    orphan.frame_position = 1;
    const Payload payload(SrawData(64).reference(1, 0).pixels(block_a).take());
    orphan.source = payload.source();
    layer.reset();
    const Outcome got = decode(orphan);
    EXPECT_EQ(got.cache, Canvas(width, height).paint(64, 0, 64, 64, block_a).pixels());
}

TEST_F(LayerFrames, ReferenceOutsideTheFrameTableThrows) {
    struct Case {
        std::string name;
        std::uint64_t position;
        std::uint32_t frames_back;
    };
    Buffer_SRAW& first = add_sraw(six_blocks());
    first.get_framebuffer();
    layer->frame_to_buffer.push_back(9);  // position 1 names no entry
    for (const Case& c : {Case{"BeforeTheFirstFrame", 0, 1}, Case{"FarBeforeTheFirstFrame", 3, 0xFFFFFFFF},
                          Case{"NoSuchPosition", 100, 1}, Case{"NoSuchEntry", 2, 1}}) {
        SCOPED_TRACE(c.name);
        Buffer_SRAW& frame = add_sraw(SrawData(64).pixels(block_a).reference(c.frames_back, 0).take());
        frame.frame_position = c.position;
        frame.cache = bytes{4, 5, 6};
        testing::internal::CaptureStdout();
        EXPECT_THROW(frame.unroll_source_to_cache(), std::out_of_range);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(frame.cache, (bytes{4, 5, 6}));
        EXPECT_TRUE(frame.interim_buffer.empty());
        frame.clear_cache();
        EXPECT_THROW(frame.get_framebuffer(), std::out_of_range);
        EXPECT_FALSE(frame.has_buffer());
    }
}

}  // namespace

namespace {

// The storages a frame keeps, by address.
std::vector<const PixelStorage*> storages_of(const Frame& frame) {
    std::vector<const PixelStorage*> out;
    for (const storage_ptr& s : frame.storages()) out.push_back(s.get());
    return out;
}

}  // namespace

TEST_F(LayerFrames, ReferencedBlocksAreSharedNotCopied) {
    Buffer_SRAW& first = add_sraw(six_blocks());
    SrawData second_data(64);
    for (std::uint32_t k = 0; k < 6; ++k) second_data.reference(1, k);
    Buffer_SRAW& second = add_sraw(second_data.take());
    Buffer_DBOD& key = add_dbod(test::dbod_data(test::pattern_pixels(width * height, 9)));
    // Block indexes count against this frame's records: six of them.
    Buffer_SRAW& third = add_sraw(
        SrawData(64).reference(1, 4).reference(2, 0).pixels(block_c).reference(0, 2).reference(0, 2).reference(0, 2).take());
    layer->cache_layer_contents();

    ASSERT_TRUE(first.cache && second.cache && key.cache && third.cache);
    EXPECT_EQ(*second.cache, first.cache->to_vector());
    // The second frame shows only blocks of the first: it holds nothing of its own.
    EXPECT_EQ(storages_of(*second.cache), storages_of(*first.cache));
    // The third points into the DBOD frame and the first frame, and stores one block, which
    // it shows four times.
    const auto held = storages_of(*third.cache);
    EXPECT_EQ(held.size(), 3u);
    EXPECT_NE(std::find(held.begin(), held.end(), key.cache->storages().front().get()), held.end());
    EXPECT_NE(std::find(held.begin(), held.end(), first.cache->storages().front().get()), held.end());

    // Releasing the earlier frames keeps what the later ones show.
    const bytes shown = third.cache->to_vector();
    first.clear_cache();
    key.clear_cache();
    EXPECT_EQ(*third.cache, shown);
}

TEST(BufferSRAW, RecordsPastTheGridKeepNoPixels) {
    // A 64 x 64 frame of 8-pixel blocks has 64 blocks; nearly 3000 more records follow.
    SrawData data(8);
    const bytes block = test::pattern_pixels(8 * 8, 3);
    for (int k = 0; k < 3000; ++k) data.pixels(block);
    SrawFrame frame(data.take(), 64, 64);
    const Outcome got = decode(frame.buffer);
    ASSERT_TRUE(got.cache);
    EXPECT_LE(got.cache->held_bytes(), 2u * 64 * 64 * 4);
    EXPECT_EQ(got.out + got.err, "");
}

// A frame that stores most of its blocks itself is one flat run of bytes, copied out
// whole; later frames read their blocks from it in place. Either form shows the same.
TEST_F(LayerFrames, FramesOfMostlyTheirOwnBlocksAreFlat) {
    const struct {
        std::uint32_t own;  // of six blocks; the others come from the frame before
        bool flat;
    } cases[] = {{6, true}, {5, true}, {4, false}, {1, false}, {0, false}};
    for (const auto& c : cases) {
        layer = test::make_layer(width * height * 4);
        Buffer_SRAW& first = add_sraw(six_blocks());
        SrawData data(64);
        Canvas want(width, height);
        for (std::uint32_t k = 0; k < 6; ++k) {
            const std::size_t x0 = (k % 3) * 64, y0 = (k / 3) * 64;
            if (k < c.own) {
                data.pixels(test::pattern_pixels(64 * 64, static_cast<std::uint8_t>(90 + k)));
                want.paint(x0, y0, 64, 64, test::pattern_pixels(64 * 64, static_cast<std::uint8_t>(90 + k)));
            } else {
                data.reference(1, k);
                want.paint(x0, y0, 64, 64, block_of_six(static_cast<std::uint8_t>(k)));
            }
        }
        Buffer_SRAW& second = add_sraw(data.take());
        SrawData all_back(64);
        for (std::uint32_t k = 0; k < 6; ++k) all_back.reference(1, 5 - k);
        Buffer_SRAW& third = add_sraw(all_back.take());
        layer->cache_layer_contents();

        ASSERT_TRUE(first.cache && second.cache && third.cache) << c.own;
        EXPECT_EQ(!second.cache->is_grid(), c.flat) << c.own;
        EXPECT_EQ(*second.cache, want.pixels()) << c.own;
        Canvas mirrored(width, height);
        const bytes shown = second.cache->to_vector();
        for (std::uint32_t k = 0; k < 6; ++k)
            mirrored.paint((k % 3) * 64, (k / 3) * 64, 64, 64,
                           test::crop(shown, width, ((5 - k) % 3) * 64, ((5 - k) / 3) * 64, 64, 64));
        EXPECT_EQ(*third.cache, mirrored.pixels()) << c.own;
        layer->clear_layer_contents();
    }
}
