#pragma once
// The contact sheet of a clip: one picture showing what each layer shows at each
// timeline position. One row per layer (in stored order, top first) headed by a label
// with the layer's name, blend mode, opacity and flags (their short forms where the
// label has too few lines); one column per position, the position numbers along the
// top, the columns of the clip's mark-in and mark-out marked by a green and an orange
// line. A cell shows a thumbnail of the layer's frame over a checkerboard (see
// export/image/thumbnailer.hpp for the two filters); a position that shows the same
// stored drawing as the one before it is held: a bar continues the run instead of a
// thumbnail. Positions resolve to stored entries as the exposure sheet resolves them
// (Exposures): where the layer shows none (outside it, a repeat of nothing) the cell
// stays blank, and an entry whose pixels cannot be read (damaged data) is crossed out
// in red. Long clips wrap into bands of columns, each band with its own labels and
// numbers, the columns spread evenly over the bands; a sheet over its cap of pixels
// shows the first positions and layers that fit and says at its foot what it leaves
// out.
//
// The work: the layout (sheet_layout.hpp) draws everything but the thumbnails; the rows
// (sheet_rows.hpp) then make each drawing's thumbnail once on several threads, so a
// sheet costs about one decode per drawing shown, and its memory is its own pixels, the
// frames its readers hold and a few rows of a thumbnail's sums.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/png/png_writer.hpp"
#include "export/image/rgba_image.hpp"
#include "export/image/thumbnailer.hpp"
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
    // How thumbnails reduce frames: ink keeps thin lines visible, box is the exact area
    // average.
    ThumbnailFilter filter = ThumbnailFilter::ink;
};

// The cell size as the options take it; throws std::invalid_argument ("cell size {} is
// outside {} to {}") for one outside [min_sheet_cell, max_sheet_cell].
std::uint32_t checked_sheet_cell(std::int64_t cell);

// The filter called "ink" or "box"; throws std::invalid_argument for another name.
ThumbnailFilter sheet_filter_named(std::string_view name);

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
using thumbnail_style::checker_dark;
using thumbnail_style::checker_light;
using thumbnail_style::checker_square;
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
// The flags in short form, for a label with too few lines: inv(isible), l(ight)t(able),
// st(encil), l(oc)k(ed), p(osition_)l(ocked), p(reserve_)t(rans).
std::string sheet_label_flags(const Layer& layer);

// The contact sheet of the clip's layers, whose frames are frame_width x frame_height.
// Reads through readers of its own which, with the frames its threads hold besides,
// stay within `reader`'s budget (about four frames a thread count against it, and each
// reader is left at least as much; frames `reader` holds stay, unread), and asks
// `control`, on this thread, between frames whether to stop (decode_stopped). No
// thread it started runs once it returns or throws. Throws std::invalid_argument for
// options out of range (a cell outside [min_sheet_cell, max_sheet_cell], a cap below
// min_sheet_pixels, a stop before the start, a layer index past the clip's layers),
// and what reading a frame throws. Any span within 64 bits, INT64_MIN to INT64_MAX
// included, shows from its start as far as the cap allows.
ContactSheet make_contact_sheet(const Clip& clip, std::uint64_t frame_width, std::uint64_t frame_height,
                                FrameReader& reader, DecodeControl& control, const SheetOptions& options = {});

// The sheet as a PNG file's bytes; empty when the encoder fails.
PngBytes encode_sheet_png(const ContactSheet& sheet);
