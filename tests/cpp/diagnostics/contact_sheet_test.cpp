/*
 * Checks the contact sheet drawn for a clip: its label text, its cells and the options it refuses.
 * The layers are built from header bytes alone, so their cells come out empty and no frame has to
 * be decoded. The label test draws the expected lines itself with the same font and compares
 * pixels, taking the positions from the cells that the sheet reports.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "data/clip.hpp"
#include "diagnostics/contact_sheet.hpp"
#include "diagnostics/label_text.hpp"
#include "layer/frame_reader.hpp"
#include "layer/layer.hpp"
#include "support/project_builder.hpp"

namespace {

using test::LayerHeaderFields;

std::shared_ptr<Layer> header_only_layer(const LayerHeaderFields& f, std::size_t index) {
    // Static storage keeps the bytes alive longer than the returned layers. Growing the outer list
    // moves its elements, so earlier spans stay valid only as long as a move leaves each element's
    // buffer in place, as it does for std::vector.
    static std::vector<test::bytes> kept;  // the layer reads its names from these bytes
    kept.push_back(test::layer_header_chunks(f));
    return std::make_shared<Layer>(byte_span(kept.back()), 0, index, 8 * 6 * 4);
}

// The label region of row r in the first band holds exactly the layer's lines, rendered
// on the sheet's background with the same font at the same places.
TEST(ContactSheet, LabelsAreTheLayersLinesInTheLabelFont) {
    LayerHeaderFields ink;
    ink.name = ink.name_ascii = "Ink \xc3\xbc line";
    ink.opacity_raw = 255;
    ink.blend_mode = 11;
    ink.flags = 0;
    LayerHeaderFields paint;
    paint.name = paint.name_ascii = "Paint";
    paint.blend_mode = 40;  // not a known mode: shown by its code
    paint.flags = 0xFF;
    Clip clip;
    clip.name = "Shot";
    clip.layers = {header_only_layer(ink, 0), header_only_layer(paint, 1)};

    EXPECT_EQ(sheet_label_lines(*clip.layers[0]), (std::vector<std::string>{"Ink \xc3\xbc line", "Multiply 100%"}));
    const std::vector<std::string> paint_lines = sheet_label_lines(*clip.layers[1]);
    ASSERT_EQ(paint_lines.size(), 3u);
    // rfind with position 0 tests for a prefix; the rest of the line is left open.
    EXPECT_EQ(paint_lines[1].rfind("blend 40 ", 0), 0u);

    FrameReader reader(1 << 20);
    DecodeControl control;
    SheetOptions options;
    options.start = 0;
    options.stop = 3;
    const ContactSheet sheet = make_contact_sheet(clip, 8, 6, reader, control, options);
    // The stop frame is not included: two layers by frames 0 to 2 give six cells. The assertion
    // also guards the indexing below.
    ASSERT_EQ(sheet.cells.size(), 6u);
    for (const SheetCell& cell : sheet.cells) EXPECT_EQ(cell.kind, SheetCellKind::empty);

    using namespace sheet_style;
    LabelFont font(font_pixels);
    const std::uint32_t row0 = sheet.cells[0].rect.y;
    // This relies on the cells running down the layers before the next frame. If cells[1] were in
    // the same row, the pitch would be 0.
    const std::uint32_t pitch = sheet.cells[1].rect.y - row0;
    for (std::size_t r = 0; r < 2; ++r) {
        const PixelRect area{margin + label_indent, row0 + static_cast<std::uint32_t>(r) * pitch,
                             label_width - label_indent - gap, pitch - gap};
        // The expected image has the full sheet size, so both images can be read at the same
        // coordinates.
        RgbaImage expected(sheet.image.width, sheet.image.height, background);
        const std::vector<std::string> lines = sheet_label_lines(*clip.layers[r]);
        std::size_t drawn = 0;
        // At most two lines are drawn, and only those that fit the row. The comparison below
        // covers just their height, so a third line on the sheet does not disturb it.
        for (std::size_t i = 0; i < 2 && (i + 1) * font.line_height() <= area.height; ++i, ++drawn)
            font.draw(expected, area.x, area.y + static_cast<std::uint32_t>(i) * font.line_height(), lines[i],
                      i == 0 ? text : detail_text, area);
        ASSERT_GE(drawn, 1u);
        // Counts the pixels that differ from the background in red. Without it, a sheet and an
        // expected image that are both blank would pass.
        std::size_t inked = 0;
        // The first lines: the name, and the blend mode with the opacity.
        for (std::uint32_t y = area.y; y < area.y + drawn * font.line_height(); ++y) {
            for (std::uint32_t x = area.x; x < area.x + area.width; ++x) {
                for (int c = 0; c < 4; ++c) {
                    ASSERT_EQ(sheet.image.at(x, y)[c], expected.at(x, y)[c]) << "row " << r << " at " << x << "," << y;
                }
                inked += expected.at(x, y)[0] != background.r;
            }
        }
        EXPECT_GT(inked, 20u);
    }
}

TEST(ContactSheet, RejectsOptionsOutOfRange) {
    Clip clip;
    FrameReader reader(1 << 20);
    DecodeControl control;
    // Each entry breaks a single rule and keeps the other defaults, so a rule that is no longer
    // checked shows up as a missing exception.
    std::vector<SheetOptions> bad(5);
    bad[0].cell = min_sheet_cell - 1;
    bad[1].cell = max_sheet_cell + 1;
    bad[2].max_pixels = min_sheet_pixels - 1;
    bad[3].start = 5;
    bad[3].stop = 4;
    bad[4].layers = {0};  // the clip has none
    for (const SheetOptions& options : bad)
        EXPECT_THROW(make_contact_sheet(clip, 8, 6, reader, control, options), std::invalid_argument);
}

TEST(ContactSheet, FramesWithoutPixelsGiveBlankCellsOnly) {
    // A project whose frames have no size: every cell of a layer without entries is empty.
    LayerHeaderFields f;
    Clip clip;
    clip.layers = {header_only_layer(f, 0)};
    FrameReader reader(1 << 20);
    DecodeControl control;
    SheetOptions options;
    // Frames may be negative: -2 up to but not including 2 gives four cells.
    options.start = -2;
    options.stop = 2;
    const ContactSheet sheet = make_contact_sheet(clip, 0, 0, reader, control, options);
    ASSERT_EQ(sheet.cells.size(), 4u);
    for (const SheetCell& cell : sheet.cells) EXPECT_EQ(cell.kind, SheetCellKind::empty);
    // Even without frame pixels the sheet must be a consistent image with four bytes per pixel.
    // The cast makes the product 64-bit where size_t is.
    EXPECT_EQ(sheet.image.pixels.size(), std::size_t{sheet.image.width} * sheet.image.height * 4);
}

}  // namespace
