#pragma once
// An 8-bit RGBA picture in memory, row 0 at the top, rows packed: what the contact
// sheet and its labels draw into.

#include <cstddef>
#include <cstdint>
#include <vector>

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;

    bool operator==(const Rgb&) const = default;
};

// A rectangle of pixels: [x, x + width) x [y, y + height).
struct PixelRect {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const PixelRect&) const = default;
};

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width x height x 4 bytes

    RgbaImage() = default;
    // Opaque, filled with one colour.
    RgbaImage(std::uint32_t width, std::uint32_t height, Rgb fill);

    std::uint8_t* at(std::uint32_t x, std::uint32_t y) noexcept {
        return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
    }
    const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const noexcept {
        return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
    }
    // Fills the part of the rectangle that lies in the picture with an opaque colour.
    void fill(PixelRect rect, Rgb colour) noexcept;
    // The rectangle cut to the picture.
    PixelRect clipped(PixelRect rect) const noexcept;
};
