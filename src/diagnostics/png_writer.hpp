#pragma once
// PNG files of decoded frames: 8-bit RGBA, row 0 at the top.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

// How rows are filtered before they are deflated.
enum class PngFilters {
    chosen,    // per frame, the smaller of the two plans below, tried on a few sample stripes of rows
    none,      // rows as they are: line art on transparency, whose long runs of equal bytes filters break up
    adaptive,  // per row, the filter whose bytes have the smallest sum of magnitudes: grainy colour
};

// The encoder's choices. By default on 1920 x 1080 frames of both kinds this gives files
// smaller than Pillow's defaults in under half the time: unfiltered rows deflate at
// level 6, where lazy matching finds the long runs; filtered rows at level 10, whose
// near-optimal parsing picks codes well on grain that has few long matches (4% smaller
// than level 6 there, at 2.5 times the time, and ten times as slow as level 6 on line art).
struct PngSettings {
    PngFilters filters = PngFilters::chosen;
    int compression_level = 0;  // a libdeflate level, 1 to 12; 0: 6 for unfiltered rows, 10 for filtered ones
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
// the encoder fails. Safe to call from many threads at once.
PngBytes encode_frame_png(std::uint64_t width, std::uint64_t height, std::span<const std::uint8_t> frame,
                          const PngSettings& settings = {});

// Writes the bytes to a new or truncated file. On failure returns the system's
// reason (errno text) and leaves no partial file behind where it can remove it.
std::string write_whole_file(const std::string& path, std::span<const std::uint8_t> bytes);

// Encodes and writes in one step. Returns whether the file was written.
bool write_frame_png(const std::string& path, std::uint64_t width, std::uint64_t height,
                     const std::vector<std::uint8_t>& frame);
