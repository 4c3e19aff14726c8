#pragma once
// The thumbnails of a contact sheet's rows, made on several threads: each worker takes
// the next row not taken and reads its drawings in position order through a reader of
// its own (readers are not thread-safe), so a layer is read by one reader, the way its
// SRAW frames reference earlier ones. Each drawing's thumbnail is made once, where it
// first shows; a row's next thumbnail skips the blocks its last one had, while their
// storage lives, without keeping that frame.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "export/image/rgba_image.hpp"
#include "export/image/thumbnailer.hpp"

class Clip;
class DecodeControl;

// A thumbnail to make: row r's drawing shown at `position`, put into the sheet at
// `rect` (the first cell that shows it; later ones copy it from there).
struct ThumbJob {
    std::size_t row = 0;
    std::int64_t position = 0;
    PixelRect rect;
    bool made = false;  // false: the drawing has no pixels
};

// What the rows are made of: the clip's layers shown (row r shows layer_indexes[r]),
// their frames' size and the thumbnails'.
struct SheetRowsInput {
    const Clip& clip;
    const std::vector<std::size_t>& layer_indexes;
    std::uint64_t frame_width = 0, frame_height = 0;
    std::uint32_t thumb_width = 0, thumb_height = 0;
    ThumbnailFilter filter = ThumbnailFilter::ink;
};

// No more workers than the machine runs at once.
std::size_t max_sheet_threads();

// Makes the jobs' thumbnails into `image` on up to `threads` threads (this one among
// them, no more than max_sheet_threads()), their readers and what the workers hold
// besides within `budget`, and marks the jobs made. Returns the stored frames decoded.
// The lines the decodes say go to this thread's sink job by job in the jobs' order, up
// to the first job that failed; that job's exception is rethrown, or decode_stopped when
// `control` (asked on this thread only) asked to stop. Returns or throws only once no
// worker runs.
std::size_t make_sheet_rows(const SheetRowsInput& in, std::vector<ThumbJob>& jobs, RgbaImage& image,
                            std::size_t threads, std::size_t budget, DecodeControl& control);
