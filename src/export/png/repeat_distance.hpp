#pragma once
// The distance at which a picture's rows repeat beyond the byte, the pixel and the row
// before: a screentone's dots every few pixels, hatching every few rows. The Huffman
// coder looks for matches there too, which codes such rows in long matches where
// otherwise they were literals (a grid of dots six pixels apart: 266 kB -> 18 kB).

#include <cstddef>
#include <cstdint>

namespace png {

// The pixel periods, from 2 to this many pixels, and the rows 2 to 4 back, that
// repeat_distance weighs.
constexpr std::size_t max_repeat_pixels = 16;

// Of the distances weighed, the one at which a match can start at the most positions of
// `size` bytes of rows of `stride` bytes at `rows` (an eighth of them, spread over all)
// where none can one byte, one pixel or one row back; 0 when that is under a sixteenth
// of the positions weighed.
std::uint32_t repeat_distance(const std::uint8_t* rows, std::size_t size, std::size_t stride) noexcept;

}  // namespace png
