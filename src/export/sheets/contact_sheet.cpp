/*
 * Builds a clip's contact sheet in a fixed order: check the options, resolve the span of
 * positions, compute the layout, draw labels, place cells, then make the thumbnails and finish the
 * cells. The steps share one ContactSheet, whose image takes its size from the layout before
 * anything is drawn on it, and the jobs that place_cells leaves for make_sheet_rows. The label
 * helpers turn a layer's blend mode, opacity and flags into text.
 */
#include "export/sheets/contact_sheet.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "base/limits.hpp"
#include "data/clip.hpp"
#include "export/image/label_text.hpp"
#include "export/sheets/sheet_layout.hpp"
#include "export/sheets/sheet_rows.hpp"
#include "layer/clip_frame_range.hpp"
#include "layer/position_span.hpp"
#include "layer/frame_reader.hpp"
#include "layer/layer.hpp"

namespace {

using namespace sheet_style;

std::string blend_text(blendmode_t mode) {
    const auto code = static_cast<std::int32_t>(mode);
    // A code outside the enum's range is shown as its number, so the name lookup only gets codes
    // from 0 to ALPHADIFF.
    if (code < 0 || code > static_cast<std::int32_t>(blendmode_t::ALPHADIFF)) return fmt::format("blend {}", code);
    return Layer::blendmode_t_to_str(mode);
}

// The flags a label names, in order: each one's name, and its short form for narrow labels.
struct NamedFlag {
    // A pointer to member, so that one loop can test every flag of a layer.
    bool Layer::*set;
    const char* name;
    const char* short_name;
};
constexpr NamedFlag named_flags[] = {
    {&Layer::invisible, "invisible", "inv"},           {&Layer::lighttable, "lighttable", "lt"},
    {&Layer::stencil, "stencil", "st"},                {&Layer::locked, "locked", "lk"},
    {&Layer::position_locked, "position_locked", "pl"}, {&Layer::preserve_trans, "preserve_trans", "pt"},
};

// A layer that is invisible and locked gives "invisible locked", or "inv lk" abbreviated; one with
// no flag set gives an empty string.
std::string flag_text(const Layer& layer, bool abbreviated) {
    std::string flags;
    for (const NamedFlag& flag : named_flags) {
        if (!(layer.*flag.set)) continue;
        if (!flags.empty()) flags += ' ';
        flags += abbreviated ? flag.short_name : flag.name;
    }
    return flags;
}

}  // namespace

// Takes a signed 64-bit value so that negative and huge sizes are refused before the narrowing
// cast could wrap them into range.
std::uint32_t checked_sheet_cell(std::int64_t cell) {
    if (cell < min_sheet_cell || cell > max_sheet_cell)
        throw std::invalid_argument(
            fmt::format("cell size {} is outside {} to {}", cell, min_sheet_cell, max_sheet_cell));
    return static_cast<std::uint32_t>(cell);
}

ThumbnailFilter sheet_filter_named(std::string_view name) {
    if (name == "ink") return ThumbnailFilter::ink;
    if (name == "box") return ThumbnailFilter::box;
    throw std::invalid_argument(fmt::format("filter \"{}\" is neither \"ink\" nor \"box\"", name));
}

std::string sheet_label_flags(const Layer& layer) { return flag_text(layer, true); }

std::vector<std::string> sheet_label_lines(const Layer& layer) {
    // Opacity is printed unscaled, rounded to a whole percent. The flags' line is added only when
    // a flag is set, so a label has two or three lines.
    std::vector<std::string> lines{layer.name, fmt::format("{} {:.0f}%", blend_text(layer.blend_mode), layer.opacity)};
    if (std::string flags = flag_text(layer, false); !flags.empty()) lines.push_back(std::move(flags));
    return lines;
}

ContactSheet make_contact_sheet(const Clip& clip, std::uint64_t frame_width, std::uint64_t frame_height,
                                FrameReader& reader, DecodeControl& control, const SheetOptions& options) {
    (void)checked_sheet_cell(options.cell);
    if (options.max_pixels < min_sheet_pixels)
        throw std::invalid_argument(fmt::format("a sheet cap of {} pixels is below {}", options.max_pixels, min_sheet_pixels));
    std::vector<std::size_t> layer_indexes = options.layers;
    if (layer_indexes.empty()) {
        for (std::size_t i = 0; i < clip.layers.size(); ++i) layer_indexes.push_back(i);
    }
    for (std::size_t index : layer_indexes) {
        // Null entries are refused too, also when the list was filled in with every layer above,
        // so later steps can dereference each index.
        if (index >= clip.layers.size() || !clip.layers[index])
            throw std::invalid_argument(fmt::format("clip \"{}\" has no layer {}", clip.name, index));
    }

    ContactSheet sheet;
    // The ends not given are the clip's frame range's; the sheet's pixel cap bounds the rest.
    const PositionSpan range = PositionSpan::of(clip_frame_range(clip));
    sheet.start = options.start.value_or(range.empty() ? 0 : range.first());
    // Needs sheet.start resolved first, as an empty range falls back to it and gives no positions.
    // With a range of 0 to 24, a start of 30 and no stop given, stop becomes 24 and the check
    // below throws.
    sheet.stop = options.stop.value_or(range.empty() ? sheet.start : range.stop());
    if (sheet.stop < sheet.start)
        throw std::invalid_argument(fmt::format("stop {} lies before start {}", sheet.stop, sheet.start));
    // Subtracted unsigned because the signed difference can overflow: INT64_MIN to INT64_MAX gives
    // 2^64 - 1.
    const std::uint64_t positions = static_cast<std::uint64_t>(sheet.stop) - static_cast<std::uint64_t>(sheet.start);

    LabelFont font(font_pixels);
    const SheetLayout layout = sheet_layout(positions, layer_indexes.size(), frame_width, frame_height, options, font);
    sheet.thumb_width = layout.tw;
    sheet.thumb_height = layout.th;
    // Added unsigned for the same reason, then cast back: start -5 with 10 positions shown gives
    // 5.
    sheet.shown_stop = static_cast<std::int64_t>(static_cast<std::uint64_t>(sheet.start) + layout.shown);
    sheet.layers_shown = layout.rows;
    sheet.image = RgbaImage(layout.width, layout.height, background);
    draw_labels(sheet, clip, layer_indexes, layout, font, options.max_pixels);
    PlacedCells placed = place_cells(sheet, clip, layer_indexes, layout, font);

    // Then the thumbnails, on several threads, row by row.
    // (A size no frame can have in memory shows no pixels.)
    if (frame_width > 0 && frame_height > 0 && checked_frame_bytes(frame_width, frame_height) && !placed.jobs.empty()) {
        const SheetRowsInput in{clip, layer_indexes, frame_width, frame_height, layout.tw, layout.th, options.filter};
        const std::size_t threads = options.threads > 0 ? options.threads : decode_threads();
        // Without this call decodes stays 0, and finish_cells still runs.
        sheet.decodes = make_sheet_rows(in, placed.jobs, sheet.image, threads, reader.budget(), control);
    }
    finish_cells(sheet, placed);
    return sheet;
}

// Encodes with the default PngSettings, at the image's own size.
PngBytes encode_sheet_png(const ContactSheet& sheet) {
    return encode_frame_png(sheet.image.width, sheet.image.height, sheet.image.pixels);
}
