#pragma once
// PNG files of decoded frames: 8-bit RGBA, row 0 at the top.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// How hard the encoder works for a smaller file (the settings' table is plan_for() in
// png_writer.cpp). Measured by bench/bench_dump.py on 1920 x 1080 frames of line art
// (strokes on transparency) and painted grainy colour, the whole dump against Pillow's
// defaults (zlib level 6, adaptive filters), ratios within one run on a loaded machine:
//   fast      ISA-L's igzip level 2, frames cut into strips deflated at once on
//             several cores: 11 to 13 (line art) and 19 to 25 (painted) times Pillow's
//             speed, files 1.05 to 1.09 times its size;
//   standard  line art: the upper half igzip level 2 in strips, the lower half libdeflate
//             level 2 (libdeflate alone: 5 times Pillow's speed, 0.84 times its size;
//             together 5 to 6 times, 0.94 times). Painted: libdeflate level 2, 10 to 14
//             times Pillow's speed, 1.02 times its size (levels up to 9 stay above 1.0;
//             level 10 reaches 0.96 at a seventh of the speed);
//   small     libdeflate level 6 for unfiltered rows, 10 for filtered ones: 0.79 to 0.96 times.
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
    average,   // every row by the mean of left and above: grainy colour, at a sixth of adaptive's cost
    adaptive,  // per row, the filter whose bytes have the smallest sum of magnitudes
};

// The encoder's choices. `fast` and `standard` filter grain with `average`, which
// deflates within 0.3% of `adaptive` on painted frames; `small` uses `adaptive`.
struct PngSettings {
    PngCompression compression = PngCompression::standard;
    PngFilters filters = PngFilters::chosen;
    int compression_level = 0;  // 0: the compression's own; else a libdeflate level, 1 to 12, one stream
    // Rows deflated by igzip (`fast`; unfiltered rows with `default`) are cut into this
    // many strips, each deflated on its own core as an independent stream, joined in one
    // zlib stream. 0: one strip per core the caller's task arena has, each at least 64
    // rows. `default` gives the lower half of unfiltered rows to libdeflate, as one more strip.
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

// Writes the bytes to a new or truncated file. On failure returns the system's
// reason (errno text) and leaves no partial file behind where it can remove it.
std::string write_whole_file(const std::string& path, std::span<const std::uint8_t> bytes);

// Encodes and writes in one step. Returns whether the file was written.
bool write_frame_png(const std::string& path, std::uint64_t width, std::uint64_t height,
                     const std::vector<std::uint8_t>& frame);
