#pragma once
// Deflate blocks of literals only: each byte coded by a Huffman code fitted to its
// block, no matches searched. Filtered grainy colour has few repeats worth a match, and
// coding it this way is both smaller than deflating it with matches and several times
// faster (about 2.5 ns a byte). zlib's Z_HUFFMAN_ONLY makes the same kind of stream at
// a fifth of the speed.

#include <cstddef>
#include <cstdint>

// The most bytes literals_deflate writes for `size` bytes: a block that codes larger
// than its bytes is stored instead.
std::size_t literals_deflate_bound(std::size_t size) noexcept;

// Writes a raw deflate stream of the `size` bytes at `in` to `out` (room for
// literals_deflate_bound(size) bytes) and returns the bytes written. With `last` the
// stream's final block ends the data; without, the stream ends on a byte boundary
// with no final block (an empty stored block, as a sync flush ends), so that another
// stream may follow and continue the data.
std::size_t literals_deflate(const std::uint8_t* in, std::size_t size, bool last, std::uint8_t* out);
