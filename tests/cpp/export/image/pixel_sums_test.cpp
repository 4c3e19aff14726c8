#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "export/image/pixel_sums.hpp"

namespace {

// Rectangles of every width around the vector's 16 pixels and the 32-bit lanes'
// capacity, in rows of a wider image, with bytes at 255 where a lane could overflow,
// varied bytes (clear runs among them) elsewhere; each against the sums written out
// pixel by pixel.
TEST(PixelSums, EqualTheSumsPixelByPixel) {
    struct Case {
        std::uint64_t cols, rows;
        bool opaque_white;
    };
    const Case cases[] = {{0, 1, false},  {1, 1, false},     {15, 2, false},         {16, 1, false},
                          {17, 3, false}, {33, 20, false},   {(1U << 15) - 1, 1, true}, {(1U << 15) + 7, 1, true},
                          {20, 3000, true}, {(1U << 17) + 3, 1, true}, {70001, 1, false}};
    for (const Case& c : cases) {
        const std::uint64_t stride_pixels = c.cols + 5;
        std::vector<std::uint8_t> p(stride_pixels * c.rows * 4, 255);
        std::uint32_t x = 12345;
        if (!c.opaque_white) {
            for (std::size_t i = 0; i < p.size(); ++i) {
                x = x * 1664525U + 1013904223U;
                p[i] = static_cast<std::uint8_t>(x >> 24);
                if (i % 4 == 3 && (i / 4 / 24) % 2 == 0) p[i] = 0;  // clear runs
            }
        }
        std::uint64_t want[4] = {0, 0, 0, 0};
        std::uint8_t peak = 0;
        for (std::uint64_t r = 0; r < c.rows; ++r) {
            for (std::uint64_t i = r * stride_pixels; i < r * stride_pixels + c.cols; ++i) {
                for (int k = 0; k < 3; ++k) want[k] += std::uint64_t{p[i * 4 + 3]} * p[i * 4 + k];
                want[3] += p[i * 4 + 3];
                peak = std::max(peak, p[i * 4 + 3]);
            }
        }
        const PixelSums got = sum_pixels(p.data(), stride_pixels * 4, c.cols, c.rows);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(got.sums[k], want[k]) << c.cols << " x " << c.rows << ", channel " << k;
        EXPECT_EQ(got.peak, peak) << c.cols << " x " << c.rows;
    }
}

}  // namespace
