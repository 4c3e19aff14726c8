#pragma once
// The match finder of the Huffman coder: matches looked for at a few fixed distances
// only (the byte, the pixel and the row before), no search; positions where none can
// start are passed over many at a time.

#include <cstddef>
#include <cstdint>
#include <vector>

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

// Reads a block's matches from p[at..n) until the block is full; returns where it
// stopped. A match is taken at the longest of the distances, when at least min_match
// bytes long, and reaches back no further than p.
std::size_t collect(const std::uint8_t* p, std::size_t at, std::size_t n, NearDistances distances, Tokens& tokens);

}  // namespace png::near
