#include "buffer/decompress.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "buffer/frame_fixtures.hpp"

namespace {

using test::ByteBuilder;
using test::bytes;
using test::zlib_stream;

bytes cat(std::initializer_list<bytes> parts) {
    ByteBuilder b;
    for (const auto& p : parts) b.raw(p);
    return b.take();
}

bytes cut(const bytes& b, std::size_t drop) { return bytes(b.begin(), b.end() - static_cast<std::ptrdiff_t>(drop)); }

const bytes small = {'f', 'r', 'a', 'm', 'e'};
const bytes large = test::pattern_pixels(30000, 3);  // 120000 bytes: many output steps

struct InflateCase {
    std::string name;
    bytes payload;
    bytes expected;
    std::string message;  // standard error
};

void PrintTo(const InflateCase& c, std::ostream* os) { *os << c.name; }

class DecompressTest : public testing::TestWithParam<InflateCase> {};

TEST_P(DecompressTest, InflatesOrReports) {
    const InflateCase& c = GetParam();
    const test::ExactBytes payload(c.payload);
    // The size hint only reserves: every hint gives the same result.
    for (std::size_t hint : {std::size_t{0}, std::size_t{7}, std::size_t{1} << 20}) {
        std::vector<std::uint8_t> out;
        const auto [stdout_text, stderr_text] = test::captured([&] { out = decompress_span_zlib(payload.span(), hint); });
        EXPECT_EQ(out, c.expected) << "hint " << hint;
        EXPECT_EQ(stderr_text, c.message) << "hint " << hint;
        EXPECT_EQ(stdout_text, "");
    }
    // Input handed over in pieces (as spans beyond 4 GiB are) gives the same result.
    for (std::size_t feed : {std::size_t{1}, std::size_t{3}, std::size_t{1000}}) {
        std::vector<std::uint8_t> out;
        const auto [stdout_text, stderr_text] =
            test::captured([&] { out = detail::decompress_span_zlib_fed(payload.span(), 0, feed); });
        EXPECT_EQ(out, c.expected) << "feed " << feed;
        EXPECT_EQ(stderr_text, c.message) << "feed " << feed;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, DecompressTest,
    testing::Values(InflateCase{"Empty", {}, {}, ""},
                    InflateCase{"OneStream", zlib_stream(small), small, ""},
                    InflateCase{"OutputOfManySteps", zlib_stream(large, 9), large, ""},
                    InflateCase{"StoredBlocks", zlib_stream(large, 0), large, ""},
                    InflateCase{"TwoStreams", cat({zlib_stream(large), zlib_stream(small)}), cat({large, small}), ""},
                    InflateCase{"Truncated", cut(zlib_stream(large), 10), {}, "Decompression error: -5\n"},
                    InflateCase{"NotAZlibHeader", {0x12, 0x34, 0x56, 0x78, 0x9A}, {}, "Decompression error: -3\n"},
                    InflateCase{"TrailingGarbage", cat({zlib_stream(small), {0x00, 0x01, 0x02}}), {},
                                "Decompression error: -3\n"},
                    // A second stream cut short throws away the first one's output too.
                    InflateCase{"SecondStreamTruncated", cat({zlib_stream(small), cut(zlib_stream(large), 4)}), {},
                                "Decompression error: -5\n"},
                    InflateCase{"LoneHeaderByteAfterStream", cat({zlib_stream(small), {0x78}}), {},
                                "Decompression error: -5\n"},
                    // Header with the preset-dictionary flag: reported as corrupt data.
                    InflateCase{"PresetDictionary", {0x78, 0x20, 0, 0, 0, 1, 0x03, 0x00}, {},
                                "Decompression error: -3\n"},
                    InflateCase{"CorruptChecksum",
                                [] {
                                    bytes b = zlib_stream(small);
                                    b.back() ^= 0xFF;
                                    return b;
                                }(),
                                {}, "Decompression error: -3\n"}),
    [](const testing::TestParamInfo<InflateCase>& info) { return info.param.name; });

TEST(DecompressSpans, JoinsSpansAndDropsOnlyTheOneThatFails) {
    test::Payload payload;
    payload.add_stream(small).add_raw({0xDE, 0xAD}).add_stream(large).add_raw({});
    const span_source source = payload.source();
    const auto& spans = std::get<std::vector<byte_span>>(source);
    std::vector<std::uint8_t> out;
    const auto [stdout_text, stderr_text] = test::captured([&] { out = decompress_spans_zlib(spans, 1 << 16); });
    EXPECT_EQ(out, cat({small, large}));
    EXPECT_EQ(stderr_text, "Decompression error: -3\n");
}

TEST(DecompressLimit, OutputIsCutAtTheLimitWithoutAMessage) {
    const bytes zeros(std::size_t{1} << 20, 0);  // a megabyte in about a kilobyte
    test::Payload payload;
    payload.add_stream(zeros).add_stream(zeros);
    const auto spans = std::get<std::vector<byte_span>>(payload.source());
    std::vector<std::uint8_t> one, joined;
    const auto [stdout_text, stderr_text] = test::captured([&] {
        one = decompress_span_zlib(spans[0], 0, 1000);
        joined = decompress_spans_zlib(spans, 0, zeros.size() + 10);
    });
    EXPECT_EQ(one, bytes(1000, 0));
    EXPECT_EQ(joined, bytes(zeros.size() + 10, 0));
    EXPECT_EQ(stderr_text, "");
}

TEST(DecompressSpans, NoSpansGiveNothing) { EXPECT_TRUE(decompress_spans_zlib({}).empty()); }

}  // namespace
