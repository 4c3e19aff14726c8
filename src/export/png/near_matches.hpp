#pragma once
// The match finder of the Huffman coder: matches looked for at a few fixed distances
// only (the byte, the pixel and the row before, and the rows' own repeats), no search;
// positions where none can start are passed over many at a time.

#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "export/png/huffman_deflate.hpp"

namespace png::near {

// Shorter repeats code smaller as literals in filtered colour (measured on painted
// gradients and grain); flat fills and empty rows repeat for hundreds of bytes.
constexpr std::size_t min_match = 16;
constexpr std::size_t max_match = 258;
constexpr std::size_t window = 32768;
// A block ends after this many literals and matches: Huffman codes fitted to parts of
// a frame follow its changes of content, and each block's input is at least this long.
constexpr std::size_t block_tokens = 1u << 15;

// A block's matches, in order; the bytes between them are literals.
struct Match {
    std::uint32_t at;  // from the block's first byte
    std::uint16_t length;
    std::uint16_t distance;
};

struct Tokens {
    std::vector<Match> matches;
    std::size_t bytes = 0;  // of input they stand for
};

// Bit k set where p[at + k] equals the byte d back, for k below 64 (at + 64 <= n, d <= at).
inline std::uint64_t equal_bytes(const std::uint8_t* p, std::size_t at, std::size_t d) noexcept {
    std::uint64_t mask = 0;
#if defined(__SSE2__)
    for (unsigned k = 0; k < 64; k += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + k - d));
        mask |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)))} << k;
    }
#else
    for (unsigned k = 0; k < 64; ++k) mask |= std::uint64_t{p[at + k] == p[at + k - d]} << k;
#endif
    return mask;
}

// Bit k set where a match of at least min_match bytes may start at at + k, for k below
// 64 - min_match: the positions whose next min_match bytes all equal those d back for
// one of the distances.
inline std::uint64_t match_starts(const std::uint8_t* p, std::size_t at, NearDistances distances) noexcept {
    std::uint64_t starts = 0;
    for (const std::uint32_t d : distances) {
        if (d == 0 || d > at || d > window) continue;
        std::uint64_t m = equal_bytes(p, at, d);
        for (unsigned run = 1; run < min_match; run *= 2) m &= m >> run;  // bits k..k+min_match-1 all set
        starts |= m;
    }
    return starts & ((std::uint64_t{1} << (64 - min_match)) - 1);
}

// Reads a block's matches from p[at..n) until the block is full; returns where it
// stopped. A match is taken at the longest of the distances, when at least min_match
// bytes long, and reaches back no further than p.
std::size_t collect(const std::uint8_t* p, std::size_t at, std::size_t n, NearDistances distances, Tokens& tokens);

}  // namespace png::near
