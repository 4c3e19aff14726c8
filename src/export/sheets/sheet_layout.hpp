#pragma once
// Where everything goes on a contact sheet, and what is drawn there before the
// thumbnails: the labels, the position numbers, the marks, held runs, crossed-out
// cells.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "export/image/label_text.hpp"
#include "export/sheets/contact_sheet.hpp"
#include "export/sheets/sheet_rows.hpp"

// Where everything goes on a sheet, in pixels, and how much of the clip it shows.
struct SheetLayout {
    std::uint32_t tw = 0, th = 0;  // a thumbnail
    std::uint32_t line = 0;        // a line of text
    std::uint32_t pitch_x = 0, pitch_y = 0;
    std::uint32_t header = 0, footer = 0, left = 0;
    std::uint32_t width = 0, height = 0;
    std::uint64_t cols = 0;         // positions the longest band shows
    std::uint64_t bands = 0;
    std::uint64_t long_bands = 0;   // bands of `cols` positions, first; the others show one less
    std::uint64_t band_height = 0;
    std::uint64_t shown = 0;        // positions shown, from the start
    std::size_t rows = 0;           // layers shown
    bool cut = false;               // the cap leaves positions or layers out

    std::uint32_t band_top(std::uint64_t band) const {
        return static_cast<std::uint32_t>(sheet_style::margin + band * band_height);
    }
    // The band and column of the i-th position shown.
    std::pair<std::uint64_t, std::uint64_t> place(std::uint64_t i) const {
        const std::uint64_t long_part = long_bands * cols;
        if (i < long_part) return {i / cols, i % cols};
        return {long_bands + (i - long_part) / (cols - 1), (i - long_part) % (cols - 1)};
    }
};

// Thumbnails keep the frame's proportions, the long side `cell` pixels; bands and rows
// are cut to the cap, as many layers as fit one band, then as many bands as fit.
SheetLayout sheet_layout(std::uint64_t positions, std::size_t layers, std::uint64_t frame_width,
                         std::uint64_t frame_height, const SheetOptions& options, const LabelFont& font);

// Each band's row labels, and at the foot of a capped sheet what it leaves out.
void draw_labels(ContactSheet& sheet, const Clip& clip, const std::vector<std::size_t>& layer_indexes,
                 const SheetLayout& l, const LabelFont& font, std::uint64_t max_pixels);

// The thumbnails a sheet needs (each drawing once per row, where it first shows) and
// the cells that show a drawing: (index in the sheet's cells, index in jobs).
struct PlacedCells {
    std::vector<ThumbJob> jobs;
    std::vector<std::pair<std::size_t, std::size_t>> drawn;
};

// Position by position across the layers: the position numbers, the marks, and each
// cell, drawn at once where it is held, left for a thumbnail where it shows a drawing.
PlacedCells place_cells(ContactSheet& sheet, const Clip& clip, const std::vector<std::size_t>& layer_indexes,
                        const SheetLayout& l, const LabelFont& font);

// Each cell that shows a drawing gets its thumbnail, copied from where it was made, or
// is crossed out where the drawing had no pixels.
void finish_cells(ContactSheet& sheet, const PlacedCells& placed);
