/*
 * Renders UTF-8 text through FreeType and blends it onto an RGBA picture. The constructor opens
 * the embedded font at one size and stores the line metrics; measure() and draw() then turn text
 * into code points and take glyphs from a cache that fills on first use. That cache changes even
 * though both methods are const, so calls on one LabelFont must not overlap. Both advance by the
 * same glyph widths, so they agree unless the clip ends the drawing early.
 */
#include "export/image/label_text.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <utf8.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

struct Glyph {
    std::int32_t left = 0;  // from the pen to the bitmap's first column
    std::int32_t top = 0;   // from the baseline up to the bitmap's first row
    std::uint32_t width = 0;
    std::uint32_t rows = 0;
    std::uint32_t advance = 0;
    std::vector<std::uint8_t> coverage;  // rows x width
};

std::u32string code_points(std::string_view utf8) {
    std::string valid;
    // Malformed sequences are replaced first, because utf8to32 throws on them.
    utf8::replace_invalid(utf8.begin(), utf8.end(), std::back_inserter(valid));
    std::u32string out;
    utf8::utf8to32(valid.begin(), valid.end(), std::back_inserter(out));
    return out;
}

}  // namespace

struct LabelFont::Face {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    std::uint32_t line_height = 0;
    std::uint32_t ascent = 0;
    std::unordered_map<char32_t, Glyph> glyphs;

    // The face goes before the library it belongs to. The null checks let a partly opened Face be
    // destroyed when the LabelFont constructor throws.
    ~Face() {
        if (face != nullptr) FT_Done_Face(face);
        if (library != nullptr) FT_Done_FreeType(library);
    }

    const Glyph& glyph(char32_t c) {
        if (auto it = glyphs.find(c); it != glyphs.end()) return it->second;
        Glyph g;
        // Characters the font lacks show its missing-glyph box; a glyph that fails to
        // render takes no room.
        if (FT_Load_Char(face, c, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) == 0 &&
            face->glyph->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
            const FT_GlyphSlot slot = face->glyph;
            g.left = slot->bitmap_left;
            g.top = slot->bitmap_top;
            g.width = slot->bitmap.width;
            g.rows = slot->bitmap.rows;
            // FreeType gives advances in 1/64 pixel, so 640 becomes 10; a negative advance counts
            // as 0.
            g.advance = static_cast<std::uint32_t>(std::max<FT_Pos>(0, slot->advance.x) >> 6);
            g.coverage.resize(std::size_t{g.width} * g.rows);
            for (std::uint32_t y = 0; y < g.rows; ++y) {
                // Rows in FreeType's bitmap lie `pitch` bytes apart, which may differ from the
                // width, so they are copied one by one into packed rows.
                const unsigned char* row = slot->bitmap.buffer + static_cast<std::ptrdiff_t>(y) * slot->bitmap.pitch;
                std::copy_n(row, g.width, g.coverage.begin() + static_cast<std::ptrdiff_t>(y) * g.width);
            }
        }
        // A glyph that failed is cached too, as an empty one, and is not tried again. References
        // into an unordered_map survive later inserts, so the result stays valid as the cache
        // grows.
        return glyphs.emplace(c, std::move(g)).first->second;
    }
};

LabelFont::LabelFont(std::uint32_t pixel_size) : face_(std::make_unique<Face>()) {
    const std::span<const std::uint8_t> data = label_font_data();
    if (FT_Init_FreeType(&face_->library) != 0) throw std::runtime_error("FreeType cannot start");
    // FreeType reads the font from these bytes without copying them, so they must outlive the
    // face.
    if (FT_New_Memory_Face(face_->library, data.data(), static_cast<FT_Long>(data.size()), 0, &face_->face) != 0 ||
        FT_Set_Pixel_Sizes(face_->face, 0, pixel_size) != 0) {
        throw std::runtime_error("FreeType cannot load the label font");
    }
    const FT_Size_Metrics& metrics = face_->face->size->metrics;
    face_->ascent = static_cast<std::uint32_t>(std::max<FT_Pos>(0, metrics.ascender) >> 6);
    face_->line_height = static_cast<std::uint32_t>(std::max<FT_Pos>(1, metrics.height >> 6));
}

LabelFont::~LabelFont() = default;

std::uint32_t LabelFont::line_height() const noexcept { return face_->line_height; }

std::uint32_t LabelFont::ascent() const noexcept { return face_->ascent; }

std::uint32_t LabelFont::measure(std::string_view utf8) const {
    std::uint64_t width = 0;
    for (char32_t c : code_points(utf8)) width += face_->glyph(c).advance;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(width, UINT32_MAX));
}

std::uint32_t LabelFont::draw(RgbaImage& image, std::uint32_t x, std::uint32_t top, std::string_view utf8,
                              Rgb colour, PixelRect clip) const {
    const PixelRect area = image.clipped(clip);
    const std::int64_t baseline = std::int64_t{top} + face_->ascent;
    std::int64_t pen = x;
    const std::uint8_t ink[3] = {colour.r, colour.g, colour.b};
    for (char32_t c : code_points(utf8)) {
        // Stopping here makes the returned x the pen's place at the clip's right edge or beyond,
        // not the end of the whole text.
        if (pen >= std::int64_t{area.x} + area.width) break;
        const Glyph& g = face_->glyph(c);
        for (std::uint32_t gy = 0; gy < g.rows; ++gy) {
            // Signed 64-bit arithmetic keeps rows above the picture negative, so they are skipped
            // instead of wrapping: a baseline of 3 and a top of 5 start at row -2.
            const std::int64_t y = baseline - g.top + gy;
            if (y < area.y || y >= std::int64_t{area.y} + area.height) continue;
            for (std::uint32_t gx = 0; gx < g.width; ++gx) {
                const std::int64_t px = pen + g.left + gx;
                if (px < area.x || px >= std::int64_t{area.x} + area.width) continue;
                const unsigned cover = g.coverage[std::size_t{gy} * g.width + gx];
                if (cover == 0) continue;
                std::uint8_t* p = image.at(static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(y));
                // Coverage blends the ink over the opaque picture, rounded.
                for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>((ink[k] * cover + p[k] * (255 - cover) + 127) / 255);
            }
        }
        pen += g.advance;
    }
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(pen, 0, UINT32_MAX));
}
