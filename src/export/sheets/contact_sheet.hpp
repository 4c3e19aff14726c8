#pragma once
// The contact sheet of a clip: one picture showing what each layer shows at each
// timeline position. One row per layer (in stored order, top first) headed by a label
// with the layer's name, blend mode, opacity and flags; one column per position, the
// position numbers along the top, the columns of the clip's mark-in and mark-out
// marked by a green and an orange line. A cell shows a thumbnail of the layer's frame
// over a checkerboard; a position that shows the same stored drawing as the one before
// it is held: a bar continues the run instead of a thumbnail. Positions resolve to
// stored entries as the exposure sheet resolves them (Exposures): where the layer
// shows none (outside it, a repeat of nothing) the cell stays blank, and an entry
// whose pixels cannot be read (damaged data) is crossed out in red. Long clips wrap
// into bands of columns, each band with its own labels and numbers.
//
// Thumbnails are area averages: each thumbnail pixel is the mean of the frame's pixels
// under it, every pixel weighted by the share of its area that falls there (for a whole
// ratio such as 1920 -> 96 that is an exact box filter), averaged with premultiplied
// alpha over the checkerboard and rounded to nearest once, in integers. Rows are made
// on several threads, each taking the next row and reading its layer's frames in
// position order through a FrameReader of its own, and each drawing's thumbnail is
// made once and reused where the drawing shows again, so a sheet costs about one
// decode per drawing shown. A row's next thumbnail skips the blocks its last one had,
// while their storage lives, without keeping that frame.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "export/png/png_writer.hpp"
#include "export/image/rgba_image.hpp"
#include "export/limits.hpp"

class Clip;
class DecodeControl;
class FrameReader;
class Layer;

struct SheetOptions {
    // Positions [start, stop); each defaults to the clip's frame range (0 when empty).
    std::optional<std::int64_t> start;
    std::optional<std::int64_t> stop;
    std::uint32_t cell = default_sheet_cell;
    std::uint32_t max_width = default_sheet_width;
    std::uint64_t max_pixels = default_sheet_pixels;
    // Indexes into the clip's layers, in the order shown; empty: every layer.
    std::vector<std::size_t> layers;
    // Threads reading frames; 0: decode_threads(). No more than the machine runs at once,
    // and fewer when the budget is small (see make_contact_sheet).
    std::size_t threads = 0;
};

enum class SheetCellKind {
    picture,    // the thumbnail of a drawing
    held,       // the drawing of the position before
    empty,      // the layer shows no entry here
    no_pixels,  // an entry whose pixels cannot be read
};

struct SheetCell {
    std::size_t layer = 0;  // index into the clip's layers
    std::int64_t position = 0;
    PixelRect rect;         // the thumbnail's place on the sheet
    SheetCellKind kind = SheetCellKind::empty;
};

struct ContactSheet {
    RgbaImage image;  // opaque
    std::int64_t start = 0;
    std::int64_t stop = 0;        // as asked
    std::int64_t shown_stop = 0;  // positions [start, shown_stop) are shown
    std::size_t layers_shown = 0;
    std::uint32_t thumb_width = 0;
    std::uint32_t thumb_height = 0;
    std::vector<SheetCell> cells;  // position by position, layer by layer
    std::size_t decodes = 0;       // stored frames decoded to make it
};

// The layout's colours and sizes, for tests that look at the picture.
namespace sheet_style {
inline constexpr Rgb background{48, 48, 48};
inline constexpr Rgb text{235, 235, 235};
inline constexpr Rgb detail_text{175, 175, 175};
inline constexpr Rgb checker_light{255, 255, 255};
inline constexpr Rgb checker_dark{204, 204, 204};
inline constexpr std::uint32_t checker_square = 8;  // thumbnail pixels
inline constexpr Rgb held_bar{90, 150, 230};
inline constexpr std::uint32_t held_bar_thickness = 4;
inline constexpr Rgb no_pixels_cross{220, 60, 60};
inline constexpr Rgb mark_in{80, 200, 90};
inline constexpr Rgb mark_out{240, 150, 40};
inline constexpr std::uint32_t font_pixels = 11;
inline constexpr std::uint32_t margin = 8;
inline constexpr std::uint32_t gap = 4;
inline constexpr std::uint32_t label_width = 168;
inline constexpr std::uint32_t label_indent = 4;
}  // namespace sheet_style

// The label of one layer, a line each: its name; its blend mode and opacity; the flags
// it has set, separated by spaces (wrapped at spaces where the label is too narrow).
std::vector<std::string> sheet_label_lines(const Layer& layer);

// The contact sheet of the clip's layers, whose frames are frame_width x frame_height.
// Reads through readers of its own which, with the frames its threads hold besides,
// stay within `reader`'s budget (about four frames a thread count against it, and each
// reader is left at least as much; frames `reader` holds stay, unread), and asks
// `control`, on this thread, between frames whether to stop (decode_stopped). No
// thread it started runs once it returns or throws. Throws std::invalid_argument for
// options out of range (a cell outside [min_sheet_cell, max_sheet_cell], a cap below
// min_sheet_pixels, a stop before the start, a layer index past the clip's layers),
// and what reading a frame throws.
ContactSheet make_contact_sheet(const Clip& clip, std::uint64_t frame_width, std::uint64_t frame_height,
                                FrameReader& reader, DecodeControl& control, const SheetOptions& options = {});

// The sheet as a PNG file's bytes; empty when the encoder fails.
PngBytes encode_sheet_png(const ContactSheet& sheet);
