#pragma once
// PNG files of decoded frames: 8-bit RGBA, row 0 at the top.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// How hard the encoder works for a smaller file (the settings' table is plan_for() in
// compression_plan.cpp). `fast` and `default` weigh three plans on a few stripes of
// each frame: unfiltered rows by ISA-L's igzip level 2 (line art: strokes on
// transparency), unfiltered rows by our Huffman coder with matches one byte, one pixel
// and one row back, and at the rows' own repeat (flat cel fills, where igzip writes
// twice the bytes; screentones), and rows
// filtered by `average` or `paeth` in the same coder (grain, gradients, mixed layers,
// soft washes); all in strips deflated at once on several cores. `default` gives the
// last three eighths of line art's rows to libdeflate level 2, and takes libdeflate
// level 4 for the whole frame where its searched matches save a seventh on the stripes
// (scanned paper, rendered light: repeats the other coders miss). `small`
// weighs no filter, each filter over the whole frame and the rows' own choices on the
// stripes, then deflates by libdeflate, level 6 unfiltered and 12 filtered. Bytes over Pillow's defaults (zlib level 6,
// adaptive filters) on 1920 x 1080 frames of bench/corpus.py, fast / default / small:
//   line art 0.92 / 0.88 / 0.74, cel fills 0.81 / 0.81 / 0.81, grain 0.97 / 0.97 / 0.96,
//   gradients 0.84 / 0.84 / 0.85, mixed layers 0.92 / 0.92 / 0.89.
// Every setting gives the same pixels.
enum class PngCompression {
    fast,
    standard,  // "default" on the command line
    small,
};

// "fast", "default" or "small"; nullopt for any other name.
std::optional<PngCompression> png_compression_named(std::string_view name);

// How rows are filtered before they are deflated.
enum class PngFilters {
    chosen,    // per frame, no filter or the compression's filter, whichever deflates smaller
               // on a few sample stripes of rows
    none,      // rows as they are: line art on transparency, whose long runs of equal bytes filters break up
    sub,       // every row by the pixel to the left: soft gradients across
    up,        // every row by the row above: flat fills, whose rows repeat
    average,   // every row by the mean of left and above: grainy colour, at a sixth of adaptive's cost
    paeth,     // every row by the Paeth predictor
    adaptive,  // per row, the filter whose bytes have the smallest sum of magnitudes
};

// The encoder's choices. `fast` and `standard` filter grain with `average`, which
// deflates within 0.3% of `adaptive` on painted frames; `small` weighs each filter.
struct PngSettings {
    PngCompression compression = PngCompression::standard;
    PngFilters filters = PngFilters::chosen;
    int compression_level = 0;  // 0: the compression's own; else a libdeflate level, 1 to 12, one stream
    // Rows deflated by igzip or in Huffman codes (`fast`, and `default` but for the part
    // libdeflate deflates) are cut into this many strips, each deflated on its own core
    // as an independent stream, joined in one zlib stream. 0: one strip per core the
    // caller's task arena has, each at least 64 rows, and more where strips would be
    // much over 128 rows (they stay in the cache). `default` gives the last three
    // eighths of unfiltered rows to libdeflate, as one more strip.
    std::size_t strips = 1;
};

// An encoded PNG file held in memory.
class PngBytes {
public:
    PngBytes() = default;
    explicit PngBytes(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    std::span<const std::uint8_t> bytes() const noexcept { return bytes_; }
    bool empty() const noexcept { return bytes_.empty(); }

private:
    std::vector<std::uint8_t> bytes_;
};

// Encodes a decoded frame as a PNG of width x height pixels. A frame of another size
// than width x height x 4 bytes is cut or padded with zeros first. Empty when the
// size is 0 or larger than the reader's largest frame, the settings are out of range or
// the encoder fails. Safe to call from many threads at once; strips run in the
// calling thread's task arena.
PngBytes encode_frame_png(std::uint64_t width, std::uint64_t height, std::span<const std::uint8_t> frame,
                          const PngSettings& settings = {});

// Copies row y of a picture, width x 4 bytes, to dst. Called for rows below the
// picture's height only, and from several threads at once when strips are encoded apart.
using PngRowReader = std::function<void(std::uint64_t y, std::uint8_t* dst)>;

// Encodes a picture that is not held as one run of bytes (a frame made of blocks), as
// encode_frame_png does, reading rows through `read_row` as it filters them, with no
// copy of the whole picture. Empty in the same cases.
PngBytes encode_rows_png(std::uint64_t width, std::uint64_t height, const PngRowReader& read_row,
                         const PngSettings& settings = {});
