#include "export/png/huffman_deflate.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

// zlib's inflate of a raw deflate stream; nullopt-like empty result with ok = false
// when zlib refuses it or it does not end where the data ends.
bool inflates_to(const bytes& stream, const bytes& expect) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    bytes out(expect.size() + 16);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int done = inflate(&z, Z_FINISH);
    const bool whole = done == Z_STREAM_END && z.avail_in == 0 && z.total_out == expect.size();
    inflateEnd(&z);
    return whole && std::equal(expect.begin(), expect.end(), out.begin());
}

// The data deflated in `pieces` streams, each but the last ending without a final block,
// with matches at `distances` (none: literals only).
bytes deflated(const bytes& data, std::size_t pieces, NearDistances distances = {}) {
    bytes out;
    for (std::size_t k = 0; k < pieces; ++k) {
        const std::size_t first = data.size() * k / pieces;
        const std::size_t size = data.size() * (k + 1) / pieces - first;
        const std::size_t at = out.size();
        out.resize(at + literals_deflate_bound(size));
        const bool last = k + 1 == pieces;
        const std::size_t n = distances.empty() ? literals_deflate(data.data() + first, size, last, out.data() + at)
                                                : near_match_deflate(data.data() + first, size, distances, last, out.data() + at);
        EXPECT_LE(n, literals_deflate_bound(size));
        EXPECT_EQ(near_match_deflate_size(data.data() + first, size, distances, last), n);  // what a plan weighs
        out.resize(at + n);
    }
    return out;
}

// Byte counts in the ratios of the Fibonacci numbers: the plain Huffman code of such
// counts is deeper than deflate's 15 bits, so the code must be limited.
bytes fibonacci_counts() {
    bytes data;
    std::uint64_t a = 1, b = 1;
    for (int symbol = 0; symbol < 26; ++symbol) {
        data.insert(data.end(), a, static_cast<std::uint8_t>(symbol * 7));
        b = std::exchange(a, a + b);
    }
    std::shuffle(data.begin(), data.end(), std::mt19937(3));
    return data;
}

TEST(LiteralsDeflate, EveryKindOfBlockInflatesBackWholeOrInPieces) {
    std::mt19937 rng(9);
    auto made = [&](std::size_t n, auto byte) {
        bytes data(n);
        for (std::size_t i = 0; i < n; ++i) data[i] = byte(i);
        return data;
    };
    const struct {
        const char* kind;
        bytes data;
    } cases[] = {
        {"empty", {}},
        {"one byte", {42}},
        {"one value", made(200000, [](std::size_t) { return std::uint8_t{7}; })},
        {"grain", made(300000, [&](std::size_t i) { return static_cast<std::uint8_t>(i % 5 + rng() % 4); })},
        {"noise, stored", made(150000, [&](std::size_t) { return static_cast<std::uint8_t>(rng()); })},
        {"a block and a byte", made(65536, [&](std::size_t) { return static_cast<std::uint8_t>(rng() % 16); })},
        {"rare bytes", made(100000, [](std::size_t i) { return static_cast<std::uint8_t>(i % 9973 == 0 ? i : 200); })},
        {"deeper than 15 bits", fibonacci_counts()},
    };
    for (const auto& c : cases) {
        for (const std::size_t pieces : {1, 2, 5}) {
            if (pieces > 1 && c.data.size() < pieces) continue;
            EXPECT_TRUE(inflates_to(deflated(c.data, pieces), c.data)) << c.kind << ", " << pieces << " piece(s)";
        }
    }
    const bytes grain = cases[3].data;
    EXPECT_LT(deflated(grain, 1).size(), grain.size() * 3 / 4);  // about 2.5 bits a byte of 8 values
}

// Rows of a picture of 1000-byte rows: flat fills and repeated rows coded in matches a
// byte, a pixel and a row back, runs past the longest match and across blocks, matches
// near the ends of pieces, distances past the data or the window ignored.
TEST(NearMatchDeflate, MatchesAtFixedDistancesInflateBackWholeOrInPieces) {
    std::mt19937 rng(4);
    constexpr std::size_t row = 1000;
    auto rows = [&](std::size_t count, auto byte) {
        bytes data(count * row);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = byte(i / row, i % row);
        return data;
    };
    const struct {
        const char* kind;
        bytes data;
    } cases[] = {
        {"empty", {}},
        {"shorter than a match", {1, 1, 1, 1, 1, 1, 1}},
        {"one value", bytes(300000, 0)},
        {"flat pixels", rows(90, [](std::size_t, std::size_t x) { return static_cast<std::uint8_t>(x % 4 * 50); })},
        {"fills with edges",
         rows(120, [](std::size_t y, std::size_t x) { return static_cast<std::uint8_t>(x < 300 + y ? 9 : x % 4); })},
        {"repeated noisy rows", rows(80, [&, line = bytes(row)](std::size_t y, std::size_t x) mutable {
             if (y == 0) line[x] = static_cast<std::uint8_t>(rng());
             return line[x];
         })},
        {"grain with short runs", rows(70, [&](std::size_t, std::size_t x) {
             return static_cast<std::uint8_t>(x % 37 < 20 ? 0 : rng() % 8);
         })},
        {"noise", rows(70, [&](std::size_t, std::size_t) { return static_cast<std::uint8_t>(rng()); })},
    };
    const std::uint32_t distances[] = {1, 4, row, 0, 40000, 32768};
    for (const auto& c : cases) {
        for (const std::size_t pieces : {1, 2, 5}) {
            if (pieces > 1 && c.data.size() < pieces) continue;
            EXPECT_TRUE(inflates_to(deflated(c.data, pieces, distances), c.data)) << c.kind << ", " << pieces << " piece(s)";
        }
    }
    EXPECT_LT(deflated(cases[2].data, 1, distances).size(), 2000u);                  // runs, not a bit a byte
    EXPECT_LT(deflated(cases[5].data, 1, distances).size(), cases[5].data.size() / 50);  // rows again, not noise
}

}  // namespace
