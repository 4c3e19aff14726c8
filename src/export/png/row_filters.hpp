#pragma once
// PNG's row filters: each row of RGBA bytes turned into differences from its
// neighbours before it is deflated, led by the byte naming its filter.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "export/png/png_writer.hpp"

namespace png {

constexpr std::size_t pixel_bytes = 4;  // RGBA, 8 bits a channel: filters look one pixel back

// The rows of the picture being encoded: one run of bytes, or a reader that copies a
// row out of wherever the picture keeps it (a frame made of blocks).
class RowSource {
public:
    RowSource(std::span<const std::uint8_t> bytes, std::size_t row_bytes) : bytes_(bytes), row_bytes_(row_bytes) {}
    RowSource(const PngRowReader& reader, std::size_t row_bytes) : reader_(&reader), row_bytes_(row_bytes) {}

    std::size_t row_bytes() const noexcept { return row_bytes_; }
    // Row y: where the bytes lie, or copied into scratch (row_bytes() of room).
    const std::uint8_t* row(std::size_t y, std::uint8_t* scratch) const {
        if (reader_ == nullptr) return bytes_.data() + y * row_bytes_;
        (*reader_)(y, scratch);
        return scratch;
    }
    void copy(std::size_t y, std::uint8_t* out) const {
        if (reader_ == nullptr) {
            std::memcpy(out, bytes_.data() + y * row_bytes_, row_bytes_);
        } else {
            (*reader_)(y, out);
        }
    }
    bool copies() const noexcept { return reader_ != nullptr; }

private:
    std::span<const std::uint8_t> bytes_;
    const PngRowReader* reader_ = nullptr;
    std::size_t row_bytes_;
};

// Filters rows [first, first + count) of a picture into out, each row led by its filter
// type byte. The first of them is filtered against the picture's row above it, so that
// a stripe filters exactly as it does within the whole picture. With `adler`, adds each
// filtered row to that Adler-32 as soon as it is written, while it is in cache.
// `filters` is none, up, average or adaptive (not chosen).
void filter_rows(const RowSource& source, std::size_t first, std::size_t count, PngFilters filters,
                 std::uint8_t* out, std::uint32_t* adler = nullptr);

}  // namespace png
