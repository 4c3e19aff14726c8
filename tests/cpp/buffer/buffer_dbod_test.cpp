/*
 * Checks how Buffer_DBOD turns source spans into pixels: the spans' bytes are joined, an 8-byte
 * header is skipped and the packets after it are decoded into the cache. unroll_source_to_cache()
 * decodes even when pixels are held, while get_framebuffer() returns held pixels and decodes only
 * without them. Failures show as printed messages and empty results, so several tests capture the
 * output as well.
 */
#include "buffer/buffer_dbod.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "buffer/frame_fixtures.hpp"

namespace {

using test::bytes;
using test::Payload;

constexpr std::uint64_t width = 5;
constexpr std::uint64_t height = 3;

Buffer_DBOD make_dbod(const Payload& payload) {
    return Buffer_DBOD(test::frame_info(width, height), payload.source(), nullptr);
}

// 15 pixels make 60 bytes. The six equal pixels start at byte 20 and cover pixels 5 to 10, so
// patterned pixels stand on both sides of the run.
const bytes frame = [] {
    bytes f = test::pattern_pixels(width * height, 2);
    const bytes flat = test::solid_pixels(6, 1, 2, 3, 4);
    std::copy(flat.begin(), flat.end(), f.begin() + 20);  // a run inside the frame
    return f;
}();

TEST(BufferDBOD, ConstructorTakesSizeAndSpans) {
    const Payload payload(test::dbod_data(frame));
    auto layer = test::make_layer(width * height * 4);
    const Buffer_DBOD buffer(test::frame_info(width, height), payload.source(), layer);
    EXPECT_EQ(buffer.width, width);
    EXPECT_EQ(buffer.height, height);
    EXPECT_EQ(buffer.channels, 4u);
    EXPECT_EQ(buffer.kind, 2);
    EXPECT_FALSE(buffer.has_buffer());
    // Alternative 1 of the source is the list of spans, the form that the decode accepts.
    ASSERT_EQ(buffer.source.index(), 1u);
    EXPECT_EQ(test::span_places(buffer.source), test::span_places(payload.source()));
    // The buffer refers to its layer weakly, so lock() returns it here because the test still
    // holds the shared pointer.
    EXPECT_EQ(buffer.layer.lock(), layer);
}

TEST(BufferDBOD, DecodesTheStreamAfterTheHeader) {
    const Payload payload(test::dbod_data(frame));
    Buffer_DBOD buffer = make_dbod(payload);
    std::vector<std::uint8_t> out;
    const auto [stdout_text, stderr_text] = test::captured([&] { out = buffer.get_framebuffer(); });
    EXPECT_EQ(out, frame);
    EXPECT_TRUE(buffer.has_buffer());
    EXPECT_EQ(buffer.cache, frame);
    EXPECT_EQ(stdout_text + stderr_text, "");
}

TEST(BufferDBOD, HeaderBytesDoNotMatter) {
    const Payload zeros(test::dbod_data(frame, 0x00));
    const Payload ones(test::dbod_data(frame, 0xFF));
    EXPECT_EQ(make_dbod(zeros).get_framebuffer(), frame);
    EXPECT_EQ(make_dbod(ones).get_framebuffer(), frame);
}

TEST(BufferDBOD, JoinsContinuationSpansAndSkipsOneThatFails) {
    const bytes data = test::dbod_data(frame);
    const std::span<const std::uint8_t> all(data);
    Payload payload;
    // Split inside the 8-byte header and inside a packet; a broken span in between adds nothing.
    payload.add_stream(all.first(3)).add_raw({0x01, 0x02}).add_stream(all.subspan(3, 20)).add_stream(all.subspan(23));
    Buffer_DBOD buffer = make_dbod(payload);
    std::vector<std::uint8_t> out;
    const auto [stdout_text, stderr_text] = test::captured([&] { out = buffer.get_framebuffer(); });
    EXPECT_EQ(out, frame);
    // The two raw bytes cause one message and no more; the decode goes on with the spans after
    // them, and the frame comes out whole.
    EXPECT_EQ(stderr_text, "Decompression error: -3\n");
}

// Eight bytes are the header alone. With no packet after it there is nothing to decode, which
// counts as an empty frame and not as a broken stream, so the cache is present with size 0.
TEST(BufferDBOD, EightBytesOrFewerGiveAPresentEmptyFrame) {
    std::vector<Payload> payloads;
    payloads.emplace_back();  // no spans
    payloads.emplace_back(bytes{});
    payloads.emplace_back(bytes(5, 0x80));
    payloads.emplace_back(bytes(8, 0x80));
    payloads.emplace_back().add_raw({0xBA, 0xD0});  // the only span fails
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        Buffer_DBOD buffer = make_dbod(payloads[i]);
        // Starts with one byte, so that an empty result proves the call assigned it.
        std::vector<std::uint8_t> out{1};
        const auto [stdout_text, stderr_text] = test::captured([&] { out = buffer.get_framebuffer(); });
        EXPECT_TRUE(buffer.has_buffer()) << i;
        EXPECT_TRUE(out.empty()) << i;
        EXPECT_EQ(buffer.cache->size(), 0u) << i;
        EXPECT_EQ(stderr_text.find("Error reading stream"), std::string::npos) << i;
    }
}

TEST(BufferDBOD, BrokenStreamLeavesNoPixelsAndIsTriedAgain) {
    bytes data = test::dbod_data(frame);
    // Takes the end off the last packet, so the decode fails after it has already read good ones.
    data.resize(data.size() - 2);
    const Payload payload(data);
    Buffer_DBOD buffer = make_dbod(payload);
    buffer.cache = bytes{9, 9, 9, 9};  // pixels of an earlier decode are dropped
    // The first attempt decodes over held pixels and must drop them. The second finds no cache, so
    // get_framebuffer() has to decode, and report, once more.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::vector<std::uint8_t> out{1};
        const auto [stdout_text, stderr_text] = test::captured([&] {
            if (attempt == 0)
                buffer.unroll_source_to_cache();
            else
                out = buffer.get_framebuffer();
        });
        EXPECT_FALSE(buffer.has_buffer());
        // rfind() from position 0 can match only at the start, so this checks the prefix and
        // leaves the offset open.
        EXPECT_EQ(stderr_text.rfind("Error reading stream at offset: ", 0), 0u) << stderr_text;
        EXPECT_EQ(stdout_text, "");
        if (attempt == 1) {
            EXPECT_TRUE(out.empty());
        }
    }
}

TEST(BufferDBOD, DecodeAgainReplacesThePixels) {
    const Payload payload(test::dbod_data(frame));
    Buffer_DBOD buffer = make_dbod(payload);
    buffer.cache = bytes{9, 9, 9, 9};
    EXPECT_EQ(buffer.get_framebuffer(), (bytes{9, 9, 9, 9}));  // held pixels are not decoded again
    buffer.unroll_source_to_cache();
    EXPECT_EQ(buffer.cache, frame);

    buffer.clear_cache();
    EXPECT_FALSE(buffer.has_buffer());
    // A second clear in a row changes nothing, and the source is still there to decode from.
    buffer.clear_cache();
    EXPECT_EQ(buffer.get_framebuffer(), frame);
}

TEST(BufferDBOD, FramesOfAnotherPixelCountAreKeptAsDecoded) {
    const bytes small = test::pattern_pixels(4, 7);
    const Payload payload(test::dbod_data(small));
    Buffer_DBOD buffer = make_dbod(payload);
    EXPECT_EQ(buffer.get_framebuffer(), small);

    // Consumers take exactly one frame from it, padded with zeros.
    std::vector<std::uint8_t> out(width * height * 4, 0xAA);
    // The 4 decoded pixels fill 16 of the 60 output bytes; the other 44 turn from 0xAA to zero.
    copy_frame(*buffer.cache, width, out);
    bytes expected = small;
    expected.resize(out.size(), 0);
    EXPECT_EQ(out, expected);
}

TEST(BufferDBOD, PixelsPastTheFrameAreCut) {
    // A hundred thousand runs of 129 pixels: 50 MB of pixels from a few kilobytes.
    test::ByteBuilder stream;
    // Fills the place of the header, which the decode skips.
    stream.fill(8);
    // Each packet is a control byte and one pixel of four bytes; 0x80 repeats that pixel 129
    // times, so the stream asks for 12.9 million pixels.
    for (int i = 0; i < 100000; ++i) stream.raw({0x80, 1, 2, 3, 4});
    const Payload payload(stream.get());
    Buffer_DBOD buffer = make_dbod(payload);
    buffer.unroll_source_to_cache();
    ASSERT_TRUE(buffer.cache);
    // Just the 15 pixels of the frame are kept. Their bytes read 3, 2, 1, 4 because the decode
    // swaps the first and third byte of the stored 1, 2, 3, 4.
    EXPECT_EQ(*buffer.cache, test::solid_pixels(width * height, 3, 2, 1, 4));
}

TEST(BufferDBOD, SingleSpanSourceIsRefused) {
    const Payload payload(test::dbod_data(frame));
    // Hands over one bare span instead of a list. The refusal comes before the cache is touched,
    // so held pixels stay, whereas a broken stream drops them.
    Buffer_DBOD buffer(test::frame_info(width, height),
                       span_source(std::get<std::vector<byte_span>>(payload.source()).front()), nullptr);
    buffer.cache = bytes{9, 9, 9, 9};
    const auto [stdout_text, stderr_text] = test::captured([&] { buffer.unroll_source_to_cache(); });
    EXPECT_EQ(stdout_text, "Source incorrect\n");
    EXPECT_EQ(buffer.cache, (bytes{9, 9, 9, 9}));

    buffer.clear_cache();
    std::vector<std::uint8_t> out{1};
    // With no pixels held, get_framebuffer() has to decode, meets the same refusal and returns an
    // empty frame.
    const auto [again, none] = test::captured([&] { out = buffer.get_framebuffer(); });
    EXPECT_EQ(again, "Source incorrect\n");
    EXPECT_TRUE(out.empty());
}

TEST(BufferDBOD, CopyOwnsItsPixels) {
    const Payload payload(test::dbod_data(frame));
    Buffer_DBOD original = make_dbod(payload);
    // Fills the cache before the copy is made; otherwise the copy would have no pixels to compare
    // at the end.
    original.get_framebuffer();
    Buffer_DBOD copy(original);
    EXPECT_EQ(test::span_places(copy.source), test::span_places(original.source));
    // Decoded pixels never change, so the copy may share them; clearing one leaves the other.
    original.clear_cache();
    EXPECT_EQ(copy.cache, frame);
}

}  // namespace
