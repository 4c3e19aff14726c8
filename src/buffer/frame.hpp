#pragma once
// A decoded frame: width x height pixels of 4 bytes R, G, B, A, row 0 first, in
// one of two forms.
// - Flat: one run of bytes in one storage. A DBOD frame is one such block; its
//   byte count may differ from width x height x 4 when the stream held another
//   number of pixels (readers cut it or pad it with zeros).
// - Grid: the square blocks of an SRAW frame, each cell pointing at pixel storage
//   owned jointly by every frame that shows that block, over a fill of opaque
//   white for pixels no block covers. Always exactly width x height x 4 bytes.
// Frames are immutable once built and cheap to share.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "buffer/block_grid.hpp"
#include "buffer/pixel_storage.hpp"

// A grid cell: 0 for a block that shows the fill; otherwise the address of the
// block's top-left pixel, with bit 0 set when its rows lie width x 4 bytes apart
// (a block inside a flat frame) rather than packed one after the other.
using block_cell = std::uintptr_t;
inline constexpr block_cell strided_cell = 1;

inline const std::uint8_t* cell_pixels(block_cell cell) noexcept {
    return reinterpret_cast<const std::uint8_t*>(cell & ~strided_cell);
}

class Frame {
public:
    // A flat frame holding a copy of these bytes (tests and small frames).
    Frame(const std::vector<std::uint8_t>& pixels);  // NOLINT: implicit on purpose
    // A flat frame of `bytes` bytes at the start of the storage.
    Frame(storage_ptr storage, std::size_t bytes);
    // A grid frame. `storages` must hold every storage a cell points into.
    Frame(std::uint64_t width, std::uint64_t height, std::uint64_t block_size, std::uint8_t fill,
          std::vector<block_cell> cells, std::vector<storage_ptr> storages);

    bool is_grid() const noexcept { return grid_; }
    std::uint64_t block_size() const noexcept { return block_size_; }
    // A grid frame's geometry and fill (0 and 0xFF for a flat frame).
    std::uint64_t width() const noexcept { return width_; }
    std::uint64_t height() const noexcept { return height_; }
    std::uint8_t fill() const noexcept { return fill_; }
    // Bytes of the frame (for a flat frame, what the decode produced).
    std::size_t size() const noexcept { return bytes_; }
    // The storages the frame keeps alive, by address.
    const std::vector<storage_ptr>& storages() const noexcept { return storages_; }
    // Bytes of the storages it keeps alive, plus its cells.
    std::size_t held_bytes() const noexcept;
    // The flat frame's bytes (size() of them); nullptr for a grid frame.
    const std::uint8_t* flat_data() const noexcept { return grid_ ? nullptr : data_; }
    // The grid frame's cell of block `index`, or 0 past the grid.
    block_cell cell(std::size_t index) const noexcept { return index < cells_.size() ? cells_[index] : 0; }
    // The grid frame's cells (0 for a flat frame).
    std::size_t cell_count() const noexcept { return cells_.size(); }
    // The storage a pixel address of this frame lies in (nullptr when none).
    const storage_ptr* storage_of(const std::uint8_t* p) const noexcept;

    // A flat frame's bytes are read as rows of `width` pixels (the project's), a grid
    // frame's by its own geometry.
    // cols pixels of row y from column x0 into dst (cols x 4 bytes, x0 + cols <= width);
    // bytes past the end of a flat frame's data read as 0.
    void read_row(std::uint64_t width, std::uint64_t y, std::uint64_t x0, std::uint64_t cols,
                  std::uint8_t* dst) const noexcept;
    // The whole frame into `out`, which holds one frame of the project (width x height
    // x 4 bytes): a flat frame of another size is cut, or padded with zeros.
    void copy_to(std::uint64_t width, std::span<std::uint8_t> out) const noexcept;
    // The frame's own bytes: size() of them.
    std::vector<std::uint8_t> to_vector() const;
    // Block `index` of the grid of block_size squares, rows x cols x 4 bytes, rows the
    // data lacks set to 0; empty when the block has no place in the frame.
    std::vector<std::uint8_t> sample_block(std::uint64_t width, std::uint64_t height, std::uint64_t index,
                                           std::uint64_t block_size) const;

    friend bool operator==(const Frame& frame, const std::vector<std::uint8_t>& bytes);
    friend bool operator==(const Frame& a, const Frame& b) { return a.to_vector() == b.to_vector(); }

private:
    std::uint64_t width_ = 0;
    std::uint64_t height_ = 0;
    bool grid_ = false;
    std::size_t bytes_ = 0;
    const std::uint8_t* data_ = nullptr;  // flat form
    std::uint64_t block_size_ = 0;        // grid form
    std::uint64_t per_row_ = 0;
    std::uint8_t fill_ = 0xFF;
    std::vector<block_cell> cells_;
    std::vector<storage_ptr> storages_;
};
