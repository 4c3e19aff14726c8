#pragma once
// The thumbnails' inner loop: over a rectangle of RGBA pixels, the sums of alpha x
// colour and of alpha (colour premultiplied), and the highest alpha. Exact integers
// whatever the rectangle's size.

#include <cstddef>
#include <cstdint>

struct PixelSums {
    std::uint64_t sums[4] = {0, 0, 0, 0};  // alpha x red, alpha x green, alpha x blue, alpha
    std::uint8_t peak = 0;                 // the highest alpha
};

// The sums of `rows` rows of `cols` pixels (4 bytes each, R G B A) from p, the rows
// `stride` bytes apart.
PixelSums sum_pixels(const std::uint8_t* p, std::size_t stride, std::uint64_t cols, std::uint64_t rows) noexcept;

// Asks the processor to fetch the rectangle's bytes ahead of their use (rows far apart
// are not fetched ahead on their own); at most a few hundred cache lines.
void prefetch_pixels(const std::uint8_t* p, std::size_t stride, std::uint64_t cols, std::uint64_t rows) noexcept;
