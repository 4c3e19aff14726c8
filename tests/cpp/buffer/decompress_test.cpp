/*
 * Checks the zlib inflate functions for their output, their message on standard error and the
 * point where a limit cuts them. One table of payloads feeds both the parameterised test and the
 * comparison of bounded calls with detail::decompress_span_zlib_fed, which serves as the
 * reference. Further tests cover joined spans, the reuse and trimming of InflateScratch, and a
 * mapped file that shrinks. inflate_spans returns a view into the scratch it is given, so the
 * tests compare that view before they use the same scratch for another inflate.
 */
#include "buffer/decompress.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "buffer/frame_fixtures.hpp"
#include "container/file_errors.hpp"
#include "container/mmap.hpp"

namespace {

using test::ByteBuilder;
using test::bytes;
using test::zlib_stream;

bytes cat(std::initializer_list<bytes> parts) {
    ByteBuilder b;
    for (const auto& p : parts) b.raw(p);
    return b.take();
}

// drop must not exceed b.size(), or the end of the range would lie before its beginning.
bytes cut(const bytes& b, std::size_t drop) { return bytes(b.begin(), b.end() - static_cast<std::ptrdiff_t>(drop)); }

const bytes small = {'f', 'r', 'a', 'm', 'e'};
// Variables at namespace scope are initialised from top to bottom, so small and large must stay
// above the tables and streams built from them.
const bytes large = test::pattern_pixels(30000, 3);  // 120000 bytes: many output steps

// A zlib stream whose header declares a window of 2^window_bits bytes (less than 32 KiB).
bytes small_window_stream(const bytes& raw, int window_bits) {
    // Zeroed allocator fields make zlib use its own default allocation functions.
    z_stream zs{};
    if (deflateInit2(&zs, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflate");
    // deflateBound gives room for the worst case, so a single deflate call with Z_FINISH can end
    // the stream; another return value means failure.
    bytes out(deflateBound(&zs, static_cast<uLong>(raw.size())));
    zs.next_in = const_cast<Bytef*>(raw.data());
    zs.avail_in = static_cast<uInt>(raw.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    const int ret = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    // Checked only after deflateEnd, so that the zlib state is released on the failure path too.
    if (ret != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

// The stream with its header rewritten to declare a 2^(cinfo + 8) byte window.
bytes declared_window(bytes stream, unsigned cinfo) {
    // The low four bits are the method, 8 for deflate, and the high four the window: cinfo 1 gives
    // 0x18 and declares 512 bytes.
    stream[0] = static_cast<std::uint8_t>(cinfo << 4 | 8);
    // Clears the five check bits and keeps the level and dictionary bits; the check has to be
    // computed anew because the first byte changed.
    stream[1] &= 0xE0;
    // The two header bytes, read as a big-endian number, must be a multiple of 31. With 0x18 and a
    // second byte 0x9C, masked to 0x80, the number is 6272, remainder 10; adding 21 gives 0x95 and
    // 6293 = 31 * 203. The outer % 31 turns 31 into 0 when the remainder is already 0.
    stream[1] |= static_cast<std::uint8_t>((31 - (stream[0] * 256u + stream[1]) % 31) % 31);
    return stream;
}

bytes corrupt_checksum(bytes stream) {
    // The last byte belongs to the Adler-32 trailer, so the compressed data stays valid and the
    // error shows only after the stream's whole output. The stream must not be empty.
    stream.back() ^= 0xFF;
    return stream;
}

// 4000 bytes repeated: the copies reach back further than a small window.
const bytes far_copies = [] {
    // Kept apart from b because a vector may not insert a range of its own elements. The copies in
    // the second half can lie 4000 bytes back, well beyond the 512 bytes that declared_window(...,
    // 1) announces.
    bytes half = test::pattern_pixels(1000, 11);
    bytes b = half;
    b.insert(b.end(), half.begin(), half.end());
    return b;
}();

// A failing case pairs a message with empty expected output. The name becomes part of the test's
// name, so it must be unique and hold only letters, digits or underscores.
struct InflateCase {
    std::string name;
    bytes payload;
    bytes expected;
    std::string message;  // standard error
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// InflateCase; without it a failure would print the raw bytes of the struct.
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
        // The size hint stays 0 here, so only the length of the pieces varies. A piece of one byte
        // even splits the two-byte stream header.
        const auto [stdout_text, stderr_text] =
            test::captured([&] { out = detail::decompress_span_zlib_fed(payload.span(), 0, feed); });
        EXPECT_EQ(out, c.expected) << "feed " << feed;
        EXPECT_EQ(stderr_text, c.message) << "feed " << feed;
    }
}

// Code -5 is zlib's Z_BUF_ERROR, seen here when the input ends too early, and -3 is Z_DATA_ERROR,
// for malformed input. NotAZlibHeader starts with 0x1234 = 4660, which is no multiple of 31.
// PresetDictionary has a valid check, 0x7820 = 31 * 992, so it is the dictionary flag that makes
// it fail. A failure anywhere in a payload empties the whole result, including streams that ended
// well before it.
const std::vector<InflateCase> inflate_cases = {
    InflateCase{"Empty", {}, {}, ""},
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
                                {}, "Decompression error: -3\n"},
    InflateCase{"ThreeStreamsOfMixedLevels",
                cat({zlib_stream(small, 1), zlib_stream(large, 0), zlib_stream(large, 9)}), cat({small, large, large}),
                ""},
    InflateCase{"SmallWindowHeader", small_window_stream(large, 10), large, ""},
    InflateCase{"SmallWindowAfterFullWindow", cat({zlib_stream(small), small_window_stream(large, 9), zlib_stream(small)}),
                cat({small, large, small}), ""},
    // zlib keeps its 32 KiB window whatever the header declares.
    InflateCase{"CopiesBeyondTheDeclaredWindow", declared_window(zlib_stream(far_copies), 1), far_copies, ""},
    InflateCase{"WindowTooLarge", declared_window(zlib_stream(small), 8), {}, "Decompression error: -3\n"},
    InflateCase{"SecondStreamChecksumCorrupt", cat({zlib_stream(large), corrupt_checksum(zlib_stream(small))}), {},
                "Decompression error: -3\n"}};

// Names each instance after its case instead of its index, so adding a row does not rename the
// others.
INSTANTIATE_TEST_SUITE_P(Payloads, DecompressTest, testing::ValuesIn(inflate_cases),
                         [](const testing::TestParamInfo<InflateCase>& info) { return info.param.name; });

TEST(DecompressSpans, JoinsSpansAndDropsOnlyTheOneThatFails) {
    test::Payload payload;
    // The two raw bytes fail the header check and cause the one message; the empty span adds
    // neither output nor a message.
    payload.add_stream(small).add_raw({0xDE, 0xAD}).add_stream(large).add_raw({});
    const span_source source = payload.source();
    // A reference into source, which therefore has to be a named variable that outlives the call.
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
    // Copied out by value, because the variant returned by source() is a temporary that ends with
    // this statement.
    const auto spans = std::get<std::vector<byte_span>>(payload.source());
    std::vector<std::uint8_t> one, joined;
    const auto [stdout_text, stderr_text] = test::captured([&] {
        one = decompress_span_zlib(spans[0], 0, 1000);
        // The limit counts across all spans: the first gives its full 1048576 bytes and the second
        // only 10 more.
        joined = decompress_spans_zlib(spans, 0, zeros.size() + 10);
    });
    EXPECT_EQ(one, bytes(1000, 0));
    EXPECT_EQ(joined, bytes(zeros.size() + 10, 0));
    EXPECT_EQ(stderr_text, "");
}

// zlib alone, the reference every bounded call must match whichever path it takes.
std::pair<bytes, std::string> zlib_reference(const bytes& payload, std::size_t limit) {
    const test::ExactBytes exact(payload);
    bytes out;
    // A piece size of UINT_MAX is far above these payload lengths, so zlib gets the input in one
    // go.
    const auto [stdout_text, stderr_text] =
        test::captured([&] { out = detail::decompress_span_zlib_fed(exact.span(), 0, UINT_MAX, limit); });
    return {out, stderr_text};
}

// Payloads beyond the table: a large output that compresses well, damaged after a point.
const bytes zeros_then_pattern = cat({bytes(std::size_t{1} << 20, 0), large});

TEST(DecompressFastPath, AgreesWithZlibAtEveryLimit) {
    std::vector<std::pair<std::string, bytes>> payloads;
    for (const InflateCase& c : inflate_cases) payloads.emplace_back(c.name, c.payload);
    payloads.emplace_back("ZerosThenPattern", zlib_stream(zeros_then_pattern));
    payloads.emplace_back("CorruptAfterLongOutput", corrupt_checksum(zlib_stream(zeros_then_pattern)));
    payloads.emplace_back("GarbageAfterTwoStreams", cat({zlib_stream(large), zlib_stream(small), {0xFF, 0xFF}}));
    // Shared by all payloads and limits, so bytes left over from an earlier call would show up as
    // a mismatch.
    InflateScratch scratch;
    for (const auto& [name, payload] : payloads) {
        // This is 0 for a payload that fails, which is why the list below subtracts (full > 0) and
        // not 1: the limit cannot wrap round.
        const std::size_t full = zlib_reference(payload, SIZE_MAX).first.size();
        const test::ExactBytes exact(payload);
        // The limits lie on and beside the places where streams end. For GarbageAfterTwoStreams
        // full is 0, yet limit 120003 falls inside the second stream, after the 120000 bytes of
        // the first and before the garbage is reached.
        for (std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{1000}, small.size() + 1,
                                  large.size(), large.size() + 3, full - (full > 0), full, full + 1, std::size_t{1} << 24,
                                  SIZE_MAX}) {
            SCOPED_TRACE(name + " limit " + std::to_string(limit));
            const auto [expected, message] = zlib_reference(payload, limit);
            bytes out;
            // Not const, since std::tie assigns the second call's output to the same two strings.
            auto [stdout_text, stderr_text] = test::captured([&] { out = decompress_span_zlib(exact.span(), 0, limit); });
            EXPECT_EQ(out, expected);
            EXPECT_EQ(stderr_text, message);
            byte_span view;
            std::tie(stdout_text, stderr_text) =
                test::captured([&] { view = inflate_spans({exact.span()}, limit, scratch); });
            EXPECT_EQ(bytes(view.begin(), view.end()), expected);
            EXPECT_EQ(stderr_text, message);
        }
    }
}

TEST(DecompressFastPath, CutsAtTheLimitEvenWhenTheDataAfterItIsCorrupt) {
    // The second stream has a valid header, 0x789C = 31 * 996, but its first block is of the
    // reserved type 3, so it fails before giving any output.
    const bytes payload = cat({zlib_stream(zeros_then_pattern), {0x78, 0x9C, 0xFF, 0xFF, 0xFF}});
    const test::ExactBytes exact(payload);
    InflateScratch scratch;
    // The second limit is exactly the length of the first stream, 1168576 bytes; even there the
    // damaged stream behind it must cause no message.
    for (std::size_t limit : {std::size_t{4096}, zeros_then_pattern.size()}) {
        byte_span view;
        const auto [stdout_text, stderr_text] =
            test::captured([&] { view = inflate_spans({exact.span()}, limit, scratch); });
        EXPECT_EQ(bytes(view.begin(), view.end()), bytes(zeros_then_pattern.begin(), zeros_then_pattern.begin() + limit));
        EXPECT_EQ(stderr_text, "");
    }
    // This limit is never reached, so the damage is met and the good first stream is dropped with
    // the rest of the span.
    const auto [stdout_text, stderr_text] =
        test::captured([&] { EXPECT_TRUE(inflate_spans({exact.span()}, SIZE_MAX / 2, scratch).empty()); });
    EXPECT_EQ(stderr_text, "Decompression error: -3\n");
}

TEST(DecompressFastPath, SpansJoinAndAFailingOneAddsNothingAtEveryLimit) {
    test::Payload payload;
    payload.add_stream(small)
        .add_raw(cat({zlib_stream(large), corrupt_checksum(zlib_stream(small))}))  // fails after a good stream
        .add_stream(large)
        .add_raw(small_window_stream(large, 12))
        .add_raw({})
        .add_stream(small);
    const auto spans = std::get<std::vector<byte_span>>(payload.source());
    // The second span is missing here because it fails when read to its end.
    const bytes all = cat({small, large, large, small});
    InflateScratch scratch;
    for (std::size_t limit : {std::size_t{3}, small.size(), small.size() + 1, small.size() + large.size() + 7,
                              all.size() - 1, all.size(), all.size() + 1, SIZE_MAX}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        // Under a limit that cuts inside the second span, its bytes are kept in place of the
        // third's. Both start with large, so the expected bytes are the same: limit 6 gives small
        // and the first byte of large either way.
        const bytes expected(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(limit, all.size())));
        // The second span fails at its second stream: a limit that cuts before it ends the
        // span's output there, without a message (and the span's output is kept).
        const std::string message = limit > small.size() + large.size() ? "Decompression error: -3\n" : "";
        // With limit 120012 the first span takes 5 bytes and leaves 120007, more than the 120005
        // the second could give. Its bad checksum is therefore reached, the message appears, and
        // the third span supplies the bytes instead.
        bytes out;
        auto [stdout_text, stderr_text] = test::captured([&] { out = decompress_spans_zlib(spans, 0, limit); });
        EXPECT_EQ(out, expected);
        EXPECT_EQ(stderr_text, message);
        byte_span view;
        std::tie(stdout_text, stderr_text) = test::captured([&] { view = inflate_spans(spans, limit, scratch); });
        EXPECT_EQ(bytes(view.begin(), view.end()), expected);
        EXPECT_EQ(stderr_text, message);
    }
}

TEST(InflateScratch, IsReusedAcrossCallsOfDifferentSizes) {
    const bytes big = zlib_stream(zeros_then_pattern);
    const bytes little = zlib_stream(small);
    const bytes middle = zlib_stream(large);
    InflateScratch& scratch = thread_scratch();
    // Starts at 0 because the thread's scratch may already have grown in an earlier test; only
    // later calls are held to a real minimum.
    std::size_t capacity = 0;
    // Small and large outputs alternate, so the scratch has to grow, serve shorter results and
    // then a long one again.
    for (const bytes* payload : {&little, &big, &middle, &little, &big}) {
        const test::ExactBytes exact(*payload);
        const bytes expected = zlib_reference(*payload, SIZE_MAX).first;
        // The 100 spare bytes keep the limit from being reached, so each stream is read to its
        // end.
        const byte_span view = inflate_spans({exact.span()}, expected.size() + 100, scratch);
        EXPECT_EQ(bytes(view.begin(), view.end()), expected);
        EXPECT_GE(scratch.capacity(), capacity);  // never shrinks
        capacity = scratch.capacity();
    }
}

TEST(InflateScratch, VectorCallsLeaveTheThreadScratchViewAlone) {
    const test::ExactBytes first(zlib_stream(large));
    const test::ExactBytes second(zlib_stream(zeros_then_pattern));
    // The view points into the thread's scratch. If the two vector calls below inflated through
    // that same scratch, their longer output would overwrite it before the last check.
    const byte_span view = inflate_spans({first.span()}, SIZE_MAX / 4, thread_scratch());
    EXPECT_EQ(decompress_span_zlib(second.span(), 0, std::size_t{1} << 24), zeros_then_pattern);
    EXPECT_EQ(decompress_spans_zlib({second.span()}, 0, std::size_t{1} << 24), zeros_then_pattern);
    EXPECT_EQ(bytes(view.begin(), view.end()), large);
}

TEST(InflateScratch, TrimKeepsTheFrontAndGivesBackTheRest) {
    InflateScratch scratch;
    const std::size_t size = std::size_t{16} << 20;
    scratch.reserve(size);
    ASSERT_GE(scratch.capacity(), size);
    std::memset(scratch.data(), 0xAB, size);
    // Bytes written directly through data() are unknown to the scratch, so they have to be
    // reported before written() can count them.
    scratch.note_written(size);
    EXPECT_EQ(scratch.written(), size);
    // With huge pages of 2 MiB, 3 MiB rounds up to two pages, hence the bound of 4 MiB below.
    scratch.trim(std::size_t{3} << 20);
    EXPECT_LE(scratch.written(), std::size_t{4} << 20);  // kept in whole huge pages
    EXPECT_EQ(scratch.data()[(std::size_t{3} << 20) - 1], 0xAB);
    // The memory past the trimmed part stays addressable; only its content is gone.
    EXPECT_EQ(scratch.data()[size - 1], 0);  // given back: reads as fresh zero pages
    // Growing keeps what it is asked to keep.
    scratch.grow(size * 4, std::size_t{1} << 20);
    EXPECT_EQ(scratch.data()[(std::size_t{1} << 20) - 1], 0xAB);
}

TEST(InflateScratch, AHugeOutputDoesNotStayResidentAfterASmallOne) {
    // 80 MiB lies above the 64 MiB that may remain written after the small inflate below.
    const bytes huge_zeros(std::size_t{80} << 20, 0);
    const test::ExactBytes huge(zlib_stream(huge_zeros, 1));
    const test::ExactBytes little(zlib_stream(small));
    InflateScratch scratch;
    EXPECT_EQ(inflate_spans({huge.span()}, huge_zeros.size(), scratch).size(), huge_zeros.size());
    EXPECT_GE(scratch.written(), huge_zeros.size());
    // The release happens within this call: written() was at least 80 MiB before it and must be at
    // most 64 MiB afterwards.
    const byte_span view = inflate_spans({little.span()}, 1000, scratch);
    EXPECT_EQ(bytes(view.begin(), view.end()), small);
    EXPECT_LE(scratch.written(), std::size_t{64} << 20);
}

TEST(DecompressSpans, NoSpansGiveNothing) { EXPECT_TRUE(decompress_spans_zlib({}).empty()); }

// A payload in a mapped file cut to a third before the inflate: every way in reports
// the change, none dies of the pages the cut took away, none writes a diagnostic.
TEST(DecompressMapped, AFileCutShortThrowsFileChanged) {
    bytes raw(1 << 19);
    std::mt19937 noise(5);
    // Random bytes hardly compress, so the stream stays near 512 KiB and cutting it to a third
    // removes many whole pages. The fixed seed repeats the same bytes on each run.
    for (auto& b : raw) b = static_cast<std::uint8_t>(noise());
    const bytes stream = zlib_stream(raw);
    std::string dir = (std::filesystem::temp_directory_path() / "vorlen_cut_XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs the string's writable buffer, and path can
    // be built only afterwards.
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    const std::string path = dir + "/payload.vorlen";

    const std::vector<std::pair<std::string, std::function<void(const byte_span&)>>> calls{
        {"inflate_spans", [](const byte_span& s) { inflate_spans({s}, 1 << 20, thread_scratch()); }},
        {"decompress_span_zlib", [](const byte_span& s) { decompress_span_zlib(s); }},
        {"decompress_spans_zlib", [](const byte_span& s) { decompress_spans_zlib({s}, 0, 1 << 20); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        // The previous pass left the file cut, so it is written in full again. The temporary
        // stream closes at the end of the statement, which flushes the data before the file is
        // mapped.
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
        mio::mmap_source mapping(path);
        // Proves that the mapping inflates properly while the file is whole, so the later
        // exception can come only from the cut.
        EXPECT_EQ(decompress_span_zlib(mapping.bytes()), raw);
        // The mapping keeps its old length; touching its pages beyond the new end of the file
        // would raise SIGBUS.
        std::filesystem::resize_file(path, stream.size() / 3);
        const auto [stdout_text, stderr_text] = test::captured([&] {
            // Caught inside the captured call, so the output is still collected and can be checked
            // to be empty.
            try {
                call(mapping.bytes());
                ADD_FAILURE() << "no exception";
            } catch (const file_changed_error& e) {
                EXPECT_EQ(e.code(), ESTALE);
            }
        });
        EXPECT_EQ(stdout_text + stderr_text, "");
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
