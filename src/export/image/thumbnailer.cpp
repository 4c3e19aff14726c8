#include "export/image/thumbnailer.hpp"

#include <bit>
#include <cstring>

#include "export/image/pixel_sums.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

using namespace thumbnail_style;

Rgb checker(std::uint32_t u, std::uint32_t v) {
    return ((u / checker_square + v / checker_square) & 1U) != 0 ? checker_dark : checker_light;
}

// Whether the 16 RGBA pixels at p all have alpha 0: their 64 bytes ORed together.
bool clear_16(const std::uint8_t* p) {
#if defined(__SSE2__)
    const auto load = [p](int at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)); };
    const __m128i any = _mm_or_si128(_mm_or_si128(load(0), load(16)), _mm_or_si128(load(32), load(48)));
    const __m128i alpha = _mm_and_si128(any, _mm_set1_epi32(static_cast<int>(0xFF000000u)));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(alpha, _mm_setzero_si128())) == 0xFFFF;
#else
    std::uint64_t any = 0;
    for (int k = 0; k < 8; ++k) {
        std::uint64_t word;
        std::memcpy(&word, p + 8 * k, 8);
        any |= word;
    }
    // Bytes 3 and 7 of each word.
    return (any & (std::endian::native == std::endian::little ? 0xFF000000FF000000ULL : 0x000000FF000000FFULL)) == 0;
#endif
}

// The first of pixels [i, n) at p with alpha above 0, or n. Line art is mostly
// transparent: clear runs are passed over 16 pixels at once.
std::uint64_t next_inked(const std::uint8_t* p, std::uint64_t i, std::uint64_t n) {
    while (i + 16 <= n && clear_16(p + i * 4)) i += 16;
    while (i < n && p[i * 4 + 3] == 0) ++i;
    return i;
}

// Adds one pixel's weighted premultiplied colour and alpha to s.
void add_pixel(std::uint64_t* s, std::uint64_t weight, const std::uint8_t* p) {
    const std::uint64_t wa = weight * p[3];
    s[0] += wa * p[0];
    s[1] += wa * p[1];
    s[2] += wa * p[2];
    s[3] += wa;
}

// n / d rounded to nearest, n + d / 2 within 64 bits.
std::uint64_t rounded(std::uint64_t n, std::uint64_t d) { return (2 * n + d) / (2 * d); }

}  // namespace

AreaAxis::AreaAxis(std::uint64_t src, std::uint32_t dst) : src_(src), dst_(dst), whole_lo_(dst), whole_hi_(dst) {
    for (std::uint32_t d = 0; d < dst; ++d) {
        whole_lo_[d] = (std::uint64_t{d} * src + dst - 1) / dst;
        whole_hi_[d] = (std::uint64_t{d} + 1) * src / dst;
    }
}

Thumbnailer::Thumbnailer(std::uint64_t width, std::uint64_t height, std::uint32_t thumb_width,
                         std::uint32_t thumb_height, ThumbnailFilter filter)
    : width_(width), height_(height), tw_(thumb_width), th_(thumb_height), ink_(filter == ThumbnailFilter::ink),
      xs_(width, thumb_width), ys_(height, thumb_height), row_(std::min(width, row_piece) * 4),
      box_reciprocal_(1.0 / static_cast<double>(2 * width * height * 255)) {
    whole_.cols = tw_;
    whole_.rows = th_;
}

std::vector<std::uint8_t> Thumbnailer::make(const std::shared_ptr<const Frame>& frame, LastGrid& last) {
    const std::uint64_t block_size = frame->block_size();
    if (frame->is_grid() && summed_in_parts(block_size)) return grid_thumbnail(frame, block_size, last);
    // A whole flat frame (a key frame) is summed in the blocks of the layer's last
    // grid: the SRAW frames after it point into it block by block, with the very
    // cells it is given here, and cost only the blocks they draw anew.
    const std::uint64_t flat_block = std::min(width_, last.block_size > 0 ? last.block_size : default_block);
    if (frame->flat_data() != nullptr && frame->size() / 4 / width_ >= height_ && summed_in_parts(flat_block))
        return grid_thumbnail(frame, flat_block, last);
    last = {};
    sum_whole(*frame);
    return finish(whole_.sums, whole_.peaks);
}

// A grid frame's thumbnail: whole when the layer's grid starts afresh, otherwise only
// the thumbnail pixels the changed parts reach are made again.
std::vector<std::uint8_t> Thumbnailer::grid_thumbnail(const std::shared_ptr<const Frame>& frame,
                                                      std::uint64_t block_size, LastGrid& last) {
    const std::optional<std::vector<std::uint64_t>> changed = sum_grid(frame, block_size, last);
    if (!changed) {
        last.peaks = grid_peaks(last);
        last.out = finish(last.sums, last.peaks);
        return last.out;
    }
    for (const std::uint64_t i : *changed) {
        const BlockShare& share = last.shares[i];
        for (std::uint32_t v = share.v0; v < share.v0 + share.rows; ++v) {
            for (std::uint32_t u = share.u0; u < share.u0 + share.cols; ++u) {
                const std::size_t pixel = std::size_t{v} * tw_ + u;
                if (ink_) last.peaks[pixel] = peak_at(last, u, v);
                finish_pixel(&last.sums[pixel * 4], ink_ ? last.peaks[pixel] : 0, u, v, &last.out[pixel * 4]);
            }
        }
    }
    return last.out;
}

std::vector<std::uint8_t> Thumbnailer::finish(const std::vector<std::uint64_t>& sums,
                                              const std::vector<std::uint8_t>& peaks) const {
    std::vector<std::uint8_t> out(std::size_t{tw_} * th_ * 4);
    for (std::uint32_t v = 0; v < th_; ++v) {
        for (std::uint32_t u = 0; u < tw_; ++u) {
            const std::size_t pixel = std::size_t{v} * tw_ + u;
            finish_pixel(&sums[pixel * 4], ink_ ? peaks[pixel] : 0, u, v, &out[pixel * 4]);
        }
    }
    return out;
}

// The sums are of weight x alpha x colour and of weight x alpha, the weights adding up
// to width x height (total / 255). Box: over a grey b, a pixel's mean of
// (alpha colour + b (255 - alpha)) / 255 is (sum_c + b (total - sum_a)) / total. Ink:
// the colour sum_c / sum_a at the peak's alpha, (sum_c peak + b (255 - peak) sum_a) /
// (255 sum_a).
void Thumbnailer::finish_pixel(const std::uint64_t* sums, std::uint64_t peak, std::uint32_t u, std::uint32_t v,
                               std::uint8_t* out) const {
    const std::uint64_t b = checker(u, v).r;
    out[3] = 0xFF;
    if (sums[3] == 0) {  // nothing covers it: the checkerboard
        out[0] = out[1] = out[2] = static_cast<std::uint8_t>(b);
        return;
    }
    if (ink_) {
        for (int c = 0; c < 3; ++c)
            out[c] = static_cast<std::uint8_t>(rounded(sums[c] * peak + b * (255 - peak) * sums[3], 255 * sums[3]));
        return;
    }
    const std::uint64_t total = width_ * height_ * 255;
    const std::uint64_t divisor = 2 * total;
    const std::uint64_t uncovered = total - sums[3];
    for (int c = 0; c < 3; ++c) {
        // The quotient (at most 255) estimated in floating point is off by at most one
        // either way; the integer checks make it exact.
        const std::uint64_t n = 2 * (sums[c] + b * uncovered) + total;
        auto q = static_cast<std::uint64_t>(static_cast<double>(n) * box_reciprocal_);
        if (q * divisor > n) {
            --q;
        } else if ((q + 1) * divisor <= n) {
            ++q;
        }
        out[c] = static_cast<std::uint8_t>(q);
    }
}

// The highest alpha at thumbnail pixel (u, v) over the parts that reach it: the blocks
// under the source pixels that reach it, [floor(u src / dst), ceil((u + 1) src / dst))
// across and the same down, and the strip right of the blocks.
std::uint8_t Thumbnailer::peak_at(const LastGrid& last, std::uint32_t u, std::uint32_t v) const {
    const std::uint64_t block = last.block_size, per = per_row(block);
    const std::uint64_t x_lo = std::uint64_t{u} * width_ / tw_, x_hi = ((std::uint64_t{u} + 1) * width_ + tw_ - 1) / tw_;
    const std::uint64_t y_lo = std::uint64_t{v} * height_ / th_, y_hi = ((std::uint64_t{v} + 1) * height_ + th_ - 1) / th_;
    std::uint8_t peak = 0;
    const auto take = [&](std::uint64_t i) {
        const BlockShare& share = last.shares[i];
        if (u < share.u0 || u - share.u0 >= share.cols || v < share.v0 || v - share.v0 >= share.rows) return;
        peak = std::max(peak, share.peaks[std::size_t{v - share.v0} * share.cols + (u - share.u0)]);
    };
    for (std::uint64_t by = y_lo / block; by <= (y_hi - 1) / block && by <= (height_ - 1) / block; ++by) {
        for (std::uint64_t bx = x_lo / block; bx <= (x_hi - 1) / block && bx < per; ++bx) take(by * per + bx);
    }
    if (x_hi > per * block) take(parts(block) - 1);
    return peak;
}

// The highest alpha under each thumbnail pixel, over every part of the grid.
std::vector<std::uint8_t> Thumbnailer::grid_peaks(const LastGrid& last) const {
    std::vector<std::uint8_t> peaks;
    if (!ink_) return peaks;
    peaks.assign(std::size_t{tw_} * th_, 0);
    for (const BlockShare& share : last.shares) {
        if (share.peaks.empty()) continue;
        for (std::uint32_t v = 0; v < share.rows; ++v) {
            std::uint8_t* out = &peaks[std::size_t{share.v0 + v} * tw_ + share.u0];
            const std::uint8_t* in = &share.peaks[std::size_t{v} * share.cols];
            for (std::uint32_t u = 0; u < share.cols; ++u) out[u] = std::max(out[u], in[u]);
        }
    }
    return peaks;
}

// Adds pixels [i, stop) at `pixels` to span pixel d, each
// of weight dst (they lie whole in it).
void Thumbnailer::add_whole_run(const std::uint8_t* pixels, std::uint64_t i, std::uint64_t stop, std::size_t d) {
    const PixelSums run = sum_pixels(pixels + i * 4, 0, stop - i, 1);
    std::uint64_t* s = &span_sums_[d * 4];
    for (int c = 0; c < 4; ++c) s[c] += xs_.dst() * run.sums[c];
    if (ink_) span_peaks_[d] = std::max(span_peaks_[d], run.peak);
}

// Adds pixels [i, n) of a row's span at `pixels`, whose first is column x0, to
// span_sums_ and span_peaks_ (their first thumbnail pixel u0); pixel i is inked.
void Thumbnailer::sum_span(const std::uint8_t* pixels, std::uint64_t x0, std::uint64_t n, std::uint32_t u0,
                           std::uint64_t i) {
    std::uint32_t first = xs_.first(x0 + i);
    while (i < n) {
        const std::uint64_t x = x0 + i;
        first = xs_.first_from(x, first);
        if (const std::uint64_t end = xs_.whole_end(x, first); end > x) {
            // A run whole in one thumbnail pixel, each pixel of weight dst.
            const std::uint64_t stop = std::min(end - x0, n);
            add_whole_run(pixels, i, stop, first - u0);
            i = stop;
        } else {
            const std::uint8_t* p = &pixels[i * 4];
            xs_.taps(x, first, [&](std::uint32_t d, std::uint64_t weight) {
                add_pixel(&span_sums_[std::size_t{d - u0} * 4], weight, p);
                if (ink_) span_peaks_[d - u0] = std::max(span_peaks_[d - u0], p[3]);
            });
            ++i;
        }
        i = next_inked(pixels, i, n);
    }
}

// The blocks of a grid: whole columns of blocks from the left, rows cut at the bottom;
// the strip right of the last whole column shows the grid's fill (in a flat frame, its
// pixels) and is one more part, after the blocks.
std::optional<BlockPlace> Thumbnailer::part_place(std::uint64_t block_size, std::uint64_t i) const {
    if (i + 1 < parts(block_size)) return block_place(width_, height_, block_size, i);
    const std::uint64_t x0 = per_row(block_size) * block_size;
    if (x0 >= width_) return std::nullopt;
    return BlockPlace{x0, 0, width_ - x0, height_};
}

// A share of nothing yet, over the thumbnail pixels the part reaches; empty for a part
// without pixels.
BlockShare Thumbnailer::empty_share(const std::optional<BlockPlace>& place) const {
    BlockShare share;
    if (!place || place->cols == 0 || place->rows == 0) return share;
    share.u0 = xs_.first(place->x0);
    share.v0 = ys_.first(place->y0);
    share.cols = xs_.last(place->x0 + place->cols - 1) + 1 - share.u0;
    share.rows = ys_.last(place->y0 + place->rows - 1) + 1 - share.v0;
    share.sums.assign(std::size_t{share.cols} * share.rows * 4, 0);
    if (ink_) share.peaks.assign(std::size_t{share.cols} * share.rows, 0);
    return share;
}

// Adds row y of the part at `place` to span_sums_ and span_peaks_: a whole flat
// frame's pixels (`flat`) read in place, any other frame's read in pieces of row_piece
// pixels. With `clear_cols`, the span is first cleared for that many columns, once the
// row shows ink. Returns whether it does.
bool Thumbnailer::add_span(const Frame& frame, const std::uint8_t* flat, std::uint32_t u0, const BlockPlace& place,
                           std::uint64_t y, std::uint32_t clear_cols) {
    bool inked = false;
    for (std::uint64_t x0 = place.x0; x0 < place.x0 + place.cols; x0 += row_piece) {
        const std::uint64_t n = std::min(row_piece, place.x0 + place.cols - x0);
        const std::uint8_t* pixels = row_.data();
        if (flat != nullptr) {
            pixels = flat + (y * width_ + x0) * 4;
        } else {
            frame.read_row(width_, y, x0, n, row_.data());
        }
        const std::uint64_t i = next_inked(pixels, 0, n);
        if (i == n) continue;
        if (!inked && clear_cols > 0) clear_span(clear_cols);
        sum_span(pixels, x0, n, u0, i);
        inked = true;
    }
    return inked;
}

void Thumbnailer::clear_span(std::uint32_t cols) {
    span_sums_.assign(std::size_t{cols} * 4, 0);
    span_peaks_.assign(ink_ ? cols : 0, 0);
}

// Adds the span, weighted, to row v of the share.
void Thumbnailer::apply_span(BlockShare& share, std::uint32_t v, std::uint64_t weight) const {
    std::uint64_t* out = &share.sums[std::size_t{v - share.v0} * share.cols * 4];
    for (std::size_t k = 0; k < span_sums_.size(); ++k) out[k] += weight * span_sums_[k];
    if (!ink_) return;
    std::uint8_t* peaks = &share.peaks[std::size_t{v - share.v0} * share.cols];
    for (std::size_t k = 0; k < span_peaks_.size(); ++k) peaks[k] = std::max(peaks[k], span_peaks_[k]);
}

// Adds row y of the part at `place` to its share.
void Thumbnailer::add_row(const Frame& frame, BlockShare& share, const BlockPlace& place, std::uint64_t y) {
    if (!add_span(frame, frame.flat_data(), share.u0, place, y, share.cols)) return;
    ys_.taps(y, [&](std::uint32_t v, std::uint64_t weight) { apply_span(share, v, weight); });
}

// The whole frame, outside the grid: rows whole in one thumbnail row are added up as a
// run and weighted once, so that a frame of many short rows costs little more than its
// pixels.
void Thumbnailer::sum_whole(const Frame& frame) {
    whole_.sums.assign(std::size_t{tw_} * th_ * 4, 0);
    whole_.peaks.assign(ink_ ? std::size_t{tw_} * th_ : 0, 0);
    const bool in_place = frame.flat_data() != nullptr && frame.size() / 4 / width_ >= height_;
    const std::uint8_t* flat = in_place ? frame.flat_data() : nullptr;
    const BlockPlace place{0, 0, width_, height_};
    // Rows past a flat frame's data read as clear.
    const std::uint64_t rows =
        frame.flat_data() != nullptr ? std::min(height_, (frame.size() / 4 + width_ - 1) / width_) : height_;
    for (std::uint64_t y = 0; y < rows;) {
        if (const std::uint64_t end = std::min(ys_.whole_end(y), rows); end > y) {
            clear_span(tw_);
            bool inked = false;
            const std::uint32_t v = ys_.first(y);
            if (flat != nullptr && tw_ == 1) {
                // One thumbnail column: the run's rows lie in one piece, each pixel of weight dst.
                const std::uint64_t n = (end - y) * width_;
                const std::uint8_t* pixels = flat + y * width_ * 4;
                const std::uint64_t i = next_inked(pixels, 0, n);
                if (i < n) add_whole_run(pixels, i, n, 0);
                inked = i < n;
                y = end;
            }
            for (; y < end; ++y) inked = add_span(frame, flat, 0, place, y) || inked;
            if (inked) apply_span(whole_, v, ys_.dst());
            continue;
        }
        if (add_span(frame, flat, 0, place, y, tw_))
            ys_.taps(y, [&](std::uint32_t v, std::uint64_t weight) { apply_span(whole_, v, weight); });
        ++y;
    }
}

// Where a part's pixels lie when they can be read in place: a whole flat frame's, or a
// grid block's own; nullopt for the fill.
std::optional<Thumbnailer::PartPixels> Thumbnailer::part_pixels(const Frame& frame, std::uint64_t block_size, std::uint64_t i,
                                                   const BlockPlace& place) const {
    if (const std::uint8_t* flat = frame.flat_data(); flat != nullptr)
        return PartPixels{flat + (place.y0 * width_ + place.x0) * 4, width_ * 4};
    const block_cell cell = i + 1 < parts(block_size) ? frame.cell(i) : 0;
    if (cell == 0) return std::nullopt;
    return PartPixels{cell_pixels(cell), (cell & strided_cell) != 0 ? width_ * 4 : block_size * 4};
}

// Adds the part at `place`, read in place, to its share: each rectangle of its pixels
// that lies whole in one thumbnail pixel (rows whole in a thumbnail row, columns whole
// in a thumbnail column) is summed at once and weighted once; rows and columns split
// between thumbnail pixels are weighted by their taps.
void Thumbnailer::sum_part(const PartPixels& pixels, const BlockPlace& place, BlockShare& share) {
    segments_.clear();
    for (std::uint64_t x = place.x0; x < place.x0 + place.cols;) {
        const std::uint32_t d = xs_.first(x);
        const std::uint64_t end = std::min(xs_.whole_end(x, d), place.x0 + place.cols);
        segments_.push_back({x, end > x ? end - x : 1, d, end > x});
        x += segments_.back().cols;
    }
    for (std::uint64_t y = place.y0; y < place.y0 + place.rows;) {
        const std::uint32_t v = ys_.first(y);
        const std::uint64_t end = std::min(ys_.whole_end(y, v), place.y0 + place.rows);
        const std::uint64_t rows = end > y ? end - y : 1;
        const std::uint8_t* row = pixels.first + (y - place.y0) * pixels.stride;
        // The next rows are fetched while these are summed.
        prefetch_pixels(row + rows * pixels.stride, pixels.stride, place.cols,
                        std::min(rows, place.y0 + place.rows - y - rows));
        for (const Segment& segment : segments_) {
            const PixelSums sums = sum_pixels(row + (segment.x - place.x0) * 4, pixels.stride, segment.cols, rows);
            if (sums.sums[3] == 0) continue;
            const auto across = [&](std::uint32_t row_v, std::uint64_t weight_v) {
                const auto add = [&](std::uint32_t d, std::uint64_t weight_d) {
                    add_sums(share, row_v, d, weight_v * weight_d, sums);
                };
                if (segment.whole) {
                    add(segment.d, xs_.dst());
                } else {
                    xs_.taps(segment.x, segment.d, add);
                }
            };
            if (end > y) {
                across(v, ys_.dst());
            } else {
                ys_.taps(y, v, across);
            }
        }
        y += rows;
    }
}

void Thumbnailer::add_sums(BlockShare& share, std::uint32_t v, std::uint32_t d, std::uint64_t weight,
                           const PixelSums& sums) const {
    const std::size_t at = std::size_t{v - share.v0} * share.cols + (d - share.u0);
    for (int c = 0; c < 4; ++c) share.sums[at * 4 + c] += weight * sums.sums[c];
    if (ink_) share.peaks[at] = std::max(share.peaks[at], sums.peak);
}

// The shares of the given parts: each read in place where it can be, the fill row by row.
std::vector<BlockShare> Thumbnailer::shares_of(const Frame& frame, std::uint64_t block_size,
                                               const std::vector<std::uint64_t>& parts_wanted) {
    std::vector<BlockShare> shares;
    shares.reserve(parts_wanted.size());
    for (const std::uint64_t i : parts_wanted) {
        const std::optional<BlockPlace> place = part_place(block_size, i);
        shares.push_back(empty_share(place));
        if (shares.back().sums.empty()) continue;
        if (const std::optional<PartPixels> pixels = part_pixels(frame, block_size, i, *place)) {
            sum_part(*pixels, *place, shares.back());
            continue;
        }
        for (std::uint64_t y = place->y0; y < place->y0 + place->rows; ++y) add_row(frame, shares.back(), *place, y);
    }
    return shares;
}

void Thumbnailer::apply(std::vector<std::uint64_t>& sums, const BlockShare& share, bool add) const {
    for (std::uint32_t v = 0; v < share.rows; ++v) {
        std::uint64_t* out = &sums[(std::size_t{share.v0 + v} * tw_ + share.u0) * 4];
        const std::uint64_t* in = &share.sums[std::size_t{v} * share.cols * 4];
        for (std::size_t k = 0; k < std::size_t{share.cols} * 4; ++k) out[k] = add ? out[k] + in[k] : out[k] - in[k];
    }
}

// The cell of part i: a grid frame's own (0, the fill, for the strip), or where the
// part starts in a flat frame (as an SRAW frame's reference into it would point).
block_cell Thumbnailer::cell_of(const Frame& frame, std::uint64_t block_size, std::uint64_t i) const {
    const bool strip = i + 1 == parts(block_size);
    if (frame.is_grid()) return strip ? 0 : frame.cell(i);
    const std::optional<BlockPlace> place = part_place(block_size, i);
    if (!place) return 0;
    return reinterpret_cast<block_cell>(frame.flat_data() + (place->y0 * width_ + place->x0) * 4) | strided_cell;
}

std::optional<std::vector<std::uint64_t>> Thumbnailer::sum_grid(const std::shared_ptr<const Frame>& frame,
                                                                std::uint64_t block_size, LastGrid& last) {
    const std::uint64_t blocks = parts(block_size);
    const bool again = last.valid && last.block_size == block_size && last.cells.size() == blocks &&
                       last.out.size() == std::size_t{tw_} * th_ * 4;
    if (!again) {
        last.cells.assign(blocks, 0);
        last.storages.assign(blocks, {});
        last.shares.assign(blocks, {});
        last.sums.assign(std::size_t{tw_} * th_ * 4, 0);
        last.block_size = block_size;
    }
    std::vector<std::uint64_t> changed;
    std::vector<block_cell> cells;
    for (std::uint64_t i = 0; i < blocks; ++i) {
        const block_cell cell = cell_of(*frame, block_size, i);
        if (again && cell == last.cells[i] && (cell == 0 || !last.storages[i].expired())) continue;
        changed.push_back(i);
        cells.push_back(cell);
    }
    std::vector<BlockShare> shares = shares_of(*frame, block_size, changed);
    for (std::size_t k = 0; k < changed.size(); ++k) {
        const std::uint64_t i = changed[k];
        const block_cell cell = cells[k];
        if (again) apply(last.sums, last.shares[i], false);
        last.shares[i] = std::move(shares[k]);
        apply(last.sums, last.shares[i], true);
        last.cells[i] = cell;
        // A cell in no storage of the frame is never taken as unchanged.
        const storage_ptr* storage = cell == 0 ? nullptr : frame->storage_of(cell_pixels(cell));
        last.storages[i] = storage != nullptr ? std::weak_ptr<const PixelStorage>(*storage)
                                              : std::weak_ptr<const PixelStorage>();
    }
    last.valid = true;
    if (!again) return std::nullopt;
    return changed;
}
