#pragma once
// Thumbnails of frames over a checkerboard, as opaque RGBA, by one of two filters:
// - box: each thumbnail pixel is the mean of the frame's pixels under it, every pixel
//   weighted by the share of its area that falls there (for a whole ratio such as
//   1920 -> 96 that is an exact box filter), averaged with premultiplied alpha over
//   the checkerboard and rounded to nearest once, in integers;
// - ink: the colour is that same alpha-weighted mean (the ink's colour), laid over the
//   checkerboard with the highest alpha under the thumbnail pixel, so that a stroke
//   narrower than a thumbnail pixel shows at its own strength instead of averaging
//   away; where the ink covers the pixel whole, both filters agree.
//
// Work and memory are bounded by the thumbnail and the pixels read: no table grows with
// the frame's width or height (a frame of 268435456 x 1 costs what its pixels cost),
// blocks and whole flat frames are read where they lie, other rows in pieces of at most
// `row_piece` pixels, and a frame is summed block by block only when its blocks are
// squares within the frame, at most `max_parts` of them.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "buffer/block_grid.hpp"
#include "buffer/frame.hpp"
#include "export/image/pixel_sums.hpp"
#include "export/image/rgba_image.hpp"

enum class ThumbnailFilter {
    ink,  // colours by area, alpha by the strongest ink: thin lines stay visible
    box,  // the exact area average
};

namespace thumbnail_style {
inline constexpr Rgb checker_light{255, 255, 255};
inline constexpr Rgb checker_dark{204, 204, 204};
inline constexpr std::uint32_t checker_square = 8;  // thumbnail pixels
}  // namespace thumbnail_style

// One axis of a reduction: source pixel s covers [s * dst, (s + 1) * dst) and thumbnail
// pixel d covers [d * src, (d + 1) * src); a source pixel's weight in a thumbnail pixel
// is their overlap, and the weights of one thumbnail pixel add up to src. Holds two
// numbers per thumbnail pixel, nothing per source pixel.
class AreaAxis {
public:
    AreaAxis(std::uint64_t src, std::uint32_t dst);

    std::uint64_t src() const noexcept { return src_; }
    std::uint32_t dst() const noexcept { return dst_; }
    // The first and last thumbnail pixels source pixel s reaches.
    std::uint32_t first(std::uint64_t s) const noexcept { return static_cast<std::uint32_t>(s * dst_ / src_); }
    std::uint32_t last(std::uint64_t s) const noexcept {
        return static_cast<std::uint32_t>(((s + 1) * dst_ - 1) / src_);
    }
    // first(s) for an s at or after the start of thumbnail pixel d (d at most first(s)),
    // found from d onwards without a division: pixels read left to right move on by
    // a step now and then.
    std::uint32_t first_from(std::uint64_t s, std::uint32_t d) const noexcept {
        while (d + 1 < dst_ && whole_lo_[d + 1] <= s) ++d;
        return d;
    }
    // The end of the run of source pixels from s on that lie whole in thumbnail pixel
    // first(s) (each of weight dst), or s when s is not whole in one thumbnail pixel.
    std::uint64_t whole_end(std::uint64_t s) const noexcept { return whole_end(s, first(s)); }
    // The same, d being first(s).
    std::uint64_t whole_end(std::uint64_t s, std::uint32_t d) const noexcept {
        return s >= whole_lo_[d] && s < whole_hi_[d] ? whole_hi_[d] : s;
    }
    // Calls add(d, weight) for each thumbnail pixel source pixel s reaches.
    template <class Add>
    void taps(std::uint64_t s, Add&& add) const {
        taps(s, first(s), add);
    }
    // The same, d being first(s).
    template <class Add>
    void taps(std::uint64_t s, std::uint32_t first, Add&& add) const {
        const std::uint64_t lo = s * dst_, hi = lo + dst_;
        for (std::uint64_t d = first; d < dst_ && d * src_ < hi; ++d) {
            const std::uint64_t weight = std::min(hi, (d + 1) * src_) - std::max(lo, d * src_);
            if (weight > 0) add(static_cast<std::uint32_t>(d), weight);
        }
    }

private:
    std::uint64_t src_;
    std::uint32_t dst_;
    // The source pixels whole in thumbnail pixel d: [whole_lo_[d], whole_hi_[d]), that
    // is [ceil(d src / dst), floor((d + 1) src / dst)), empty where d is narrower.
    std::vector<std::uint64_t> whole_lo_, whole_hi_;
};

// What a layer's last thumbnail was made of: each block's cell, the storage the cell
// lies in, held weakly, and the block's share of the sums. A cell's address names the
// same pixels only while its storage lives (storage is never written after its
// decode); once freed, its address may come back for other pixels, and the weak
// pointer says so. The frame itself is not kept: the sheet holds no more than the
// reader does.
struct BlockShare {
    std::uint32_t u0 = 0, v0 = 0, cols = 0, rows = 0;  // the thumbnail pixels it reaches
    std::vector<std::uint64_t> sums;                   // rows x cols x 4
    std::vector<std::uint8_t> peaks;                   // rows x cols: the highest alpha (ink only)
};
struct LastGrid {
    bool valid = false;
    std::uint64_t block_size = 0;
    std::vector<block_cell> cells;
    std::vector<std::weak_ptr<const PixelStorage>> storages;  // per cell; empty for the fill
    std::vector<BlockShare> shares;
    std::vector<std::uint64_t> sums;
    std::vector<std::uint8_t> peaks;  // per thumbnail pixel (ink only)
    std::vector<std::uint8_t> out;    // the thumbnail made
};

// Frame thumbnails of one size. A grid frame after a grid frame of the same layer and
// block size costs only the blocks whose cell changed: the sums are exact integers, so
// a changed block's old share is taken out and its new share added, and only the
// thumbnail pixels the changed blocks reach are finished again.
class Thumbnailer {
public:
    // Blocks of a key frame before any grid frame of its layer was seen.
    static constexpr std::uint64_t default_block = 64;
    // The most pixels of a row read at once.
    static constexpr std::uint64_t row_piece = 4096;
    // The most parts a frame is summed in, block by block: 65536 blocks of 64 make the
    // largest frame; beyond (blocks of a few pixels, a frame one pixel wide) the frame is
    // summed whole, each time.
    static constexpr std::uint64_t max_parts = std::uint64_t{1} << 17;

    Thumbnailer(std::uint64_t width, std::uint64_t height, std::uint32_t thumb_width, std::uint32_t thumb_height,
                ThumbnailFilter filter = ThumbnailFilter::ink);

    // thumb_width x thumb_height x 4 bytes, opaque. `last` carries what the layer's
    // thumbnail before left (start with a LastGrid of its own per layer).
    std::vector<std::uint8_t> make(const std::shared_ptr<const Frame>& frame, LastGrid& last);

private:
    std::vector<std::uint8_t> finish(const std::vector<std::uint64_t>& sums,
                                     const std::vector<std::uint8_t>& peaks) const;
    std::vector<std::uint8_t> grid_thumbnail(const std::shared_ptr<const Frame>& frame, std::uint64_t block_size,
                                             LastGrid& last);
    void finish_pixel(const std::uint64_t* sums, std::uint64_t peak, std::uint32_t u, std::uint32_t v,
                      std::uint8_t* out) const;
    std::uint8_t peak_at(const LastGrid& last, std::uint32_t u, std::uint32_t v) const;
    std::vector<std::uint8_t> grid_peaks(const LastGrid& last) const;
    void add_whole_run(const std::uint8_t* pixels, std::uint64_t i, std::uint64_t stop, std::size_t d);
    void sum_span(const std::uint8_t* pixels, std::uint64_t x0, std::uint64_t n, std::uint32_t u0, std::uint64_t i);
    std::uint64_t per_row(std::uint64_t block_size) const { return width_ / block_size; }
    std::uint64_t parts(std::uint64_t block_size) const { return grid_blocks(width_, height_, block_size) + 1; }
    bool summed_in_parts(std::uint64_t block_size) const {
        return block_size > 0 && block_size <= width_ && block_size <= height_ && parts(block_size) <= max_parts;
    }
    std::optional<BlockPlace> part_place(std::uint64_t block_size, std::uint64_t i) const;
    BlockShare empty_share(const std::optional<BlockPlace>& place) const;
    bool add_span(const Frame& frame, const std::uint8_t* flat, std::uint32_t u0, const BlockPlace& place,
                  std::uint64_t y, std::uint32_t clear_cols = 0);
    void clear_span(std::uint32_t cols);
    void apply_span(BlockShare& share, std::uint32_t v, std::uint64_t weight) const;
    void add_row(const Frame& frame, BlockShare& share, const BlockPlace& place, std::uint64_t y);
    void sum_whole(const Frame& frame);
    // A part's pixels read in place: its first row, and how far apart its rows lie.
    struct PartPixels {
        const std::uint8_t* first;
        std::size_t stride;
    };
    std::optional<PartPixels> part_pixels(const Frame& frame, std::uint64_t block_size, std::uint64_t i,
                                          const BlockPlace& place) const;
    void sum_part(const PartPixels& pixels, const BlockPlace& place, BlockShare& share);
    void add_sums(BlockShare& share, std::uint32_t v, std::uint32_t d, std::uint64_t weight,
                  const PixelSums& sums) const;
    std::vector<BlockShare> shares_of(const Frame& frame, std::uint64_t block_size,
                                      const std::vector<std::uint64_t>& parts_wanted);
    void apply(std::vector<std::uint64_t>& sums, const BlockShare& share, bool add) const;
    block_cell cell_of(const Frame& frame, std::uint64_t block_size, std::uint64_t i) const;
    // Sums the parts that changed since the layer's last grid frame; returns them, or
    // nullopt when the grid started afresh.
    std::optional<std::vector<std::uint64_t>> sum_grid(const std::shared_ptr<const Frame>& frame,
                                                       std::uint64_t block_size, LastGrid& last);

    std::uint64_t width_, height_;
    std::uint32_t tw_, th_;
    bool ink_;
    AreaAxis xs_, ys_;
    std::vector<std::uint8_t> row_;          // a piece of a row read
    std::vector<std::uint64_t> span_sums_;   // one row's sums being made, from the span's first pixel
    std::vector<std::uint8_t> span_peaks_;
    BlockShare whole_;                       // the whole thumbnail's, outside the grid
    double box_reciprocal_;                  // 1 / (2 x width x height x 255)
    // A part's columns: runs whole in thumbnail column d, or one pixel split between columns.
    struct Segment {
        std::uint64_t x, cols;
        std::uint32_t d;
        bool whole;
    };
    std::vector<Segment> segments_;
};
