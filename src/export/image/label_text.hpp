#pragma once
// Text of the contact sheet's labels: UTF-8 strings rendered by FreeType in DejaVu
// Sans, whose bytes are compiled into the library, anti-aliased onto an opaque picture.
// Each LabelFont holds its own FreeType library and face: one per thread.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "export/image/rgba_image.hpp"

// The embedded font file (DejaVu Sans).
std::span<const std::uint8_t> label_font_data();

class LabelFont {
public:
    // Text `pixel_size` pixels high (the em size). Throws std::runtime_error when
    // FreeType cannot load the font at that size.
    explicit LabelFont(std::uint32_t pixel_size);
    ~LabelFont();
    LabelFont(const LabelFont&) = delete;
    LabelFont& operator=(const LabelFont&) = delete;

    // Distance between the baselines of two lines, and from a line's top to its baseline.
    std::uint32_t line_height() const noexcept;
    std::uint32_t ascent() const noexcept;
    // Width of the text's advance. Malformed UTF-8 reads as U+FFFD.
    std::uint32_t measure(std::string_view utf8) const;
    // Draws one line of text whose top is at (x, top) in `colour` over what is there,
    // only inside `clip`. Returns the x after the last glyph.
    std::uint32_t draw(RgbaImage& image, std::uint32_t x, std::uint32_t top, std::string_view utf8, Rgb colour,
                       PixelRect clip) const;

private:
    struct Face;
    std::unique_ptr<Face> face_;
};
