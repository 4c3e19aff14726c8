#include "export/sheets/contact_sheet.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/diagnostic_sink.hpp"
#include "base/limits.hpp"
#include "buffer/block_grid.hpp"
#include "buffer/frame.hpp"
#include "data/clip.hpp"
#include "export/image/label_text.hpp"
#include "layer/clip_frame_range.hpp"
#include "layer/exposures.hpp"
#include "layer/frame_reader.hpp"
#include "layer/layer.hpp"

namespace {

using namespace sheet_style;

// One weighted contribution of a source pixel (row or column) to a thumbnail pixel.
// Source pixel s covers [s * dst_count, (s + 1) * dst_count) and thumbnail pixel d
// covers [d * src_count, (d + 1) * src_count): the weight is their overlap, and the
// weights of one thumbnail pixel add up to src_count.
struct Tap {
    std::uint64_t src;
    std::uint32_t dst;
    std::uint64_t weight;
};

std::vector<Tap> area_taps(std::uint64_t src_count, std::uint32_t dst_count) {
    std::vector<Tap> taps;
    for (std::uint32_t d = 0; d < dst_count; ++d) {
        const std::uint64_t lo = std::uint64_t{d} * src_count;
        const std::uint64_t hi = lo + src_count;
        for (std::uint64_t s = lo / dst_count; s * dst_count < hi; ++s) {
            const std::uint64_t weight = std::min(hi, (s + 1) * dst_count) - std::max(lo, s * dst_count);
            if (weight > 0) taps.push_back({s, d, weight});
        }
    }
    return taps;
}

Rgb checker(std::uint32_t u, std::uint32_t v) {
    return ((u / checker_square + v / checker_square) & 1U) != 0 ? checker_dark : checker_light;
}

// What a layer's last thumbnail was made of: each block's cell, the storage the cell
// lies in, held weakly, and the block's share of the sums. A cell's address names the
// same pixels only while its storage lives (storage is never written after its
// decode); once freed, its address may come back for other pixels, and the weak
// pointer says so. The frame itself is not kept: the sheet holds no more than the
// reader does.
struct BlockShare {
    std::uint32_t u0 = 0, v0 = 0, cols = 0, rows = 0;  // the thumbnail pixels it reaches
    std::vector<std::uint64_t> sums;                   // rows x cols x 4
};
struct LastGrid {
    bool valid = false;
    std::uint64_t block_size = 0;
    std::vector<block_cell> cells;
    std::vector<std::weak_ptr<const PixelStorage>> storages;  // per cell; empty for the fill
    std::vector<BlockShare> shares;
    std::vector<std::uint64_t> sums;
};

// Frame thumbnails of one size, over the checkerboard, as opaque RGBA. A grid frame
// after a grid frame of the same layer and block size costs only the blocks whose cell
// changed: the sums are exact integers, so a changed block's old share is taken out
// and its new share added.
class Thumbnailer {
public:
    // Blocks of a key frame before any grid frame of its layer was seen.
    static constexpr std::uint64_t default_block = 64;

    Thumbnailer(std::uint64_t width, std::uint64_t height, std::uint32_t thumb_width, std::uint32_t thumb_height)
        : width_(width), height_(height), tw_(thumb_width), th_(thumb_height), xs_(area_taps(width, thumb_width)),
          ys_(area_taps(height, thumb_height)), x_first_(first_taps(xs_, width)), y_first_(first_taps(ys_, height)),
          x_whole_(whole_taps(xs_, x_first_, width, thumb_width)),
          row_(width * 4), row_sums_(std::size_t{thumb_width} * 4),
          sums_(std::size_t{thumb_width} * thumb_height * 4) {}

    std::vector<std::uint8_t> make(const std::shared_ptr<const Frame>& frame, LastGrid& last) {
        if (frame->is_grid() && frame->block_size() > 0 && frame->block_size() <= width_) {
            sum_grid(frame, frame->block_size(), last);
            return finish(last.sums);
        }
        // A whole flat frame (a key frame) is summed in the blocks of the layer's last
        // grid: the SRAW frames after it point into it block by block, with the very
        // cells it is given here, and cost only the blocks they draw anew.
        if (frame->flat_data() != nullptr && frame->size() / 4 / width_ >= height_) {
            sum_grid(frame, std::min(width_, last.block_size > 0 ? last.block_size : default_block), last);
            return finish(last.sums);
        }
        last = {};
        std::fill(sums_.begin(), sums_.end(), 0);
        std::uint64_t summed_row = UINT64_MAX;
        for (const Tap& y : ys_) {
            if (y.src != summed_row) {
                sum_row(*frame, y.src);
                summed_row = y.src;
            }
            std::uint64_t* out = &sums_[std::size_t{y.dst} * tw_ * 4];
            for (std::size_t k = 0; k < row_sums_.size(); ++k) out[k] += y.weight * row_sums_[k];
        }
        return finish(sums_);
    }

private:
    // For each source pixel, the index of its first tap (taps are in source order).
    static std::vector<std::size_t> first_taps(const std::vector<Tap>& taps, std::uint64_t count) {
        std::vector<std::size_t> first(count + 1, taps.size());
        for (std::size_t i = taps.size(); i-- > 0;) first[taps[i].src] = i;
        for (std::uint64_t s = count; s-- > 0;) first[s] = std::min(first[s], first[s + 1]);
        return first;
    }

    // For each source pixel that lies whole in one thumbnail pixel (one tap, of weight
    // dst_count), that pixel; no_thumb_pixel for the others.
    static constexpr std::uint32_t no_thumb_pixel = UINT32_MAX;
    static std::vector<std::uint32_t> whole_taps(const std::vector<Tap>& taps, const std::vector<std::size_t>& first,
                                                 std::uint64_t count, std::uint32_t dst_count) {
        std::vector<std::uint32_t> whole(count, no_thumb_pixel);
        for (std::uint64_t s = 0; s < count; ++s) {
            if (first[s + 1] == first[s] + 1 && taps[first[s]].weight == dst_count) whole[s] = taps[first[s]].dst;
        }
        return whole;
    }

    // The sums are of weight x alpha x colour and of weight x alpha, the weights adding
    // up to width x height (total / 255): over a grey b, a pixel's mean of
    // (alpha colour + b (255 - alpha)) / 255 is (sum_c + b (total - sum_a)) / total.
    std::vector<std::uint8_t> finish(const std::vector<std::uint64_t>& sums) const {
        const std::uint64_t total = width_ * height_ * 255;
        const std::uint64_t divisor = 2 * total;
        const double reciprocal = 1.0 / static_cast<double>(divisor);
        std::vector<std::uint8_t> out(std::size_t{tw_} * th_ * 4);
        for (std::uint32_t v = 0; v < th_; ++v) {
            for (std::uint32_t u = 0; u < tw_; ++u) {
                const std::size_t at = (std::size_t{v} * tw_ + u) * 4;
                const std::uint64_t b = checker(u, v).r;
                out[at + 3] = 0xFF;
                if (sums[at + 3] == 0) {  // nothing covers it: the checkerboard
                    out[at] = out[at + 1] = out[at + 2] = static_cast<std::uint8_t>(b);
                    continue;
                }
                const std::uint64_t uncovered = total - sums[at + 3];
                for (int c = 0; c < 3; ++c) {
                    // The quotient (at most 255) estimated in floating point is off by at
                    // most one either way; the integer checks make it exact.
                    const std::uint64_t n = 2 * (sums[at + c] + b * uncovered) + total;
                    auto q = static_cast<std::uint64_t>(static_cast<double>(n) * reciprocal);
                    if (q * divisor > n) {
                        --q;
                    } else if ((q + 1) * divisor <= n) {
                        ++q;
                    }
                    out[at + c] = static_cast<std::uint8_t>(q);
                }
            }
        }
        return out;
    }

    // Whether the 16 RGBA pixels at p all have alpha 0: their 64 bytes ORed together.
    static bool clear_16(const std::uint8_t* p) {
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
    static std::uint64_t next_inked(const std::uint8_t* p, std::uint64_t i, std::uint64_t n) {
        while (i + 16 <= n && clear_16(p + i * 4)) i += 16;
        while (i < n && p[i * 4 + 3] == 0) ++i;
        return i;
    }

    // Adds one pixel's weighted premultiplied colour and alpha to s.
    static void add_pixel(std::uint64_t* s, std::uint64_t weight, const std::uint8_t* p) {
        const std::uint64_t wa = weight * p[3];
        s[0] += wa * p[0];
        s[1] += wa * p[1];
        s[2] += wa * p[2];
        s[3] += wa;
    }

    void sum_row(const Frame& frame, std::uint64_t y) {
        frame.read_row(width_, y, 0, width_, row_.data());
        std::fill(row_sums_.begin(), row_sums_.end(), 0);
        for (const Tap& x : xs_) {
            const std::uint8_t* p = &row_[x.src * 4];
            if (p[3] != 0) add_pixel(&row_sums_[std::size_t{x.dst} * 4], x.weight, p);
        }
    }

    // The blocks of a grid: whole columns of blocks from the left, rows cut at the
    // bottom; the strip right of the last whole column shows the grid's fill (in a
    // flat frame, its pixels) and is one more part, after the blocks.
    std::uint64_t per_row(std::uint64_t block_size) const { return width_ / block_size; }
    std::uint64_t parts(std::uint64_t block_size) const { return grid_blocks(width_, height_, block_size) + 1; }
    std::optional<BlockPlace> part_place(std::uint64_t block_size, std::uint64_t i) const {
        if (i + 1 < parts(block_size)) return block_place(width_, height_, block_size, i);
        const std::uint64_t x0 = per_row(block_size) * block_size;
        if (x0 >= width_) return std::nullopt;
        return BlockPlace{x0, 0, width_ - x0, height_};
    }

    // A share of nothing yet, over the thumbnail pixels the part reaches; empty for a
    // part without pixels.
    BlockShare empty_share(const std::optional<BlockPlace>& place) const {
        BlockShare share;
        if (!place || place->cols == 0 || place->rows == 0) return share;
        const std::uint64_t x1 = place->x0 + place->cols, y1 = place->y0 + place->rows;
        share.u0 = xs_[x_first_[place->x0]].dst;
        share.v0 = ys_[y_first_[place->y0]].dst;
        share.cols = xs_[x_first_[x1] - 1].dst + 1 - share.u0;
        share.rows = ys_[y_first_[y1] - 1].dst + 1 - share.v0;
        share.sums.assign(std::size_t{share.cols} * share.rows * 4, 0);
        return share;
    }

    // Adds row y of the part at `place`, its pixels at `pixels`, to its share.
    void add_row(BlockShare& share, const BlockPlace& place, std::uint64_t y, const std::uint8_t* pixels) {
        std::uint64_t i = next_inked(pixels, 0, place.cols);
        if (i == place.cols) return;
        std::vector<std::uint64_t>& row = share_row_;
        row.assign(std::size_t{share.cols} * 4, 0);
        for (; i < place.cols; i = next_inked(pixels, i + 1, place.cols)) {
            const std::uint8_t* p = &pixels[i * 4];
            const std::uint64_t x = place.x0 + i;
            if (const std::uint32_t u = x_whole_[x]; u != no_thumb_pixel) {
                add_pixel(&row[std::size_t{u - share.u0} * 4], tw_, p);
                continue;
            }
            for (std::size_t t = x_first_[x]; t < x_first_[x + 1]; ++t)
                add_pixel(&row[std::size_t{xs_[t].dst - share.u0} * 4], xs_[t].weight, p);
        }
        for (std::size_t t = y_first_[y]; t < y_first_[y + 1]; ++t) {
            std::uint64_t* out = &share.sums[std::size_t{ys_[t].dst - share.v0} * share.cols * 4];
            for (std::size_t k = 0; k < row.size(); ++k) out[k] += ys_[t].weight * row[k];
        }
    }

    // The shares of the given parts (in increasing order). A whole flat frame (the only
    // kind summed here) is read in place, row by row across the blocks of a grid row,
    // the order its bytes lie in; a grid frame block by block.
    std::vector<BlockShare> shares_of(const Frame& frame, std::uint64_t block_size,
                                      const std::vector<std::uint64_t>& parts_wanted) {
        std::vector<BlockShare> shares;
        shares.reserve(parts_wanted.size());
        std::vector<std::optional<BlockPlace>> places;
        for (const std::uint64_t i : parts_wanted) {
            places.push_back(part_place(block_size, i));
            shares.push_back(empty_share(places.back()));
        }
        const std::uint8_t* flat = frame.flat_data();
        const std::uint64_t strip = parts(block_size) - 1;
        for (std::size_t k = 0; k < parts_wanted.size();) {
            std::size_t end = k + 1;
            if (flat != nullptr && parts_wanted[k] != strip) {
                const std::uint64_t grid_row = parts_wanted[k] / per_row(block_size);
                while (end < parts_wanted.size() && parts_wanted[end] != strip &&
                       parts_wanted[end] / per_row(block_size) == grid_row)
                    ++end;
            }
            const std::optional<BlockPlace>& first = places[k];
            if (first && first->cols > 0 && first->rows > 0) {
                // The parts of one run share their rows.
                for (std::uint64_t y = first->y0; y < first->y0 + first->rows; ++y) {
                    for (std::size_t j = k; j < end; ++j) {
                        if (shares[j].sums.empty()) continue;
                        const BlockPlace& place = *places[j];
                        const std::uint8_t* pixels = row_.data();
                        if (flat != nullptr) {
                            pixels = flat + (y * width_ + place.x0) * 4;
                        } else {
                            frame.read_row(width_, y, place.x0, place.cols, row_.data());
                        }
                        add_row(shares[j], place, y, pixels);
                    }
                }
            }
            k = end;
        }
        return shares;
    }

    void apply(std::vector<std::uint64_t>& sums, const BlockShare& share, bool add) const {
        for (std::uint32_t v = 0; v < share.rows; ++v) {
            std::uint64_t* out = &sums[(std::size_t{share.v0 + v} * tw_ + share.u0) * 4];
            const std::uint64_t* in = &share.sums[std::size_t{v} * share.cols * 4];
            for (std::size_t k = 0; k < std::size_t{share.cols} * 4; ++k) out[k] = add ? out[k] + in[k] : out[k] - in[k];
        }
    }

    // The cell of part i: a grid frame's own (0, the fill, for the strip), or where the
    // part starts in a flat frame (as an SRAW frame's reference into it would point).
    block_cell cell_of(const Frame& frame, std::uint64_t block_size, std::uint64_t i) const {
        const bool strip = i + 1 == parts(block_size);
        if (frame.is_grid()) return strip ? 0 : frame.cell(i);
        const std::optional<BlockPlace> place = part_place(block_size, i);
        if (!place) return 0;
        return reinterpret_cast<block_cell>(frame.flat_data() + (place->y0 * width_ + place->x0) * 4) | strided_cell;
    }

    void sum_grid(const std::shared_ptr<const Frame>& frame, std::uint64_t block_size, LastGrid& last) {
        const std::uint64_t blocks = parts(block_size);
        const bool again = last.valid && last.block_size == block_size && last.cells.size() == blocks;
        if (!again) {
            last.cells.assign(blocks, 0);
            last.storages.assign(blocks, {});
            last.shares.assign(blocks, {});
            last.sums.assign(sums_.size(), 0);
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
    }

    std::uint64_t width_, height_;
    std::uint32_t tw_, th_;
    std::vector<Tap> xs_, ys_;
    std::vector<std::size_t> x_first_, y_first_;
    std::vector<std::uint32_t> x_whole_;
    std::vector<std::uint8_t> row_;
    std::vector<std::uint64_t> row_sums_;
    std::vector<std::uint64_t> sums_;
    std::vector<std::uint64_t> share_row_;  // one row of a share being summed
};

std::string blend_text(blendmode_t mode) {
    const auto code = static_cast<std::int32_t>(mode);
    if (code < 0 || code > static_cast<std::int32_t>(blendmode_t::ALPHADIFF)) return fmt::format("blend {}", code);
    return Layer::blendmode_t_to_str(mode);
}

void put_cell(RgbaImage& image, PixelRect rect, const std::vector<std::uint8_t>& pixels) {
    for (std::uint32_t v = 0; v < rect.height; ++v)
        std::copy_n(&pixels[std::size_t{v} * rect.width * 4], std::size_t{rect.width} * 4, image.at(rect.x, rect.y + v));
}

void draw_cross(RgbaImage& image, PixelRect rect) {
    const std::uint32_t n = std::min(rect.width, rect.height);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t x = static_cast<std::uint32_t>(std::uint64_t{i} * rect.width / n);
        const std::uint32_t y = static_cast<std::uint32_t>(std::uint64_t{i} * rect.height / n);
        image.fill({rect.x + x, rect.y + y, 1, 1}, no_pixels_cross);
        image.fill({rect.x + rect.width - 1 - x, rect.y + y, 1, 1}, no_pixels_cross);
    }
}

// Words of `text` in lines no wider than `width`; a word wider than that stands alone.
std::vector<std::string> wrap(const LabelFont& font, const std::string& text, std::uint32_t width) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find(' ', from);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(from, end - from);
        from = end + 1;
        if (word.empty()) continue;
        const std::string longer = line.empty() ? word : line + " " + word;
        if (!line.empty() && font.measure(longer) > width) {
            lines.push_back(line);
            line = word;
        } else {
            line = longer;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// Positions are numbered every `step` columns, the smallest of 1, 2, 5, 10, 20, 50, ...
// at which the widest number fits its columns.
std::uint64_t number_step(std::uint32_t text_width, std::uint32_t pitch) {
    std::uint64_t step = 1;
    for (int k = 0; k < 60 && step * pitch < std::uint64_t{text_width} + gap; ++k)
        step = (k % 3 == 1) ? step / 2 * 5 : step * 2;
    return step;
}

// No more workers than the machine runs at once.
std::size_t max_sheet_threads() { return std::max(1U, std::thread::hardware_concurrency()); }

// A thumbnail to make: row r's drawing shown at `position`, put into the sheet at
// `rect` (the first cell that shows it; later ones copy it from there).
struct ThumbJob {
    std::size_t row = 0;
    std::int64_t position = 0;
    PixelRect rect;
    bool made = false;  // false: the drawing has no pixels
};

// Asks the shared flag whether to stop: the workers' control. The caller's own control
// is asked only on its thread (AskingCaller), which raises the flag for everyone.
class StopFlag final : public DecodeControl {
public:
    explicit StopFlag(std::atomic<bool>& stop) : stop_(stop) {}
    bool should_stop() override { return stop_.load(std::memory_order_relaxed); }

private:
    std::atomic<bool>& stop_;
};

// The calling thread's control: asks the caller's, and raises the shared flag when
// that says stop.
class AskingCaller final : public DecodeControl {
public:
    AskingCaller(DecodeControl& caller, std::atomic<bool>& stop) : caller_(caller), stop_(stop) {}
    bool should_stop() override {
        if (!stop_.load(std::memory_order_relaxed) && caller_.should_stop()) stop_ = true;
        return stop_.load(std::memory_order_relaxed);
    }

private:
    DecodeControl& caller_;
    std::atomic<bool>& stop_;
};

// The thumbnails, row by row: each worker takes the next row not taken and reads its
// drawings in position order through a reader of its own (readers are not
// thread-safe), so a layer is read by one reader, the way its SRAW frames reference
// earlier ones. Rows share nothing but the sheet's pixels, each cell written by one
// worker. Decoding reads a layer without changing it (its buffers' caches, its entries,
// the empty frame made once under a once_flag), and scratch buffers are per thread.
class SheetWork {
public:
    SheetWork(const Clip& clip, const std::vector<std::size_t>& layer_indexes, std::uint64_t frame_width,
              std::uint64_t frame_height, std::uint32_t tw, std::uint32_t th, std::vector<ThumbJob>& jobs,
              RgbaImage& image)
        : clip_(clip), layer_indexes_(layer_indexes), frame_width_(frame_width), frame_height_(frame_height), tw_(tw),
          th_(th), jobs_(jobs), image_(image), lines_(jobs.size()), errors_(jobs.size()) {
        std::size_t rows = 0;
        for (const ThumbJob& job : jobs) rows = std::max(rows, job.row + 1);
        row_jobs_.resize(rows);
        for (std::size_t j = 0; j < jobs.size(); ++j) row_jobs_[jobs[j].row].push_back(j);
        std::erase_if(row_jobs_, [](const std::vector<std::size_t>& row) { return row.empty(); });
    }

    std::size_t rows() const noexcept { return row_jobs_.size(); }

    // Makes the thumbnails on up to `threads` threads, this one among them, their
    // readers and what the workers hold besides within `budget`. Returns the stored
    // frames decoded. The lines the decodes say go to this thread's sink job by job in
    // the jobs' order, up to the first job that failed; that job's exception is
    // rethrown, or decode_stopped when `control` asked to stop. Returns or throws only
    // once no worker runs.
    std::size_t run(std::size_t threads, std::size_t budget, DecodeControl& control) {
        // Beyond what its reader keeps, a worker holds about four frames: the one it
        // averages (its reader keeps the newest whatever the budget), the one it decodes,
        // that frame's blocks waiting for the frames they reference, and the inflated
        // data they come from. They count against the budget, and there are no more
        // workers than leave each reader at least that much to keep.
        const std::optional<std::size_t> frame_bytes = checked_frame_bytes(frame_width_, frame_height_);
        const std::size_t in_flight = frame_bytes && *frame_bytes <= SIZE_MAX / 8 ? 4 * *frame_bytes : SIZE_MAX / 2;
        threads = std::min(threads, budget / (2 * std::max<std::size_t>(in_flight, 1)));
        threads = std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(1, rows()));
        const std::size_t share = budget / threads;
        readers_budget_ = share > in_flight ? share - in_flight : 0;
        std::vector<std::thread> others;
        {
            // Whatever leaves this scope, the workers are told to stop and joined first.
            struct Joiner {
                std::vector<std::thread>& threads;
                std::atomic<bool>& stop;
                ~Joiner() {
                    if (std::uncaught_exceptions() > 0) stop = true;
                    for (std::thread& t : threads) t.join();
                }
            } joiner{others, stop_};
            for (std::size_t i = 1; i < threads; ++i) {
                {
                    const std::lock_guard lock(mutex_);
                    ++running_;
                }
                try {
                    others.emplace_back([this] {
                        StopFlag flag(stop_);
                        work(flag);
                        finished();
                    });
                } catch (const std::system_error&) {
                    finished();  // no thread to be had: fewer workers
                    break;
                }
            }
            AskingCaller asking(control, stop_);
            work(asking);
            // The other rows' workers may read on: the caller is still asked meanwhile.
            std::unique_lock lock(mutex_);
            while (running_ > 0) {
                if (done_.wait_for(lock, std::chrono::milliseconds(20), [this] { return running_ == 0; })) break;
                lock.unlock();
                (void)asking.should_stop();
                lock.lock();
            }
        }
        const auto failed = std::find_if(errors_.begin(), errors_.end(), [](const auto& e) { return e != nullptr; });
        const auto shown = static_cast<std::size_t>(failed - errors_.begin()) + (failed != errors_.end() ? 1 : 0);
        for (std::size_t j = 0; j < shown; ++j) lines_[j].replay(current_sink());
        if (failed != errors_.end()) std::rethrow_exception(*failed);
        if (stop_.load()) throw decode_stopped();
        return decodes_.load();
    }

private:
    void finished() {
        const std::lock_guard lock(mutex_);
        --running_;
        done_.notify_all();
    }

    // Takes rows until none is left or the work stops; never throws.
    void work(DecodeControl& control) noexcept {
        std::optional<FrameReader> reader;
        std::optional<Thumbnailer> thumbnailer;
        try {
            reader.emplace(readers_budget_);
            thumbnailer.emplace(frame_width_, frame_height_, tw_, th_);
        } catch (...) {
            fail(0, std::current_exception());
            return;
        }
        for (std::size_t r = next_row_++; r < rows() && !stop_.load(); r = next_row_++) {
            LastGrid last;
            Layer& layer = *clip_.layers[layer_indexes_[jobs_[row_jobs_[r].front()].row]];
            for (const std::size_t j : row_jobs_[r]) {
                ThumbJob& job = jobs_[j];
                try {
                    std::shared_ptr<const Frame> frame;
                    {
                        const ScopedSink sink(lines_[j]);
                        frame = reader->read(layer, job.position, control);
                    }
                    if (!frame) continue;
                    // Each job has a cell of its own: no two workers write the same pixels.
                    put_cell(image_, job.rect, thumbnailer->make(frame, last));
                    job.made = true;
                } catch (const decode_stopped&) {
                    break;
                } catch (...) {
                    fail(j, std::current_exception());
                    break;
                }
            }
            // Nothing of a finished layer is read again.
            reader->forget(layer);
        }
        decodes_ += reader->decodes();
    }

    void fail(std::size_t job, std::exception_ptr error) noexcept {
        const std::lock_guard lock(mutex_);
        if (!errors_[job]) errors_[job] = std::move(error);
        stop_ = true;
    }

    const Clip& clip_;
    const std::vector<std::size_t>& layer_indexes_;
    std::uint64_t frame_width_, frame_height_;
    std::uint32_t tw_, th_;
    std::vector<ThumbJob>& jobs_;
    RgbaImage& image_;
    std::vector<std::vector<std::size_t>> row_jobs_;  // job indexes of each row with jobs, in position order
    std::vector<CollectingSink> lines_;               // per job
    std::vector<std::exception_ptr> errors_;          // per job
    std::size_t readers_budget_ = 0;
    std::atomic<std::size_t> next_row_{0};
    std::atomic<std::size_t> decodes_{0};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable done_;
    std::size_t running_ = 0;  // other workers, under mutex_
};

// Where everything goes on a sheet, in pixels, and how much of the clip it shows.
struct SheetLayout {
    std::uint32_t tw = 0, th = 0;  // a thumbnail
    std::uint32_t line = 0;        // a line of text
    std::uint32_t pitch_x = 0, pitch_y = 0;
    std::uint32_t header = 0, footer = 0, left = 0;
    std::uint32_t width = 0, height = 0;
    std::uint64_t cols = 0;         // positions a band shows
    std::uint64_t bands = 0;
    std::uint64_t band_height = 0;
    std::uint64_t shown = 0;        // positions shown, from the start
    std::size_t rows = 0;           // layers shown
    bool cut = false;               // the cap leaves positions or layers out

    std::uint32_t band_top(std::uint64_t band) const { return static_cast<std::uint32_t>(margin + band * band_height); }
};

// Thumbnails keep the frame's proportions, the long side `cell` pixels; bands and rows
// are cut to the cap, as many layers as fit one band, then as many bands as fit.
SheetLayout sheet_layout(std::uint64_t positions, std::size_t layers, std::uint64_t frame_width,
                         std::uint64_t frame_height, const SheetOptions& options, const LabelFont& font) {
    SheetLayout l;
    const std::uint64_t cell = options.cell;
    l.tw = l.th = options.cell;
    if (frame_width > 0 && frame_height > 0) {
        if (frame_width >= frame_height)
            l.th = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, (cell * frame_height + frame_width / 2) / frame_width));
        else
            l.tw = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, (cell * frame_width + frame_height / 2) / frame_height));
    }
    l.line = font.line_height();
    l.pitch_x = l.tw + gap;
    l.pitch_y = std::max(l.th, l.line) + gap;
    l.header = l.line + 3 + gap;  // numbers, then the marks' stripe
    l.footer = l.line + gap;
    l.left = margin + label_width;
    const std::uint32_t max_width = std::max(options.max_width, l.left + l.pitch_x + margin);
    l.cols = std::min<std::uint64_t>(positions, (max_width - l.left - margin) / l.pitch_x);
    l.width = l.left + static_cast<std::uint32_t>(l.cols) * l.pitch_x + margin;

    const std::uint64_t height_budget = options.max_pixels / l.width - margin - l.footer;
    l.rows = layers;
    if (std::uint64_t{l.header} + std::uint64_t{l.rows} * l.pitch_y + margin > height_budget)
        l.rows = static_cast<std::size_t>(std::max<std::uint64_t>(1, (height_budget - l.header - margin) / l.pitch_y));
    l.rows = std::min(l.rows, layers);
    l.band_height = l.header + std::uint64_t{l.rows} * l.pitch_y + margin;
    const std::uint64_t bands_needed = l.cols == 0 ? 1 : (positions + l.cols - 1) / l.cols;
    l.bands = std::min(bands_needed, std::max<std::uint64_t>(1, (height_budget - margin) / l.band_height));
    l.shown = std::min(positions, l.bands * l.cols);
    l.cut = l.shown < positions || l.rows < layers;
    l.height = static_cast<std::uint32_t>(margin + l.bands * l.band_height + (l.cut ? l.footer : 0));
    return l;
}

// Each band's row labels, and at the foot of a capped sheet what it leaves out.
void draw_labels(ContactSheet& sheet, const Clip& clip, const std::vector<std::size_t>& layer_indexes,
                 const SheetLayout& l, const LabelFont& font, std::uint64_t max_pixels) {
    RgbaImage& image = sheet.image;
    std::vector<std::vector<std::string>> labels;
    for (std::size_t r = 0; r < l.rows; ++r) {
        std::vector<std::string> lines = sheet_label_lines(*clip.layers[layer_indexes[r]]);
        std::vector<std::string> flags;
        if (lines.size() > 2) flags = wrap(font, lines[2], label_width - label_indent - gap);
        lines.resize(std::min<std::size_t>(lines.size(), 2));
        lines.insert(lines.end(), flags.begin(), flags.end());
        labels.push_back(std::move(lines));
    }
    for (std::uint64_t band = 0; band < l.bands; ++band) {
        const std::uint32_t top = l.band_top(band) + l.header;
        for (std::size_t r = 0; r < l.rows; ++r) {
            const PixelRect clip_rect{margin + label_indent, top + static_cast<std::uint32_t>(r) * l.pitch_y,
                                      label_width - label_indent - gap, l.pitch_y - gap};
            for (std::size_t i = 0; i < labels[r].size() && (i + 1) * l.line <= clip_rect.height; ++i)
                font.draw(image, clip_rect.x, clip_rect.y + static_cast<std::uint32_t>(i) * l.line, labels[r][i],
                          i == 0 ? text : detail_text, clip_rect);
        }
    }
    if (l.cut) {
        std::string note = fmt::format("capped at {} pixels:", max_pixels);
        if (sheet.shown_stop < sheet.stop)
            note += fmt::format(" positions {} to {} not shown", sheet.shown_stop, sheet.stop - 1);
        if (l.rows < layer_indexes.size()) note += fmt::format(" {} layers not shown", layer_indexes.size() - l.rows);
        font.draw(image, margin, l.height - l.footer, note, text, {0, l.height - l.footer, l.width, l.footer});
    }
}

// The thumbnails a sheet needs (each drawing once per row, where it first shows) and
// the cells that show a drawing: (index in the sheet's cells, index in jobs).
struct PlacedCells {
    std::vector<ThumbJob> jobs;
    std::vector<std::pair<std::size_t, std::size_t>> drawn;
};

// Position by position across the layers: the position numbers, the marks, and each
// cell, drawn at once where it is held, left for a thumbnail where it shows a drawing.
PlacedCells place_cells(ContactSheet& sheet, const Clip& clip, const std::vector<std::size_t>& layer_indexes,
                        const SheetLayout& l, const LabelFont& font) {
    RgbaImage& image = sheet.image;
    std::uint32_t number_width = 0;
    for (std::int64_t p : {sheet.start, sheet.shown_stop - 1}) number_width = std::max(number_width, font.measure(fmt::format("{}", p)));
    const std::uint64_t step = number_step(number_width, l.pitch_x);
    const std::uint32_t tw = l.tw, th = l.th;

    std::vector<Exposures> exposures;
    exposures.reserve(l.rows);
    for (std::size_t r = 0; r < l.rows; ++r) exposures.emplace_back(*clip.layers[layer_indexes[r]]);
    std::vector<std::optional<std::size_t>> before(l.rows);
    std::vector<std::unordered_map<std::size_t, std::size_t>> thumb_of(l.rows);  // entry -> index in jobs
    PlacedCells placed;
    sheet.cells.reserve(static_cast<std::size_t>(l.shown * l.rows));
    for (std::uint64_t i = 0; i < l.shown; ++i) {
        const auto position = static_cast<std::int64_t>(static_cast<std::uint64_t>(sheet.start) + i);
        const std::uint64_t band = i / l.cols;
        const auto col = static_cast<std::uint32_t>(i % l.cols);
        const std::uint32_t x = l.left + col * l.pitch_x;
        const std::uint32_t top = l.band_top(band);
        const std::uint32_t band_bottom = top + static_cast<std::uint32_t>(l.band_height) - margin;
        if (i % step == 0 || col == 0) {
            font.draw(image, x, top, fmt::format("{}", position), detail_text,
                      {x, top, static_cast<std::uint32_t>(std::min<std::uint64_t>(step, l.cols - col)) * l.pitch_x, l.line});
        }
        const bool is_in = clip.mark_in && clip.mark_in_pos == position;
        const bool is_out = clip.mark_out && clip.mark_out_pos == position;
        if (is_in) {
            image.fill({x, top + l.line, tw, 3}, mark_in);
            image.fill({x - 3, top + l.line, 2, band_bottom - top - l.line}, mark_in);
        }
        if (is_out) {
            image.fill({x + (is_in ? tw / 2 : 0), top + l.line, is_in ? tw - tw / 2 : tw, 3}, mark_out);
            image.fill({x + tw + 1, top + l.line, 2, band_bottom - top - l.line}, mark_out);
        }
        for (std::size_t r = 0; r < l.rows; ++r) {
            const PixelRect rect{x, top + l.header + static_cast<std::uint32_t>(r) * l.pitch_y, tw, th};
            const std::optional<std::size_t> now = exposures[r].at(position);
            SheetCellKind kind = SheetCellKind::empty;
            if (now && now == before[r] && i > 0) {
                kind = SheetCellKind::held;
                const std::uint32_t bar_y = rect.y + (th - std::min(th, held_bar_thickness)) / 2;
                // The bar reaches back over the gutter to join the run's cell before.
                image.fill({col == 0 ? rect.x : rect.x - gap, bar_y, col == 0 ? tw : tw + gap, std::min(th, held_bar_thickness)}, held_bar);
            } else if (now) {
                const auto [it, added] = thumb_of[r].emplace(*now, placed.jobs.size());
                if (added) placed.jobs.push_back({r, position, rect});
                kind = SheetCellKind::picture;
                placed.drawn.emplace_back(sheet.cells.size(), it->second);
            }
            before[r] = now;
            sheet.cells.push_back({layer_indexes[r], position, rect, kind});
        }
    }
    return placed;
}

// Each cell that shows a drawing gets its thumbnail, copied from where it was made, or
// is crossed out where the drawing had no pixels.
void finish_cells(ContactSheet& sheet, const PlacedCells& placed) {
    RgbaImage& image = sheet.image;
    for (const auto& [cell_index, job] : placed.drawn) {
        SheetCell& cell = sheet.cells[cell_index];
        if (placed.jobs[job].made) {
            const PixelRect from = placed.jobs[job].rect;
            if (from.x != cell.rect.x || from.y != cell.rect.y) {
                for (std::uint32_t v = 0; v < from.height; ++v)
                    std::copy_n(image.at(from.x, from.y + v), std::size_t{from.width} * 4, image.at(cell.rect.x, cell.rect.y + v));
            }
        } else {
            cell.kind = SheetCellKind::no_pixels;
            draw_cross(image, cell.rect);
        }
    }
}

}  // namespace

std::vector<std::string> sheet_label_lines(const Layer& layer) {
    std::string flags;
    const std::pair<bool, const char*> named[] = {
        {layer.invisible, "invisible"}, {layer.lighttable, "lighttable"},          {layer.stencil, "stencil"},
        {layer.locked, "locked"},       {layer.position_locked, "position_locked"}, {layer.preserve_trans, "preserve_trans"},
    };
    for (const auto& [set, name] : named) {
        if (!set) continue;
        if (!flags.empty()) flags += ' ';
        flags += name;
    }
    std::vector<std::string> lines{layer.name, fmt::format("{} {:.0f}%", blend_text(layer.blend_mode), layer.opacity)};
    if (!flags.empty()) lines.push_back(flags);
    return lines;
}

ContactSheet make_contact_sheet(const Clip& clip, std::uint64_t frame_width, std::uint64_t frame_height,
                                FrameReader& reader, DecodeControl& control, const SheetOptions& options) {
    if (options.cell < min_sheet_cell || options.cell > max_sheet_cell)
        throw std::invalid_argument(
            fmt::format("cell size {} is outside {} to {}", options.cell, min_sheet_cell, max_sheet_cell));
    if (options.max_pixels < min_sheet_pixels)
        throw std::invalid_argument(fmt::format("a sheet cap of {} pixels is below {}", options.max_pixels, min_sheet_pixels));
    std::vector<std::size_t> layer_indexes = options.layers;
    if (layer_indexes.empty()) {
        for (std::size_t i = 0; i < clip.layers.size(); ++i) layer_indexes.push_back(i);
    }
    for (std::size_t index : layer_indexes) {
        if (index >= clip.layers.size() || !clip.layers[index])
            throw std::invalid_argument(fmt::format("clip \"{}\" has no layer {}", clip.name, index));
    }

    ContactSheet sheet;
    const std::optional<FrameRange> range = clip_frame_range(clip);
    sheet.start = options.start.value_or(range ? range->first : 0);
    // The last position may be the largest value: a stop one past it cannot be held,
    // and the sheet's cap stops well before it anyway.
    sheet.stop = options.stop.value_or(range ? (range->last == INT64_MAX ? INT64_MAX : range->last + 1) : sheet.start);
    if (sheet.stop < sheet.start)
        throw std::invalid_argument(fmt::format("stop {} lies before start {}", sheet.stop, sheet.start));
    const std::uint64_t positions = static_cast<std::uint64_t>(sheet.stop) - static_cast<std::uint64_t>(sheet.start);

    LabelFont font(font_pixels);
    const SheetLayout layout = sheet_layout(positions, layer_indexes.size(), frame_width, frame_height, options, font);
    sheet.thumb_width = layout.tw;
    sheet.thumb_height = layout.th;
    sheet.shown_stop = static_cast<std::int64_t>(static_cast<std::uint64_t>(sheet.start) + layout.shown);
    sheet.layers_shown = layout.rows;
    sheet.image = RgbaImage(layout.width, layout.height, background);
    draw_labels(sheet, clip, layer_indexes, layout, font, options.max_pixels);
    PlacedCells placed = place_cells(sheet, clip, layer_indexes, layout, font);

    // Then the thumbnails, on several threads, row by row.
    if (frame_width > 0 && frame_height > 0 && !placed.jobs.empty()) {
        SheetWork work(clip, layer_indexes, frame_width, frame_height, layout.tw, layout.th, placed.jobs, sheet.image);
        const std::size_t threads = options.threads > 0 ? options.threads : decode_threads();
        sheet.decodes = work.run(std::min(threads, max_sheet_threads()), reader.budget(), control);
    }
    finish_cells(sheet, placed);
    return sheet;
}

PngBytes encode_sheet_png(const ContactSheet& sheet) {
    return encode_frame_png(sheet.image.width, sheet.image.height, sheet.image.pixels);
}
