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

// The data deflated in `pieces` streams, each but the last ending without a final block.
bytes deflated(const bytes& data, std::size_t pieces) {
    bytes out;
    for (std::size_t k = 0; k < pieces; ++k) {
        const std::size_t first = data.size() * k / pieces;
        const std::size_t size = data.size() * (k + 1) / pieces - first;
        const std::size_t at = out.size();
        out.resize(at + literals_deflate_bound(size));
        const std::size_t n = literals_deflate(data.data() + first, size, k + 1 == pieces, out.data() + at);
        EXPECT_LE(n, literals_deflate_bound(size));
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

}  // namespace
