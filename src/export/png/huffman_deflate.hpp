#pragma once
// Deflate blocks coded by Huffman codes fitted to each block, with matches looked for at
// a few fixed distances only (no search): the byte, the pixel and the row before, where
// flat fills and repeated rows of a picture repeat. Filtered grainy colour has few
// repeats worth a match and codes in literals alone, smaller than deflating it with
// searched matches and several times faster (about 2.5 ns a byte); flat runs code in
// long matches. zlib's Z_HUFFMAN_ONLY and Z_RLE make the same kinds of stream at a
// fraction of the speed.

#include <cstddef>
#include <cstdint>
#include <span>

// The distances matches are looked for at: each from 1 to 32768, 0 for none.
using NearDistances = std::span<const std::uint32_t>;

// The most bytes near_match_deflate writes for `size` bytes: a block that codes larger
// than its bytes is stored instead.
std::size_t literals_deflate_bound(std::size_t size) noexcept;

// Writes a raw deflate stream of the `size` bytes at `in` to `out` (room for
// literals_deflate_bound(size) bytes) and returns the bytes written. Matches reach back
// no further than `in`. With `last` the stream's final block ends the data; without,
// the stream ends on a byte boundary with no final block (an empty stored block, as a
// sync flush ends), so that another stream may follow and continue the data.
std::size_t near_match_deflate(const std::uint8_t* in, std::size_t size, NearDistances distances, bool last,
                               std::uint8_t* out);

// The bytes near_match_deflate writes for the same input, found without writing them
// (half the time on grainy rows): for weighing plans.
std::size_t near_match_deflate_size(const std::uint8_t* in, std::size_t size, NearDistances distances, bool last);

// The same stream in literals only, no matches.
std::size_t literals_deflate(const std::uint8_t* in, std::size_t size, bool last, std::uint8_t* out);
