/*
 * Creates an opaque picture and fills rectangles in it, each first cut by clipped() so that the
 * writes stay inside the pixel buffer.
 */
#include "export/image/rgba_image.hpp"

#include <algorithm>

RgbaImage::RgbaImage(std::uint32_t width, std::uint32_t height, Rgb fill_colour)
    : width(width), height(height), pixels(static_cast<std::size_t>(width) * height * 4) {
    fill({0, 0, width, height}, fill_colour);
}

PixelRect RgbaImage::clipped(PixelRect rect) const noexcept {
    const std::uint32_t x0 = std::min(rect.x, width);
    const std::uint32_t y0 = std::min(rect.y, height);
    // The sum is taken in 64 bits because x + width can pass 32. In a picture 100 wide, x 90 with
    // width 20 is cut to width 10, and x 120 gives both edges 100, so width 0.
    const std::uint32_t x1 = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{rect.x} + rect.width, width));
    const std::uint32_t y1 =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{rect.y} + rect.height, height));
    return {x0, y0, x1 - x0, y1 - y0};
}

void RgbaImage::fill(PixelRect rect, Rgb colour) noexcept {
    const PixelRect r = clipped(rect);
    for (std::uint32_t y = r.y; y < r.y + r.height; ++y) {
        std::uint8_t* p = at(r.x, y);
        for (std::uint32_t x = 0; x < r.width; ++x, p += 4) {
            p[0] = colour.r;
            p[1] = colour.g;
            p[2] = colour.b;
            p[3] = 0xFF;
        }
    }
}
