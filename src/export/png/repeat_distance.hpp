#pragma once
// The distances at which a picture's rows repeat beyond the byte, the pixel and the row
// before: a screentone's dots every few pixels across, a few rows straight down (where a
// tone cut to a shape starts and stops) and, on a slanted grid, a few rows down and a
// few pixels aside; hatching every few rows. The Huffman coder looks for
// matches there too, which codes such rows in long matches where otherwise they were
// literals (a grid of dots six pixels apart in rounded shapes: 266 kB -> 14.5 kB).

#include <array>
#include <cstddef>
#include <cstdint>

namespace png {

// The pixel periods, from 2 to this many pixels, and the rows 2 to 4 back, that are
// weighed first.
constexpr std::size_t max_repeat_pixels = 16;

// Up to six distances, each at most the window, in no order; 0 past the last.
constexpr std::size_t max_repeats = 6;
using Repeats = std::array<std::uint32_t, max_repeats>;

// Of `size` bytes of rows of `stride` bytes at `rows` (a part of them, spread over
// all), the distance at which a match can start at the most positions where none can
// one byte, one pixel or one row back, when that is a sixteenth of the positions or
// more; then, when there is one, the rows two to four back when it is a period of
// pixels, and the two distances of one to four rows back and fewer pixels aside than
// its period (or 16) where the most further matches can start, when they close a
// quarter of the positions left open and 1/256 of all.
Repeats repeat_distances(const std::uint8_t* rows, std::size_t size, std::size_t stride) noexcept;

}  // namespace png
