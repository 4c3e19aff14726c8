/*
 * Builds frames over shared pixel storage and reads them back as rows, blocks or whole images. A
 * flat frame is read straight from its byte run, while a grid frame resolves each block through
 * its cell, which is either 0 for the fill or an address in a storage the frame keeps alive.
 * Partial reads go through read_row and whole-frame reads through copy_to, and both follow the
 * same cell and stride rules. The grid constructor leaves the storages sorted by address, which
 * the search in storage_of depends on.
 */
#include "buffer/frame.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

bool by_address(const storage_ptr& a, const storage_ptr& b) noexcept { return a->data() < b->data(); }

}  // namespace

Frame::Frame(const std::vector<std::uint8_t>& pixels) {
    auto storage = std::make_shared<PixelStorage>(pixels.size(), PixelFill::whole);
    // The copy is skipped for an empty vector, whose data() may be null.
    if (!pixels.empty()) std::memcpy(storage->data(), pixels.data(), pixels.size());
    bytes_ = pixels.size();
    data_ = storage->data();
    storages_.push_back(std::move(storage));
}

Frame::Frame(storage_ptr storage, std::size_t bytes) : bytes_(bytes), data_(storage->data()) {
    // Moved only here because the initializer list still reads storage->data(); moving the pointer
    // leaves the pixels where they are, so data_ stays valid.
    storages_.push_back(std::move(storage));
}

// Only whole block columns count: width 100 with blocks of 32 gives per_row_ 3, and the last 4
// pixels of each row show the fill. Sorting puts repeated storages side by side for unique() to
// drop, so held_bytes() counts each one once.
Frame::Frame(std::uint64_t width, std::uint64_t height, std::uint64_t block_size, std::uint8_t fill,
             std::vector<block_cell> cells, std::vector<storage_ptr> storages)
    : width_(width),
      height_(height),
      grid_(true),
      bytes_(width * height * 4),
      block_size_(block_size),
      per_row_(block_size == 0 ? 0 : width / block_size),
      fill_(fill),
      cells_(std::move(cells)),
      storages_(std::move(storages)) {
    std::sort(storages_.begin(), storages_.end(), by_address);
    storages_.erase(std::unique(storages_.begin(), storages_.end()), storages_.end());
}

// A storage shared by several frames is counted in full by each of them, so sums over frames can
// exceed the memory in use.
std::size_t Frame::held_bytes() const noexcept {
    std::size_t n = cells_.size() * sizeof(block_cell);
    for (const storage_ptr& s : storages_) n += s->size();
    return n;
}

// Finds the last storage starting at or before p, the only one that can hold it. With storages at
// 1000 and 5000, p = 5200 steps back from the end to 5000; contains() then rejects an address in a
// gap after that storage.
const storage_ptr* Frame::storage_of(const std::uint8_t* p) const noexcept {
    auto it = std::upper_bound(storages_.begin(), storages_.end(), p,
                               [](const std::uint8_t* q, const storage_ptr& s) { return q < s->data(); });
    if (it == storages_.begin()) return nullptr;
    --it;
    return (*it)->contains(p) ? &*it : nullptr;
}

void Frame::read_row(std::uint64_t width, std::uint64_t y, std::uint64_t x0, std::uint64_t cols,
                     std::uint8_t* dst) const noexcept {
    if (!grid_) {
        // Bytes past the end of the data read as 0.
        const std::uint64_t want = cols * 4;
        // n stays 0 when the offset overflows or lies past the data, so the whole row becomes
        // zeros. For width 10, y 2, x0 3 and cols 4 the offset is 92; with 100 bytes held, 8 are
        // copied and 8 zeroed.
        std::uint64_t offset = 0;
        std::uint64_t n = 0;
        if (!__builtin_mul_overflow(y, width, &offset) && !__builtin_add_overflow(offset, x0, &offset) &&
            !__builtin_mul_overflow(offset, std::uint64_t{4}, &offset) && offset < bytes_)
            n = std::min<std::uint64_t>(want, bytes_ - offset);
        if (n > 0) std::memcpy(dst, data_ + offset, n);
        if (n < want) std::memset(dst + n, 0, want - n);
        return;
    }
    const std::uint64_t end = x0 + cols;
    const std::uint64_t grid_row = y / block_size_;
    const std::uint64_t r = y % block_size_;
    // Each pass copies up to the next block edge: blocks of 32, x0 30 and cols 50 give runs of 2,
    // 32 and 16 pixels.
    std::uint64_t x = x0;
    while (x < end) {
        const std::uint64_t column = x / block_size_;
        // Without this test the index would run on into the next block row: with per_row_ 3,
        // column 3 of row 0 is the first cell of row 1.
        if (column >= per_row_) {
            // Right of the last whole block column: no block covers these pixels.
            std::memset(dst, fill_, (end - x) * 4);
            return;
        }
        const std::uint64_t in_block = x % block_size_;
        const std::uint64_t n = std::min(block_size_ - in_block, end - x);
        const block_cell c = cell(grid_row * per_row_ + column);
        if (c == 0) {
            std::memset(dst, fill_, n * 4);
        } else {
            // A strided block lies inside a wider image, so its next row is a full frame row away:
            // 400 bytes against 128 for width 100 and blocks of 32.
            const std::uint64_t stride = (c & strided_cell) ? width_ * 4 : block_size_ * 4;
            std::memcpy(dst, cell_pixels(c) + r * stride + in_block * 4, n * 4);
        }
        dst += n * 4;
        x += n;
    }
}

void Frame::copy_to(std::uint64_t width, std::span<std::uint8_t> out) const noexcept {
    if (!grid_) {
        const std::size_t n = std::min(bytes_, out.size());
        if (n > 0) std::memcpy(out.data(), data_, n);
        if (n < out.size()) std::memset(out.data() + n, 0, out.size() - n);
        return;
    }
    const std::size_t row_bytes = width_ * 4;
    // A grid cannot be reread at another width, so a mismatch gives zeros; the zero test also
    // protects the division below.
    if (width != width_ || row_bytes == 0) {
        std::memset(out.data(), 0, out.size());
        return;
    }
    const std::size_t rows = std::min<std::size_t>(height_, out.size() / row_bytes);
    // A few block columns at a time, each row across them: the blocks' pixels are read
    // in few streams that the processor's prefetch follows (a frame read long after it
    // was decoded has them in no cache), and written in runs of several blocks. What no
    // whole block column covers, right of the last, shows the fill.
    if (block_size_ == 0) std::memset(out.data(), fill_, rows * row_bytes);  // no block covers anything
    const std::size_t block_row_bytes = block_size_ * 4;
    const std::size_t covered_bytes = per_row_ * block_row_bytes;
    constexpr std::size_t group = 8;  // measured: fewer streams than this gain nothing, more lose the prefetch
    // A zero block size must not enter the loop, since y0 would never advance.
    for (std::size_t y0 = 0, grid_row = 0; block_size_ > 0 && y0 < rows; y0 += block_size_, ++grid_row) {
        // The last block row may be cut: 100 rows in blocks of 32 leave 4 for the fourth.
        const std::size_t block_rows = std::min<std::size_t>(block_size_, rows - y0);
        for (std::size_t first = 0; first < per_row_; first += group) {
            const std::size_t last = std::min(per_row_, first + group);
            for (std::size_t r = 0; r < block_rows; ++r) {
                std::uint8_t* to = out.data() + (y0 + r) * row_bytes + first * block_row_bytes;
                for (std::size_t column = first; column < last; ++column, to += block_row_bytes) {
                    const block_cell c = cell(grid_row * per_row_ + column);
                    if (c == 0) {
                        std::memset(to, fill_, block_row_bytes);
                    } else {
                        const std::size_t stride = (c & strided_cell) ? row_bytes : block_row_bytes;
                        std::memcpy(to, cell_pixels(c) + r * stride, block_row_bytes);
                    }
                }
            }
        }
        if (covered_bytes < row_bytes) {
            for (std::size_t r = 0; r < block_rows; ++r)
                std::memset(out.data() + (y0 + r) * row_bytes + covered_bytes, fill_, row_bytes - covered_bytes);
        }
    }
    // Bytes after the last whole row copied are zeros, not the fill.
    if (rows * row_bytes < out.size()) std::memset(out.data() + rows * row_bytes, 0, out.size() - rows * row_bytes);
}

std::vector<std::uint8_t> Frame::to_vector() const {
    if (!grid_) return std::vector<std::uint8_t>(data_, data_ + bytes_);
    std::vector<std::uint8_t> out(bytes_);
    // Passing the frame's own width keeps copy_to off its mismatch branch.
    copy_to(width_, out);
    return out;
}

// The block size here may differ from the grid's own, since read_row splits each row at the stored
// block edges. A byte count that overflows gives an empty result, like a block without a place.
std::vector<std::uint8_t> Frame::sample_block(std::uint64_t width, std::uint64_t height, std::uint64_t index,
                                              std::uint64_t block_size) const {
    const auto place = block_place(width, height, block_size, index);
    if (!place) return {};
    std::uint64_t row_bytes = 0;
    std::uint64_t block_bytes = 0;
    if (__builtin_mul_overflow(place->cols, std::uint64_t{4}, &row_bytes) ||
        __builtin_mul_overflow(row_bytes, place->rows, &block_bytes))
        return {};
    std::vector<std::uint8_t> out(block_bytes);
    for (std::uint64_t r = 0; r < place->rows; ++r)
        read_row(width, place->y0 + r, place->x0, place->cols, out.data() + r * row_bytes);
    return out;
}

bool operator==(const Frame& frame, const std::vector<std::uint8_t>& bytes) {
    if (frame.size() != bytes.size()) return false;
    // The size test comes first so that memcmp never reads past the shorter side, and empty frames
    // skip it.
    if (!frame.grid_) return frame.size() == 0 || std::memcmp(frame.data_, bytes.data(), bytes.size()) == 0;
    return frame.to_vector() == bytes;
}
