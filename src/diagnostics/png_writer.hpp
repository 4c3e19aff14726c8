#pragma once
// PNG files of decoded frames: 8-bit RGBA, row 0 at the top.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

// How the encoder works. By default: deflate level 5 with zlib's default strategy, and per frame the better of
// two filter plans, tried on a few sample stripes of rows: no filter (line art on
// transparency, whose long runs of equal bytes filters break up) or libspng's
// per-row choice among all five filters (opaque painted frames). On 1920 x 1080
// frames of both kinds this gives files no larger than Pillow's defaults in less
// than half the time.
struct PngSettings {
    int compression_level = 5;
    int filters = -1;   // a mask of spng filter choices; -1: chosen per frame as above
    int strategy = 0;   // a zlib strategy: Z_DEFAULT_STRATEGY, smaller and faster here than libspng's Z_FILTERED
};

// An encoded PNG file held in memory.
class PngBytes {
public:
    PngBytes() = default;
    PngBytes(void* data, std::size_t size) : data_(static_cast<std::uint8_t*>(data)), size_(size) {}

    std::span<const std::uint8_t> bytes() const noexcept { return {data_.get(), size_}; }
    bool empty() const noexcept { return size_ == 0; }

private:
    struct Free {
        void operator()(std::uint8_t* p) const noexcept { std::free(p); }
    };
    std::unique_ptr<std::uint8_t, Free> data_;
    std::size_t size_ = 0;
};

// Encodes a decoded frame as a PNG of width x height pixels. A frame of another size
// than width x height x 4 bytes is cut or padded with zeros first. Empty when the
// size is 0 or larger than the reader's largest frame, or the encoder fails. Safe to call from many
// threads at once.
PngBytes encode_frame_png(std::uint64_t width, std::uint64_t height, std::span<const std::uint8_t> frame,
                          const PngSettings& settings = {});

// Writes the bytes to a new or truncated file. On failure returns the system's
// reason (errno text) and leaves no partial file behind where it can remove it.
std::string write_whole_file(const std::string& path, std::span<const std::uint8_t> bytes);

// Encodes and writes in one step. Returns whether the file was written.
bool write_frame_png(const std::string& path, std::uint64_t width, std::uint64_t height,
                     const std::vector<std::uint8_t>& frame);
