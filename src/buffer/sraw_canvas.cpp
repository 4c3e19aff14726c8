#include "buffer/sraw_canvas.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "buffer/run_stream.hpp"

namespace {

// Blocks smaller than this are pasted into one flat frame: a cell per block would
// cost more than the block's own pixels.
constexpr std::uint64_t min_shared_block = 8;

// A frame that stores at least this share of its grid's blocks as pixels of its own is
// assembled flat, as a DBOD frame is: it is copied out in one piece, and it shares
// little with other frames anyway (at most a third more memory than its own blocks).
constexpr std::uint64_t flat_share_num = 3;
constexpr std::uint64_t flat_share_den = 4;
static_assert(flat_share_num < flat_share_den);

constexpr std::uint8_t fill_byte = 0xFF;

// The entry for block `index` in a list sorted by block.
template <typename T>
const T* find(const std::vector<std::pair<std::size_t, T>>& list, std::size_t index) {
    auto it = std::lower_bound(list.begin(), list.end(), index,
                               [](const auto& entry, std::size_t i) { return entry.first < i; });
    return it != list.end() && it->first == index ? &it->second : nullptr;
}

std::size_t place_bytes(const BlockPlace& place) noexcept { return place.rows * place.cols * 4; }

}  // namespace

SrawCanvas::SrawCanvas(std::uint64_t width, std::uint64_t height, std::uint64_t block_size, std::size_t frame_bytes,
                       std::uint64_t own_blocks)
    : width_(width), height_(height), block_size_(block_size), blocks_(grid_blocks(width, height, block_size)),
      arena_(frame_bytes) {
    // Every place lies within the frame, so this is at most one frame.
    if (blocks_ > 0) max_place_bytes_ = block_size * std::min(block_size, height) * 4;
    flat_ = blocks_ == 0 || block_size < min_shared_block ||
            own_blocks >= blocks_ - blocks_ / flat_share_den * (flat_share_den - flat_share_num);
    if (flat_) {
        // Not initialised: each block's place is written once, by the block or by finish().
        flat_storage_ = std::make_shared<PixelStorage>(frame_bytes, PixelFill::whole);
        written_.assign(blocks_, false);
    } else {
        cells_.assign(blocks_, 0);
    }
}

std::size_t SrawCanvas::held_bytes() const noexcept {
    return arena_.held_bytes() + (flat_storage_ ? flat_storage_->size() : 0) + cells_.size() * sizeof(block_cell);
}

void SrawCanvas::pixel_record(std::size_t index, byte_span stream, std::size_t size) {
    if (size == 0) {
        // Decoded to no pixels: pastes nothing, here or where it is referenced.
        odd_raw_.push_back({index, RawBlock{}});
        return;
    }
    const BlockPlace place = *block_place(width_, height_, block_size_, index);
    const std::size_t packed = place_bytes(place);
    if (flat_ && size == packed) {
        // The record is the block: it fills its place whole.
        own_records_.emplace_back(index, stream);
        written_[index] = true;
        return;
    }
    std::uint8_t* pixels = arena_.take(size);
    decode_run_stream_into(stream, 0, pixels, size);
    if (size != packed) odd_raw_.push_back({index, RawBlock{pixels, size}});
    paste_raw(index, place, RawBlock{pixels, size}, true);
}

void SrawCanvas::end_of_records() {
    // Each record decoded into a block of scratch and its rows copied into the frame; the
    // blocks' places do not overlap. A task decodes a few hundred kilobytes of them.
    constexpr std::size_t task_bytes = std::size_t{256} << 10;
    const std::size_t per_task = std::max<std::size_t>(1, task_bytes / std::max<std::size_t>(1, max_place_bytes_));
    auto decode = [this](std::size_t first, std::size_t last) {
        const auto scratch = std::make_unique_for_overwrite<std::uint8_t[]>(max_place_bytes_);
        for (std::size_t i = first; i < last; ++i) {
            const auto& [index, stream] = own_records_[i];
            const BlockPlace place = *block_place(width_, height_, block_size_, index);
            decode_run_stream_into(stream, 0, scratch.get(), place_bytes(place));
            write_rows(place, scratch.get(), place.rows);
        }
    };
    if (own_records_.size() <= per_task) {
        if (!own_records_.empty()) decode(0, own_records_.size());
    } else {
        // Isolated: while it waits for its tasks, this thread runs no other work of the
        // arena, such as another frame's decode, which would inflate into the scratch that
        // these records still lie in.
        tbb::this_task_arena::isolate([&] {
            tbb::parallel_for(tbb::blocked_range<std::size_t>(0, own_records_.size(), per_task),
                              [&](const tbb::blocked_range<std::size_t>& r) { decode(r.begin(), r.end()); });
        });
    }
    own_records_.clear();
    own_records_.shrink_to_fit();
}

void SrawCanvas::sampled(std::size_t index, const Frame* frame, std::uint64_t block_index) {
    // Past the grid it has no place, and nothing in the frame can paste it again.
    if (index >= blocks_) return;
    samples_.push_back({index, Sample{frame, block_index}});
    paste_sample(index, Sample{frame, block_index});
}

void SrawCanvas::copy_entry(std::size_t index, std::size_t source) {
    if (source >= blocks_) return;  // a record past the grid decoded to no pixels
    const BlockPlace place = *block_place(width_, height_, block_size_, index);
    if (const Sample* s = find(samples_, source)) {
        paste_sample(index, *s, &place);
        return;
    }
    if (const RawBlock* raw = find(odd_raw_, source)) {
        paste_raw(index, place, *raw, true);
        return;
    }
    // A pixel record that is exactly its block.
    const BlockPlace from = *block_place(width_, height_, block_size_, source);
    if (!flat_ && from.rows == place.rows) {
        cells_[index] = cells_[source];
        return;
    }
    const std::vector<std::uint8_t> bytes = region(source, from);
    paste_raw(index, place, RawBlock{bytes.data(), bytes.size()}, false);
}

Frame SrawCanvas::finish(std::size_t frame_bytes) {
    if (flat_) {
        fill_unwritten();
        return Frame(std::move(flat_storage_), frame_bytes);
    }
    std::vector<storage_ptr> storages = arena_.release();
    storages.insert(storages.end(), kept_.begin(), kept_.end());
    return Frame(width_, height_, block_size_, fill_byte, std::move(cells_), std::move(storages));
}

// Copies whole rows of the destination's width from the raw bytes; rows they lack
// keep the fill, extra bytes are ignored.
void SrawCanvas::paste_raw(std::size_t index, const BlockPlace& place, RawBlock raw, bool raw_is_stable) {
    const std::size_t row_bytes = place.cols * 4;
    const std::size_t rows = std::min<std::size_t>(place.rows, raw.size / row_bytes);
    if (flat_) {
        put_rows(index, place, raw.data, rows);
        return;
    }
    if (rows == 0) return;
    if (rows == place.rows && raw_is_stable) {
        cells_[index] = reinterpret_cast<block_cell>(raw.data);
        return;
    }
    std::uint8_t* block = arena_.take(place_bytes(place));
    std::memcpy(block, raw.data, rows * row_bytes);
    std::memset(block + rows * row_bytes, fill_byte, (place.rows - rows) * row_bytes);
    cells_[index] = reinterpret_cast<block_cell>(block);
}

// The sampled block reinterpreted in the destination's place (`place` given for a
// reference within the frame, else the block's own place).
void SrawCanvas::paste_sample(std::size_t index, const Sample& s, const BlockPlace* given) {
    if (s.frame == nullptr) return;
    const BlockPlace place = given ? *given : *block_place(width_, height_, block_size_, index);
    const auto from = block_place(width_, height_, block_size_, s.block_index);
    if (!from) return;  // the sample is empty
    if (from->rows != place.rows) {
        const std::vector<std::uint8_t> bytes = s.frame->sample_block(width_, height_, s.block_index, block_size_);
        paste_raw(index, place, RawBlock{bytes.data(), bytes.size()}, false);
        return;
    }
    if (flat_) {
        for (std::uint64_t r = 0; r < place.rows; ++r)
            s.frame->read_row(width_, from->y0 + r, from->x0, from->cols, row_at(place, r));
        written_[index] = true;
        return;
    }
    if (s.frame->is_grid() && s.frame->block_size() == block_size_) {
        // The earlier frame shows this very block: share it.
        const block_cell cell = s.frame->cell(s.block_index);
        cells_[index] = cell;
        if (cell != 0) keep(*s.frame, cell_pixels(cell));
        return;
    }
    if (!s.frame->is_grid()) {
        const std::size_t first = (from->y0 * width_ + from->x0) * 4;
        const std::size_t last = ((from->y0 + from->rows - 1) * width_ + from->x0 + from->cols) * 4;
        if (last <= s.frame->size()) {
            // Inside the flat frame's data: point at it, rows a frame row apart.
            const std::uint8_t* p = s.frame->flat_data() + first;
            cells_[index] = reinterpret_cast<block_cell>(p) | strided_cell;
            keep(*s.frame, p);
            return;
        }
    }
    std::uint8_t* block = arena_.take(place_bytes(place));
    for (std::uint64_t r = 0; r < place.rows; ++r)
        s.frame->read_row(width_, from->y0 + r, from->x0, from->cols, block + r * place.cols * 4);
    cells_[index] = reinterpret_cast<block_cell>(block);
}

void SrawCanvas::keep(const Frame& frame, const std::uint8_t* p) {
    const storage_ptr* owner = frame.storage_of(p);
    if (owner == nullptr) return;
    if (kept_.empty() || kept_.back() != *owner) kept_.push_back(*owner);
}

std::uint8_t* SrawCanvas::row_at(const BlockPlace& place, std::uint64_t r) {
    return flat_storage_->data() + ((place.y0 + r) * width_ + place.x0) * 4;
}

void SrawCanvas::put_rows(std::size_t index, const BlockPlace& place, const std::uint8_t* pixels, std::size_t rows) {
    write_rows(place, pixels, rows);
    written_[index] = true;
}

void SrawCanvas::write_rows(const BlockPlace& place, const std::uint8_t* pixels, std::size_t rows) {
    const std::size_t row_bytes = place.cols * 4;
    for (std::size_t r = 0; r < rows; ++r) std::memcpy(row_at(place, r), pixels + r * row_bytes, row_bytes);
    // Rows the pixels lack show the fill.
    for (std::size_t r = rows; r < place.rows; ++r) std::memset(row_at(place, r), fill_byte, row_bytes);
}

// The fill into the places of blocks nothing was written to, and right of the last whole
// block column (everywhere when the grid is undefined).
void SrawCanvas::fill_unwritten() {
    std::uint8_t* const data = flat_storage_->data();
    const std::size_t frame_bytes = flat_storage_->size();
    if (blocks_ == 0) {
        std::memset(data, fill_byte, frame_bytes);
        return;
    }
    for (std::size_t index = 0; index < blocks_; ++index) {
        if (written_[index]) continue;
        const BlockPlace place = *block_place(width_, height_, block_size_, index);
        for (std::uint64_t r = 0; r < place.rows; ++r) std::memset(row_at(place, r), fill_byte, place.cols * 4);
    }
    const std::size_t row_bytes = width_ * 4;
    const std::size_t covered_bytes = width_ / block_size_ * block_size_ * 4;
    if (covered_bytes == row_bytes) return;
    for (std::uint64_t y = 0; y < height_; ++y)
        std::memset(data + y * row_bytes + covered_bytes, fill_byte, row_bytes - covered_bytes);
}

// The pixels at a place of this frame, packed.
std::vector<std::uint8_t> SrawCanvas::region(std::size_t index, const BlockPlace& place) const {
    std::vector<std::uint8_t> out(place_bytes(place));
    const std::size_t row_bytes = place.cols * 4;
    for (std::uint64_t r = 0; r < place.rows; ++r) {
        const std::uint8_t* src = nullptr;
        if (flat_) {
            src = flat_storage_->data() + ((place.y0 + r) * width_ + place.x0) * 4;
        } else {
            const block_cell cell = cells_[index];
            const std::size_t stride = (cell & strided_cell) ? width_ * 4 : row_bytes;
            src = cell_pixels(cell) + r * stride;
        }
        std::memcpy(out.data() + r * row_bytes, src, row_bytes);
    }
    return out;
}
