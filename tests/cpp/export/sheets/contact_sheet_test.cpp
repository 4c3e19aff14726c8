#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/diagnostic_sink.hpp"
#include "buffer/frame_fixtures.hpp"
#include "data/clip.hpp"
#include "export/sheets/contact_sheet.hpp"
#include "export/image/label_text.hpp"
#include "layer/frame_reader.hpp"
#include "layer/layer.hpp"
#include "support/project_builder.hpp"

namespace {

using test::bytes;
using test::LayerHeaderFields;
using test::Payload;
using test::SrawData;

std::shared_ptr<Layer> header_only_layer(const LayerHeaderFields& f, std::size_t index) {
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
    EXPECT_EQ(paint_lines[1].rfind("blend 40 ", 0), 0u);

    FrameReader reader(1 << 20);
    DecodeControl control;
    SheetOptions options;
    options.start = 0;
    options.stop = 3;
    const ContactSheet sheet = make_contact_sheet(clip, 8, 6, reader, control, options);
    ASSERT_EQ(sheet.cells.size(), 6u);
    for (const SheetCell& cell : sheet.cells) EXPECT_EQ(cell.kind, SheetCellKind::empty);

    using namespace sheet_style;
    LabelFont font(font_pixels);
    const std::uint32_t row0 = sheet.cells[0].rect.y;
    const std::uint32_t pitch = sheet.cells[1].rect.y - row0;
    for (std::size_t r = 0; r < 2; ++r) {
        const PixelRect area{margin + label_indent, row0 + static_cast<std::uint32_t>(r) * pitch,
                             label_width - label_indent - gap, pitch - gap};
        RgbaImage expected(sheet.image.width, sheet.image.height, background);
        const std::vector<std::string> lines = sheet_label_lines(*clip.layers[r]);
        std::size_t drawn = 0;
        for (std::size_t i = 0; i < 2 && (i + 1) * font.line_height() <= area.height; ++i, ++drawn)
            font.draw(expected, area.x, area.y + static_cast<std::uint32_t>(i) * font.line_height(), lines[i],
                      i == 0 ? text : detail_text, area);
        ASSERT_GE(drawn, 1u);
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

// Rows too low for a line of flags name them in short form after the blend mode (at
// 64-pixel cells of 16:9 frames, two lines), or alone where even that is too wide.
TEST(ContactSheet, LabelsOfLowRowsCarryTheFlagsShort) {
    struct Case {
        std::uint8_t flags;
        std::uint32_t blend_mode;
        const char* flag_text;
    };
    const Case cases[] = {{0x03, 0, "inv lt"}, {0xFF, 40, "inv lt st lk pl pt"}};
    for (const Case& c : cases) {
        LayerHeaderFields f;
        f.name = f.name_ascii = "Ink";
        f.opacity_raw = 255;
        f.blend_mode = c.blend_mode;
        f.flags = c.flags;
        Clip clip;
        clip.layers = {header_only_layer(f, 0)};
        EXPECT_EQ(sheet_label_flags(*clip.layers[0]), c.flag_text);
        FrameReader reader(1 << 20);
        DecodeControl control;
        SheetOptions options;
        options.start = 0;
        options.stop = 2;
        options.cell = 64;
        const ContactSheet sheet = make_contact_sheet(clip, 16, 9, reader, control, options);

        using namespace sheet_style;
        LabelFont font(font_pixels);
        const std::uint32_t top = sheet.cells[0].rect.y;
        const std::uint32_t height = std::max(sheet.thumb_height, font.line_height());
        ASSERT_EQ(height / font.line_height(), 2u);
        const PixelRect area{margin + label_indent, top, label_width - label_indent - gap, height};
        const std::string mode = sheet_label_lines(*clip.layers[0])[1];
        std::string second = mode + " " + c.flag_text;
        if (font.measure(second) > area.width) second = c.flag_text;
        RgbaImage expected(sheet.image.width, sheet.image.height, background);
        font.draw(expected, area.x, area.y, "Ink", text, area);
        font.draw(expected, area.x, area.y + font.line_height(), second, detail_text, area);
        for (std::uint32_t y = area.y; y < area.y + area.height; ++y)
            for (std::uint32_t x = area.x; x < area.x + area.width; ++x)
                ASSERT_EQ(sheet.image.at(x, y)[0], expected.at(x, y)[0]) << c.flag_text << " at " << x << "," << y;
    }
}

TEST(ContactSheet, RejectsOptionsOutOfRange) {
    Clip clip;
    FrameReader reader(1 << 20);
    DecodeControl control;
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
    options.start = -2;
    options.stop = 2;
    const ContactSheet sheet = make_contact_sheet(clip, 0, 0, reader, control, options);
    ASSERT_EQ(sheet.cells.size(), 4u);
    for (const SheetCell& cell : sheet.cells) EXPECT_EQ(cell.kind, SheetCellKind::empty);
    EXPECT_EQ(sheet.image.pixels.size(), std::size_t{sheet.image.width} * sheet.image.height * 4);
}

// Layers of 192 x 64 frames (three blocks of 64) stored as line art is: a key frame
// (DBOD) every 8 frames; between them SRAW frames taking their first block from the key
// frame, their second from the frame before, and drawing the third anew.
class SheetLayers : public testing::Test {
protected:
    static constexpr std::uint64_t width = 192;
    static constexpr std::uint64_t height = 64;

    enum class Damage { none, broken_record, reference_before_the_first };

    Clip clip;
    std::deque<Payload> payloads;
    std::deque<span_source> sources;

    // `frames` stored frames, the one at `damaged_at` damaged as `damage` says; the
    // layer's frames start at `offset`.
    void add_layer(std::size_t frames, std::uint8_t seed, std::int64_t offset, Damage damage = Damage::none,
                   std::size_t damaged_at = 0) {
        auto layer = test::make_layer(width * height * 4);
        layer->frame_offset = offset;
        for (std::size_t p = 0; p < frames; ++p) {
            bytes data;
            const auto own = test::pattern_pixels(64 * 64, static_cast<std::uint8_t>(seed + p));
            if (p % 8 == 0) {
                data = test::dbod_data(test::pattern_pixels(width * height, static_cast<std::uint8_t>(seed + p)));
            } else if (damage != Damage::none && p == damaged_at) {
                const bytes broken = {0x01, 1, 2, 3, 4, 5};  // announces 2 pixels, holds 1.25
                data = damage == Damage::broken_record
                           ? SrawData(64).reference(static_cast<std::uint32_t>(p % 8), 0).record(broken).pixels(own).take()
                           : SrawData(64).reference(static_cast<std::uint32_t>(p + 1), 0).pixels(own).pixels(own).take();
            } else {
                data = SrawData(64).reference(static_cast<std::uint32_t>(p % 8), 0).reference(1, 1).pixels(own).take();
            }
            payloads.emplace_back(data);
            layer->frame_to_buffer.push_back(layer->contents.size());
            const span_source& source = sources.emplace_back(payloads.back().source());
            if (p % 8 == 0)
                layer->contents.push_back(std::make_unique<frame_entry>(std::in_place_index<0>,
                                                                        test::frame_info(width, height), source, layer));
            else
                layer->contents.push_back(std::make_unique<frame_entry>(
                    std::in_place_index<1>, test::frame_info(width, height), source, layer, p));
        }
        clip.layers.push_back(std::move(layer));
    }

    struct Made {
        ContactSheet sheet;
        CollectingSink lines;
    };
    Made make(std::size_t threads, std::size_t budget, DecodeControl& control, std::vector<std::size_t> layers = {}) {
        Made made;
        const ScopedSink sink(made.lines);
        FrameReader reader(budget);
        SheetOptions options;
        options.threads = threads;
        options.layers = std::move(layers);
        made.sheet = make_contact_sheet(clip, width, height, reader, control, options);
        EXPECT_EQ(reader.decodes(), 0u);  // the caller's reader is left as it is
        return made;
    }
};

// Rows made on several threads give the sheet, the cells and the diagnostic lines of
// rows made one after the other, decoding each drawing once within a budget of a few
// frames a worker, and a damaged frame's cells are crossed out.
TEST_F(SheetLayers, ThreadsMakeTheSameSheetDecodingEachDrawingOnce) {
    for (std::uint8_t l = 0; l < 6; ++l)
        add_layer(20 + l, static_cast<std::uint8_t>(30 * l), -l, l == 2 ? Damage::broken_record : Damage::none, 11);
    std::size_t stored = 0;
    for (const auto& layer : clip.layers) stored += layer->frame_to_buffer.size();
    DecodeControl run_to_the_end;
    const std::size_t frame_bytes = width * height * 4;
    // Each worker's reader keeps four frames (a key frame, the frame before and the
    // newest are needed); four more a worker has in flight count against the budget.
    const Made one = make(1, 8 * frame_bytes, run_to_the_end);
    ASSERT_EQ(one.sheet.decodes, stored);
    std::size_t crossed = 0;
    for (const SheetCell& cell : one.sheet.cells) crossed += cell.kind == SheetCellKind::no_pixels;
    EXPECT_EQ(crossed, 1u);
    // The broken record's "FAILED" and its stream error, then "FAILED PARSE!" for the frame.
    ASSERT_EQ(one.lines.lines().size(), 3u);
    EXPECT_EQ(one.lines.lines()[2].second, "FAILED PARSE!");
    for (const std::size_t threads : {2u, 3u, 8u}) {
        const Made many = make(threads, threads * 8 * frame_bytes, run_to_the_end);
        EXPECT_EQ(many.sheet.decodes, stored) << threads;
        EXPECT_EQ(many.sheet.image.pixels, one.sheet.image.pixels) << threads;
        ASSERT_EQ(many.sheet.cells.size(), one.sheet.cells.size());
        for (std::size_t i = 0; i < one.sheet.cells.size(); ++i)
            EXPECT_EQ(many.sheet.cells[i].kind, one.sheet.cells[i].kind) << threads << " " << i;
        EXPECT_EQ(many.lines.lines(), one.lines.lines()) << threads;
    }
}

// One layer shown in several rows is read by several workers at once: decoding leaves
// the layer as it is, and every row shows the same cells.
TEST_F(SheetLayers, RowsOfOneLayerReadAtOnce) {
    add_layer(30, 7, 0);
    DecodeControl run_to_the_end;
    const Made made = make(4, std::size_t{1} << 26, run_to_the_end, {0, 0, 0, 0});
    ASSERT_EQ(made.sheet.cells.size(), 4 * 30u);
    const auto cell_pixels = [&](const SheetCell& cell) {
        std::vector<std::uint8_t> out;
        for (std::uint32_t v = 0; v < cell.rect.height; ++v) {
            const std::uint8_t* row = made.sheet.image.at(cell.rect.x, cell.rect.y + v);
            out.insert(out.end(), row, row + std::size_t{cell.rect.width} * 4);
        }
        return out;
    };
    for (std::size_t i = 0; i < made.sheet.cells.size(); ++i) {
        const SheetCell& first = made.sheet.cells[i / 4 * 4];
        EXPECT_EQ(made.sheet.cells[i].kind, first.kind) << i;
        EXPECT_EQ(cell_pixels(made.sheet.cells[i]), cell_pixels(first)) << i;
    }
}

// A frame whose decode throws ends the sheet with that exception; a stop asked for
// ends it with decode_stopped. The caller's control is asked on its thread only, and
// no worker runs once the call is over (the layers go away with this test). Which of
// an error and a stop comes first is a race, so stops are asked over the layers
// without damage; and with other workers, they may have made every row before the
// caller is asked again.
TEST_F(SheetLayers, ErrorsAndStopsEndTheWorkOnTheCallingThread) {
    for (std::uint8_t l = 0; l < 4; ++l)
        add_layer(40, static_cast<std::uint8_t>(30 * l), 0, l == 3 ? Damage::reference_before_the_first : Damage::none,
                  37);
    DecodeControl run_to_the_end;
    for (const std::size_t threads : {1u, 4u})
        EXPECT_THROW(make(threads, std::size_t{1} << 24, run_to_the_end), std::out_of_range) << threads;

    class StopAfter final : public DecodeControl {
    public:
        explicit StopAfter(int n) : left_(n) {}
        bool should_stop() override {
            if (std::this_thread::get_id() != caller_) elsewhere_ = true;
            if (--left_ < 0) said_ = true;
            return said_;
        }
        std::atomic<bool> elsewhere_{false};
        std::atomic<bool> said_{false};

    private:
        std::atomic<int> left_;
        std::thread::id caller_ = std::this_thread::get_id();
    };
    for (const std::size_t threads : {1u, 4u}) {
        for (const int asks : {0, 5}) {
            StopAfter stop(asks);
            bool stopped = false;
            try {
                (void)make(threads, std::size_t{1} << 24, stop, {0, 1, 2});
            } catch (const decode_stopped&) {
                stopped = true;
            }
            EXPECT_EQ(stopped, stop.said_.load()) << threads << " " << asks;
            if (threads == 1) {
                EXPECT_TRUE(stopped) << asks;
            }
            EXPECT_FALSE(stop.elsewhere_.load());
        }
    }
}

}  // namespace
