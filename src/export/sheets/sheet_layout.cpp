/*
 * Works out the geometry of a contact sheet and draws on it all but the thumbnails themselves.
 * sheet_layout is plain arithmetic; the drawing functions take its result and must get the same
 * one, with the sheet's image and its start, stop and shown_stop already set. place_cells fills
 * sheet.cells and returns the thumbnails still to be made. Once those are in the image and their
 * `made` flags are set, finish_cells copies them to the other cells that show the same drawing.
 * The two are tied by indexes into sheet.cells, so its order must not change in between.
 */
#include "export/sheets/sheet_layout.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "data/clip.hpp"
#include "layer/exposures.hpp"
#include "layer/layer.hpp"

namespace {

using namespace sheet_style;

// Walks the shorter side and scales to the longer, drawing both diagonals at once. In a 96 by 54
// cell the last step, i = 53, gives x = 94 and y = 53. With an empty rectangle n is 0 and the loop
// with its divisions never runs.
void draw_cross(RgbaImage& image, PixelRect rect) {
    const std::uint32_t n = std::min(rect.width, rect.height);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t x = static_cast<std::uint32_t>(std::uint64_t{i} * rect.width / n);
        const std::uint32_t y = static_cast<std::uint32_t>(std::uint64_t{i} * rect.height / n);
        image.fill({rect.x + x, rect.y + y, 1, 1}, no_pixels_cross);
        image.fill({rect.x + rect.width - 1 - x, rect.y + y, 1, 1}, no_pixels_cross);
    }
}

// Words of `text` in lines no wider than `width`; a word wider than that stands alone.
std::vector<std::string> wrap(const LabelFont& font, const std::string& text, std::uint32_t width) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find(' ', from);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(from, end - from);
        from = end + 1;
        // Several spaces in a row give empty words, which are dropped.
        if (word.empty()) continue;
        const std::string longer = line.empty() ? word : line + " " + word;
        // The test for an empty line lets a word that is too wide start its own line instead of
        // pushing an empty one before it.
        if (!line.empty() && font.measure(longer) > width) {
            lines.push_back(line);
            line = word;
        } else {
            line = longer;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// Positions are numbered every `step` columns, the smallest of 1, 2, 5, 10, 20, 50, ...
// at which the widest number fits its columns.
std::uint64_t number_step(std::uint32_t text_width, std::uint32_t pitch) {
    std::uint64_t step = 1;
    for (int k = 0; k < 60 && step * pitch < std::uint64_t{text_width} + gap; ++k)
        step = (k % 3 == 1) ? step / 2 * 5 : step * 2;
    return step;
}

// A layer's label in at most `fit` lines (at least one), its flags always among them:
// the name, the blend mode and opacity, the flags in lines of their own; where they do
// not fit, the flags in short form after the mode, or before the name on a single line.
std::vector<std::string> label_lines(const Layer& layer, const LabelFont& font, std::size_t fit) {
    // The same width as the rectangle draw_labels clips to; change both together.
    const std::uint32_t width = label_width - label_indent - gap;
    std::vector<std::string> lines = sheet_label_lines(layer);
    // Without a third line there are no flags to save, so nothing needs fitting here; draw_labels
    // leaves out lines that pass the row's height.
    if (lines.size() < 3) return lines;
    std::vector<std::string> flags = wrap(font, lines[2], width);
    // The long form is wrapped first and given up only when it is too tall: with room for 4 lines,
    // flags that wrap to 3 would need 5, so the short form is tried.
    if (2 + flags.size() > fit) flags = wrap(font, sheet_label_flags(layer), width);
    lines.resize(2);
    if (2 + flags.size() <= fit) {
        lines.insert(lines.end(), flags.begin(), flags.end());
        return lines;
    }
    const std::string short_flags = sheet_label_flags(layer);
    if (fit >= 2) {
        const std::string joined = lines[1] + " " + short_flags;
        // Where both do not fit the width, the flags win and the mode and opacity are dropped.
        lines[1] = font.measure(joined) <= width ? joined : short_flags;
        return lines;
    }
    // With the flags in front, a long name runs out of room at its own end and not at the flags.
    return {short_flags + " " + lines[0]};
}

}  // namespace

SheetLayout sheet_layout(std::uint64_t positions, std::size_t layers, std::uint64_t frame_width,
                         std::uint64_t frame_height, const SheetOptions& options, const LabelFont& font) {
    SheetLayout l;
    const std::uint64_t cell = options.cell;
    l.tw = l.th = options.cell;
    // A frame without a size keeps the square cell, which also avoids dividing by zero.
    if (frame_width > 0 && frame_height > 0) {
        // The short side is rounded to the nearest pixel by adding half the divisor: cell 96 and a
        // 1920 by 1080 frame give (103680 + 960) / 1920 = 54. Very long frames would round to 0,
        // so it is at least 1.
        if (frame_width >= frame_height)
            l.th = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, (cell * frame_height + frame_width / 2) / frame_width));
        else
            l.tw = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, (cell * frame_width + frame_height / 2) / frame_height));
    }
    l.line = font.line_height();
    l.pitch_x = l.tw + gap;
    // A row is never lower than a line of text, so at least one label line fits even beside a flat
    // thumbnail.
    l.pitch_y = std::max(l.th, l.line) + gap;
    l.header = l.line + 3 + gap;  // numbers, then the marks' stripe
    l.footer = l.line + gap;
    l.left = margin + label_width;
    // Never so wide that one band of one row would pass the cap.
    const std::uint64_t least_height = std::uint64_t{margin} + l.header + l.pitch_y + margin + l.footer;
    const auto widest =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(options.max_pixels / least_height, UINT32_MAX));
    // The outer max leaves room for one column however small options.max_width is, so cols is 0
    // only when there are no positions.
    const std::uint32_t max_width = std::max(std::min(options.max_width, widest), l.left + l.pitch_x + margin);
    l.cols = std::min<std::uint64_t>(positions, (max_width - l.left - margin) / l.pitch_x);
    l.width = l.left + static_cast<std::uint32_t>(l.cols) * l.pitch_x + margin;

    // Room for the footer is taken off before it is known whether one is needed, since that
    // depends on the rows and bands chosen from this budget.
    const std::uint64_t height_budget =
        std::min<std::uint64_t>(options.max_pixels / l.width, UINT32_MAX / 2) - margin - l.footer;
    l.rows = layers;
    // Layers are given up before bands: with a budget of 500, header 20, margin 10 and pitch 60,
    // ten layers need 630, so (500 - 20 - 10) / 60 = 7 stay.
    if (std::uint64_t{l.header} + std::uint64_t{l.rows} * l.pitch_y + margin > height_budget)
        l.rows = static_cast<std::size_t>(std::max<std::uint64_t>(1, (height_budget - l.header - margin) / l.pitch_y));
    // Takes the forced minimum of one row back to 0 when there are no layers.
    l.rows = std::min(l.rows, layers);
    l.band_height = l.header + std::uint64_t{l.rows} * l.pitch_y + margin;
    // Rounds up without adding to `positions` first, which could overflow near the top of its
    // range.
    const std::uint64_t bands_needed = l.cols == 0 ? 1 : positions / l.cols + (positions % l.cols != 0 ? 1 : 0);
    l.bands = std::min(bands_needed, std::max<std::uint64_t>(1, (height_budget - margin) / l.band_height));
    l.long_bands = l.bands;
    if (l.bands == bands_needed && l.bands > 1) {
        // Every position shows: the columns spread evenly over the bands, the first ones
        // one longer where they do not divide, so that no band holds a lone column.
        l.cols = positions / l.bands + (positions % l.bands != 0 ? 1 : 0);
        // 25 positions at 12 a band need 3 bands; spread out, cols is 9 and long_bands 1, giving
        // 9, 8 and 8. A remainder means more positions than bands, so cols is then at least 2 and
        // the division by cols - 1 in place() is never by zero. Without one, all bands are long
        // and place() does not reach that division.
        if (positions % l.bands != 0) l.long_bands = positions % l.bands;
        // Spreading can only lower cols, so the sheet gets narrower or stays as it was, and the
        // height chosen above still fits.
        l.width = l.left + static_cast<std::uint32_t>(l.cols) * l.pitch_x + margin;
    }
    // Uneven bands hold fewer than bands * cols: in the example above 27 places are counted for 25
    // positions, hence the min.
    l.shown = std::min(positions, l.bands * l.cols);
    l.cut = l.shown < positions || l.rows < layers;
    l.height = static_cast<std::uint32_t>(margin + l.bands * l.band_height + (l.cut ? l.footer : 0));
    return l;
}

// layer_indexes must hold at least l.rows entries, each naming a layer that exists, as the
// pointers are followed unchecked.
void draw_labels(ContactSheet& sheet, const Clip& clip, const std::vector<std::size_t>& layer_indexes,
                 const SheetLayout& l, const LabelFont& font, std::uint64_t max_pixels) {
    RgbaImage& image = sheet.image;
    std::vector<std::vector<std::string>> labels;
    const std::size_t fit = (l.pitch_y - gap) / l.line;
    // Wrapped once per layer and reused, since the same labels are drawn beside each band.
    for (std::size_t r = 0; r < l.rows; ++r) labels.push_back(label_lines(*clip.layers[layer_indexes[r]], font, fit));
    for (std::uint64_t band = 0; band < l.bands; ++band) {
        const std::uint32_t top = l.band_top(band) + l.header;
        for (std::size_t r = 0; r < l.rows; ++r) {
            const PixelRect clip_rect{margin + label_indent, top + static_cast<std::uint32_t>(r) * l.pitch_y,
                                      label_width - label_indent - gap, l.pitch_y - gap};
            // label_lines may return more lines than fit; those that would pass the bottom of the
            // row are left out.
            for (std::size_t i = 0; i < labels[r].size() && (i + 1) * l.line <= clip_rect.height; ++i)
                font.draw(image, clip_rect.x, clip_rect.y + static_cast<std::uint32_t>(i) * l.line, labels[r][i],
                          i == 0 ? text : detail_text, clip_rect);
        }
    }
    if (l.cut) {
        std::string note = fmt::format("capped at {} pixels:", max_pixels);
        // shown_stop and stop are both one past the end: 120 and 300 read "positions 120 to 299
        // not shown".
        if (sheet.shown_stop < sheet.stop)
            note += fmt::format(" positions {} to {} not shown", sheet.shown_stop, sheet.stop - 1);
        if (l.rows < layer_indexes.size()) note += fmt::format(" {} layers not shown", layer_indexes.size() - l.rows);
        font.draw(image, margin, l.height - l.footer, note, text, {0, l.height - l.footer, l.width, l.footer});
    }
}


PlacedCells place_cells(ContactSheet& sheet, const Clip& clip, const std::vector<std::size_t>& layer_indexes,
                        const SheetLayout& l, const LabelFont& font) {
    RgbaImage& image = sheet.image;
    std::uint32_t number_width = 0;
    const std::int64_t last = sheet.shown_stop > sheet.start ? sheet.shown_stop - 1 : sheet.start;
    // The longest numbers are at the ends of the range: a negative one at the start, a positive
    // one at the end.
    for (std::int64_t p : {sheet.start, last}) number_width = std::max(number_width, font.measure(fmt::format("{}", p)));
    const std::uint64_t step = number_step(number_width, l.pitch_x);
    const std::uint32_t tw = l.tw, th = l.th;

    std::vector<Exposures> exposures;
    exposures.reserve(l.rows);
    for (std::size_t r = 0; r < l.rows; ++r) exposures.emplace_back(*clip.layers[layer_indexes[r]]);
    std::vector<std::optional<std::size_t>> before(l.rows);
    std::vector<std::unordered_map<std::size_t, std::size_t>> thumb_of(l.rows);  // entry -> index in jobs
    PlacedCells placed;
    // Cells are stored position by position and, within one, row by row.
    sheet.cells.reserve(static_cast<std::size_t>(l.shown * l.rows));
    for (std::uint64_t i = 0; i < l.shown; ++i) {
        // Added as unsigned, where wrapping is defined, then turned back: start -5 and i = 3 give
        // -2.
        const auto position = static_cast<std::int64_t>(static_cast<std::uint64_t>(sheet.start) + i);
        const auto [band, column] = l.place(i);
        const auto col = static_cast<std::uint32_t>(column);
        const std::uint32_t x = l.left + col * l.pitch_x;
        const std::uint32_t top = l.band_top(band);
        const std::uint32_t band_bottom = top + static_cast<std::uint32_t>(l.band_height) - margin;
        // Steps count from the sheet's start, not from round numbers: start 7 and step 5 number 7,
        // 12, 17. Each band's first column is numbered as well.
        if (i % step == 0 || col == 0) {
            font.draw(image, x, top, fmt::format("{}", position), detail_text,
                      {x, top, static_cast<std::uint32_t>(std::min<std::uint64_t>(step, l.cols - col)) * l.pitch_x, l.line});
        }
        const bool is_in = clip.mark_in && clip.mark_in_pos == position;
        const bool is_out = clip.mark_out && clip.mark_out_pos == position;
        // The marks' side lines lie in the gutter beside the cell, so later thumbnails do not
        // cover them.
        if (is_in) {
            image.fill({x, top + l.line, tw, 3}, mark_in);
            image.fill({x - 3, top + l.line, 2, band_bottom - top - l.line}, mark_in);
        }
        if (is_out) {
            // With both marks on one position, the out mark covers the right half of the in mark's
            // stripe: at a width of 95 it starts at 47 and is 48 wide.
            image.fill({x + (is_in ? tw / 2 : 0), top + l.line, is_in ? tw - tw / 2 : tw, 3}, mark_out);
            image.fill({x + tw + 1, top + l.line, 2, band_bottom - top - l.line}, mark_out);
        }
        for (std::size_t r = 0; r < l.rows; ++r) {
            const PixelRect rect{x, top + l.header + static_cast<std::uint32_t>(r) * l.pitch_y, tw, th};
            const std::optional<std::size_t> now = exposures[r].at(position);
            SheetCellKind kind = SheetCellKind::empty;
            // Compared with the position before, even across a band break. Entries 4, 4, 7, 4 give
            // picture, held, picture, picture; an empty position between two equal entries also
            // starts a new picture.
            if (now && now == before[r] && i > 0) {
                kind = SheetCellKind::held;
                const std::uint32_t bar_y = rect.y + (th - std::min(th, held_bar_thickness)) / 2;
                // The bar reaches back over the gutter to join the run's cell before.
                image.fill({col == 0 ? rect.x : rect.x - gap, bar_y, col == 0 ? tw : tw + gap, std::min(th, held_bar_thickness)}, held_bar);
            } else if (now) {
                // emplace leaves a known entry alone, so a drawing that comes back points to its
                // first job. For a new one, size() is the index of the job pushed next. The job's
                // `r` is the row on the sheet, not the layer's number in the clip.
                const auto [it, added] = thumb_of[r].emplace(*now, placed.jobs.size());
                if (added) placed.jobs.push_back({r, position, rect});
                kind = SheetCellKind::picture;
                // Records the index this cell is about to get, so it must come before the
                // push_back below.
                placed.drawn.emplace_back(sheet.cells.size(), it->second);
            }
            before[r] = now;
            sheet.cells.push_back({layer_indexes[r], position, rect, kind});
        }
    }
    return placed;
}

void finish_cells(ContactSheet& sheet, const PlacedCells& placed) {
    RgbaImage& image = sheet.image;
    for (const auto& [cell_index, job] : placed.drawn) {
        SheetCell& cell = sheet.cells[cell_index];
        if (placed.jobs[job].made) {
            const PixelRect from = placed.jobs[job].rect;
            // The cell where the thumbnail was made already holds it; copying it onto itself is
            // skipped.
            if (from.x != cell.rect.x || from.y != cell.rect.y) {
                for (std::uint32_t v = 0; v < from.height; ++v)
                    std::copy_n(image.at(from.x, from.y + v), std::size_t{from.width} * 4, image.at(cell.rect.x, cell.rect.y + v));
            }
        } else {
            // place_cells marked the cell as a picture before the outcome was known. Held cells
            // that follow keep their kind and their bar.
            cell.kind = SheetCellKind::no_pixels;
            draw_cross(image, cell.rect);
        }
    }
}
