/*
 * Checks the decoder that turns a stream of literal and run packets, stored as B, G, R, A, into
 * RGBA bytes. A table of small streams drives two parameterized tests: one pins the exact pixels
 * and error text of decode_run_stream, the other takes that function as the reference and holds
 * the size-then-fill pair and the one-pass decoder to the same result at several output limits.
 * The tests after the table use longer streams to cover packet lengths, truncation at a limit and
 * error checking beyond it.
 */
#include "buffer/run_stream.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "buffer/frame_fixtures.hpp"

namespace {

using test::ByteBuilder;
using test::bytes;

bytes repeated(const bytes& pixel, std::size_t times) {
    bytes out;
    for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), pixel.begin(), pixel.end());
    return out;
}

// 0x7F and 128 stored pixels B, G, R, A = k, k+1, k+2, k+3.
bytes literal_128() {
    // The header 0x7F is 127, and a literal holds one pixel more than its header says, so this is
    // the longest literal: 1 + 128 * 4 = 513 bytes.
    ByteBuilder b;
    b.u8(0x7F);
    for (std::size_t k = 0; k < 128; ++k)
        for (std::size_t j = 0; j < 4; ++j) b.u8(static_cast<std::uint8_t>(k + j));
    return b.take();
}

// Blue and red trade places and alpha stays put: for k = 2 the stored 2, 3, 4, 5 becomes 4, 3, 2,
// 5.
bytes literal_128_decoded() {
    bytes out;
    for (std::size_t k = 0; k < 128; ++k)
        out.insert(out.end(), {static_cast<std::uint8_t>(k + 2), static_cast<std::uint8_t>(k + 1),
                               static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k + 3)});
    return out;
}

// One row of the table. The name becomes part of the test's name, so it must be unique and hold
// only letters and digits.
struct StreamCase {
    std::string name;
    bytes stream;
    // Where decoding starts in the stream; at or past its end the result is no pixels, not an
    // error.
    std::uint64_t offset;
    // No value means the stream is rejected, while empty bytes mean it decodes to no pixels.
    std::optional<bytes> expected;
    std::string message;  // standard error
};

// GoogleTest finds this by argument lookup and prints the case's name on failure instead of the
// struct's raw bytes.
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class RunStreamTest : public testing::TestWithParam<StreamCase> {};

TEST_P(RunStreamTest, DecodesOrReports) {
    const StreamCase& c = GetParam();
    const test::ExactBytes stream(c.stream);
    std::optional<std::vector<std::uint8_t>> out;
    const auto [stdout_text, stderr_text] = test::captured([&] { out = decode_run_stream(stream.span(), c.offset); });
    EXPECT_EQ(out, c.expected);
    // Compared for successful streams too, where the message is empty, so a stray warning fails
    // the test.
    EXPECT_EQ(stderr_text, c.message);
    EXPECT_EQ(stdout_text, "");
}

// run_stream_size with decode_run_stream_into, and decode_checked_run_stream, give what
// decode_run_stream gives, at any limit.
void expect_into_storage_matches(const bytes& stream_bytes, std::uint64_t offset, std::size_t limit) {
    const test::ExactBytes stream(stream_bytes);
    std::optional<std::vector<std::uint8_t>> decoded;
    std::optional<std::size_t> size;
    const auto [out1, err1] = test::captured([&] { decoded = decode_run_stream(stream.span(), offset, limit); });
    const auto [out2, err2] = test::captured([&] { size = run_stream_size(stream.span(), offset, limit); });
    EXPECT_EQ(err2, err1);
    // A failed ASSERT returns from this helper only, so the caller goes on to its next limit; it
    // also keeps the dereferences below from touching an empty optional.
    ASSERT_EQ(size.has_value(), decoded.has_value());
    // Checked and decoded in one pass, into the room a frame gives it: the same bytes, or
    // nothing with the same message.
    const std::size_t room = std::min(limit, run_stream_bound(stream_bytes.size()));
    // With limit SIZE_MAX the room is the bound taken from the stream's length, which keeps the
    // allocation finite; with limit 0 one byte is still allocated.
    const std::unique_ptr<std::uint8_t[]> one_pass(new std::uint8_t[std::max<std::size_t>(room, 1)]);
    std::optional<std::size_t> written;
    const auto [out3, err3] =
        test::captured([&] { written = decode_checked_run_stream(stream.span(), offset, one_pass.get(), room); });
    EXPECT_EQ(err3, err1);
    ASSERT_EQ(written, size);
    if (written) {
        EXPECT_EQ(bytes(one_pass.get(), one_pass.get() + *written), *decoded);
    }
    // A rejected stream has no size to allocate, so decode_run_stream_into runs only after
    // run_stream_size has accepted the stream.
    if (!size) return;
    ASSERT_EQ(*size, decoded->size());
    // Storage of exactly that size, so the sanitizer build catches a write past it.
    const std::unique_ptr<std::uint8_t[]> storage(new std::uint8_t[*size]);
    decode_run_stream_into(stream.span(), offset, storage.get(), *size);
    EXPECT_EQ(bytes(storage.get(), storage.get() + *size), *decoded);
}

const bytes pixel = {0x03, 0x02, 0x01, 0x04};  // stored 01 02 03 04

TEST_P(RunStreamTest, SizeAndIntoStorageMatchTheDecoder) {
    const StreamCase& c = GetParam();
    // Limits on both sides of a pixel's edge: 3 leaves no room for a pixel and 4 fits one; 515
    // cuts the longest run, 129 * 4 = 516 bytes, to 128 pixels and 516 holds it whole.
    for (std::size_t limit : {std::size_t{0}, std::size_t{3}, std::size_t{4}, std::size_t{9}, std::size_t{20},
                              std::size_t{515}, std::size_t{516}, std::size_t{600}, SIZE_MAX}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        expect_into_storage_matches(c.stream, c.offset, limit);
    }
}

// A header below 0x80 opens a literal of header + 1 pixels; from 0x80 up it opens a run of 257 -
// header, so 0xFF repeats its pixel twice and 0x80 129 times. The offset in a message is where the
// cut packet would have ended: a run header at 5 needs bytes 6 to 9, hence 10.
INSTANTIATE_TEST_SUITE_P(
    Streams, RunStreamTest,
    testing::Values(
        StreamCase{"Empty", {}, 0, bytes{}, ""},
        StreamCase{"OffsetAtEnd", {0x00, 1, 2, 3, 4}, 5, bytes{}, ""},
        StreamCase{"OffsetBeyondEnd", {0x00, 1, 2, 3, 4}, 1000, bytes{}, ""},
        StreamCase{"OneLiteralPixel", {0x00, 0x10, 0x20, 0x30, 0x40}, 0, bytes{0x30, 0x20, 0x10, 0x40}, ""},
        StreamCase{"RunOfTwo", {0xFF, 1, 2, 3, 4}, 0, repeated(pixel, 2), ""},
        StreamCase{"RunOf128", {0x81, 1, 2, 3, 4}, 0, repeated(pixel, 128), ""},
        StreamCase{"RunOf129", {0x80, 1, 2, 3, 4}, 0, repeated(pixel, 129), ""},
        StreamCase{"Literal128", literal_128(), 0, literal_128_decoded(), ""},
        StreamCase{"StartsAtOffset", {9, 9, 9, 0xFE, 1, 2, 3, 4}, 3, repeated(pixel, 3), ""},
        StreamCase{"PacketsInSequence", {0xFF, 1, 2, 3, 4, 0x00, 1, 2, 3, 4, 0xFF, 1, 2, 3, 4}, 0,
                   repeated(pixel, 5), ""},
        // A lone byte after the last packet is ignored, even one that would open a packet.
        StreamCase{"LoneTrailingByte", {0x00, 1, 2, 3, 4, 0x7F}, 0, pixel, ""},
        StreamCase{"LoneByteOnly", {0x80}, 0, bytes{}, ""},
        // 0x01 announces two pixels; the second would end 4 bytes past the end of the span.
        StreamCase{"LiteralCutShort", {0xFF, 1, 2, 3, 4, 0x01, 1, 2, 3, 4}, 0, std::nullopt,
                   "Error reading stream at offset: 14\n"},
        StreamCase{"LiteralCutInsidePixel", {0x00, 1, 2}, 0, std::nullopt, "Error reading stream at offset: 5\n"},
        StreamCase{"RunWithOnePixelByte", {0x00, 1, 2, 3, 4, 0xFF, 1}, 0, std::nullopt,
                   "Error reading stream at offset: 10\n"},
        StreamCase{"RunWithThreePixelBytes", {0xFF, 1, 2, 3}, 0, std::nullopt,
                   "Error reading stream at offset: 5\n"}),
    [](const testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

TEST(RunStream, RoundTripsAFrameOfRunsAndLiterals) {
    bytes rgba = test::pattern_pixels(5000, 1);
    const bytes flat = test::solid_pixels(700, 9, 8, 7, 6);
    // Byte 4000 is the start of pixel 1000, so the insertion splits no pixel. The 700 equal pixels
    // exceed the 129 a single run can hold and must span several packets.
    rgba.insert(rgba.begin() + 4000, flat.begin(), flat.end());
    const bytes stream = test::run_stream(rgba);
    const test::ExactBytes exact(stream);
    EXPECT_EQ(decode_run_stream(exact.span(), 0), rgba);
}

TEST(RunStream, EveryPacketLengthDecodesAndCutsAtEveryPixel) {
    // Literals of 1 to 128 pixels and runs of 2 to 129, in turn.
    bytes rgba;
    for (std::size_t n = 1; n <= 129; ++n) {
        if (n <= 128) {
            const bytes lit = test::pattern_pixels(n, static_cast<std::uint8_t>(n));
            rgba.insert(rgba.end(), lit.begin(), lit.end());
        }
        if (n >= 2) {
            // Alpha is 3 here and at least 239 in the patterns, so a run never continues into the
            // literal beside it.
            const bytes run = test::solid_pixels(n, static_cast<std::uint8_t>(n), 1, 2, 3);
            rgba.insert(rgba.end(), run.begin(), run.end());
        }
    }
    const bytes stream = test::run_stream(rgba);
    const test::ExactBytes exact(stream);
    EXPECT_EQ(decode_run_stream(exact.span(), 0), rgba);
    // The step is odd, so successive limits leave every remainder modulo 4, and the last ones may
    // pass the end of the output.
    for (std::size_t limit = 0; limit <= rgba.size() + 8; limit += 37) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        // Only whole pixels are kept: limit 37 gives 36 bytes, and a limit beyond the output gives
        // all of it.
        const std::size_t kept = std::min(limit / 4 * 4, rgba.size());
        ASSERT_EQ(run_stream_size(exact.span(), 0, limit), kept);
        const std::unique_ptr<std::uint8_t[]> storage(new std::uint8_t[kept + 1]);
        storage[kept] = 0x5A;
        decode_run_stream_into(exact.span(), 0, storage.get(), kept);
        EXPECT_EQ(bytes(storage.get(), storage.get() + kept), bytes(rgba.begin(), rgba.begin() + kept));
        EXPECT_EQ(storage[kept], 0x5A);  // nothing written past the size
    }
}

TEST(RunStream, OutputIsCutAtTheLimitButTheWholeStreamIsChecked) {
    // A literal of 3 pixels, then a run of 129.
    const bytes stream = {0x02, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x80, 20, 30, 40, 50};
    const test::ExactBytes exact(stream);
    // Ten bytes have room for two whole pixels, so the literal's third is dropped.
    EXPECT_EQ(decode_run_stream(exact.span(), 0, 10), (bytes{3, 2, 1, 4, 7, 6, 5, 8}));
    const auto cut_in_run = decode_run_stream(exact.span(), 0, 20);
    ASSERT_TRUE(cut_in_run);
    EXPECT_EQ(cut_in_run->size(), 20u);
    // The literal fills 12 of the 20 bytes, leaving 8 for two pixels of the run.
    EXPECT_EQ(bytes(cut_in_run->end() - 4, cut_in_run->end()), (bytes{40, 30, 20, 50}));

    const bytes broken(stream.begin(), stream.end() - 2);  // the run's last two pixel bytes missing
    const test::ExactBytes exact_broken(broken);
    testing::internal::CaptureStderr();
    // The first pixel already fills the limit of 4, yet the broken run behind it still fails the
    // call: its header is at 13, so it would end at 13 + 1 + 4 = 18.
    EXPECT_FALSE(decode_run_stream(exact_broken.span(), 0, 4));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error reading stream at offset: 18\n");
}

}  // namespace
