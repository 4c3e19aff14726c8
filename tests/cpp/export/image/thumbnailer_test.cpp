#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "export/image/thumbnailer.hpp"

namespace {

using Pixels = std::vector<std::uint8_t>;

// The area weight of source pixel s in thumbnail pixel d, written out from the overlap
// of [s dst, (s + 1) dst) and [d src, (d + 1) src).
std::uint64_t overlap(std::uint64_t s, std::uint64_t d, std::uint64_t src, std::uint64_t dst) {
    const std::uint64_t lo = std::max(s * dst, d * src), hi = std::min((s + 1) * dst, (d + 1) * src);
    return hi > lo ? hi - lo : 0;
}

std::uint64_t grey(std::uint32_t u, std::uint32_t v) { return ((u / 8 + v / 8) & 1U) != 0 ? 204 : 255; }

// The thumbnail pixel by pixel, over every source pixel: the box filter's mean with
// premultiplied alpha over the checkerboard, or the ink filter's mean colour at the
// highest alpha of the pixels it reaches.
Pixels reference(const Pixels& frame, std::uint64_t w, std::uint64_t h, std::uint32_t tw, std::uint32_t th,
                 ThumbnailFilter filter) {
    Pixels out(std::size_t{tw} * th * 4, 255);
    const std::uint64_t total = w * h * 255;
    for (std::uint32_t v = 0; v < th; ++v) {
        for (std::uint32_t u = 0; u < tw; ++u) {
            std::uint64_t sum[4] = {0, 0, 0, 0};
            std::uint64_t peak = 0;
            for (std::uint64_t y = 0; y < h; ++y) {
                for (std::uint64_t x = 0; x < w; ++x) {
                    const std::uint64_t weight = overlap(x, u, w, tw) * overlap(y, v, h, th);
                    const std::uint8_t* p = &frame[(y * w + x) * 4];
                    if (weight == 0 || p[3] == 0) continue;
                    for (int c = 0; c < 3; ++c) sum[c] += weight * p[3] * p[c];
                    sum[3] += weight * p[3];
                    peak = std::max<std::uint64_t>(peak, p[3]);
                }
            }
            std::uint8_t* o = &out[(std::size_t{v} * tw + u) * 4];
            const std::uint64_t b = grey(u, v);
            for (int c = 0; c < 3; ++c) {
                if (sum[3] == 0) {
                    o[c] = static_cast<std::uint8_t>(b);
                } else if (filter == ThumbnailFilter::box) {
                    o[c] = static_cast<std::uint8_t>((2 * (sum[c] + b * (total - sum[3])) + total) / (2 * total));
                } else {
                    const std::uint64_t n = sum[c] * peak + b * (255 - peak) * sum[3], d = 255 * sum[3];
                    o[c] = static_cast<std::uint8_t>((2 * n + d) / (2 * d));
                }
            }
        }
    }
    return out;
}

// Pixels of every alpha, clear runs among them, a few opaque.
Pixels varied(std::uint64_t w, std::uint64_t h, std::uint32_t seed) {
    Pixels p(w * h * 4);
    std::uint32_t x = seed * 2654435761U + 1;
    for (std::size_t i = 0; i < p.size(); ++i) {
        x = x * 1664525U + 1013904223U;
        p[i] = static_cast<std::uint8_t>(x >> 24);
    }
    for (std::size_t i = 0; i < w * h; ++i) {
        if ((i / 7) % 3 == 0) p[i * 4 + 3] = 0;  // runs of clear pixels
        if (i % 11 == 0) p[i * 4 + 3] = 255;
    }
    return p;
}

struct Case {
    const char* name;
    std::uint64_t w, h;
    std::uint32_t tw, th;
    std::uint64_t block;  // 0: a flat frame
};

// Both filters against the reference, for flat and block frames, reduced and enlarged,
// whole and uneven ratios, frames wider than a row piece and a strip beside the blocks.
TEST(Thumbnailer, EachFilterGivesItsReference) {
    const Case cases[] = {
        {"whole ratio", 32, 24, 8, 6, 0},
        {"uneven ratio", 37, 23, 10, 6, 0},
        {"enlarged", 5, 3, 16, 10, 0},
        {"one row", 5000, 1, 96, 1, 0},
        {"one column", 1, 700, 1, 96, 0},
        {"blocks and a strip", 70, 40, 17, 10, 16},
        {"blocks cut at the bottom", 64, 50, 20, 16, 16},
    };
    for (const Case& c : cases) {
        const Pixels pixels = varied(c.w, c.h, static_cast<std::uint32_t>(c.w + c.h));
        // A flat frame is summed in the blocks of its layer's last grid, or whole.
        const auto frame = std::make_shared<const Frame>(pixels);
        for (const ThumbnailFilter filter : {ThumbnailFilter::box, ThumbnailFilter::ink}) {
            Thumbnailer thumbnailer(c.w, c.h, c.tw, c.th, filter);
            LastGrid last;
            last.block_size = c.block;
            EXPECT_EQ(thumbnailer.make(frame, last), reference(pixels, c.w, c.h, c.tw, c.th, filter))
                << c.name << (filter == ThumbnailFilter::box ? " box" : " ink");
        }
    }
}

// A grid frame of 16-pixel blocks over 70 x 40 (a strip right of the blocks, the last
// row cut): blocks of their own, one inside a flat frame (rows a frame apart) and one
// showing the fill; then frames changing a few of its blocks, each summed from the one
// before.
TEST(Thumbnailer, GridFramesGiveTheReference) {
    const std::uint64_t w = 70, h = 40, block = 16, per_row = w / block, blocks = per_row * 3;
    const auto flat = std::make_shared<PixelStorage>(w * h * 4);
    const Pixels flat_pixels = varied(w, h, 3);
    std::copy(flat_pixels.begin(), flat_pixels.end(), flat->data());
    std::vector<storage_ptr> storages{flat};
    const auto own_block = [&](std::uint32_t seed) {
        const auto storage = std::make_shared<PixelStorage>(block * block * 4);
        const Pixels pixels = varied(block, block, seed);
        std::copy(pixels.begin(), pixels.end(), storage->data());
        storages.push_back(storage);
        return reinterpret_cast<block_cell>(storage->data());
    };
    std::vector<block_cell> cells;
    for (std::uint64_t i = 0; i < blocks; ++i) cells.push_back(own_block(static_cast<std::uint32_t>(10 + i)));
    cells[1] = reinterpret_cast<block_cell>(flat->data() + (16 * w + 32) * 4) | strided_cell;
    cells[5] = 0;
    const auto first = std::make_shared<const Frame>(w, h, block, 0xFF, cells, storages);
    cells[2] = own_block(99);
    cells[5] = own_block(98);
    const auto second = std::make_shared<const Frame>(w, h, block, 0xFF, cells, storages);
    cells[1] = 0;
    cells[blocks - 1] = own_block(97);
    const auto third = std::make_shared<const Frame>(w, h, block, 0xFF, cells, storages);
    for (const ThumbnailFilter filter : {ThumbnailFilter::box, ThumbnailFilter::ink}) {
        Thumbnailer thumbnailer(w, h, 17, 10, filter);
        LastGrid last;
        int n = 0;
        for (const auto& frame : {first, second, third, first}) {
            EXPECT_EQ(thumbnailer.make(frame, last), reference(frame->to_vector(), w, h, 17, 10, filter))
                << "frame " << n++ << (filter == ThumbnailFilter::box ? " box" : " ink");
        }
    }
}

// A one-pixel stroke 24 times narrower than a thumbnail pixel: the box filter keeps a
// twenty-fourth of its ink, the ink filter all of it; where the ink covers a thumbnail
// pixel whole, the two agree.
TEST(Thumbnailer, InkKeepsThinStrokes) {
    const std::uint64_t w = 192, h = 192;
    Pixels pixels(w * h * 4, 0);
    for (std::uint64_t y = 0; y < h; ++y) {
        std::uint8_t* p = &pixels[(y * w + 100) * 4];
        p[0] = p[1] = p[2] = 0;
        p[3] = 255;
    }
    // A black square, one thumbnail pixel.
    for (std::uint64_t y = 0; y < 24; ++y) {
        for (std::uint64_t x = 0; x < 24; ++x) pixels[(y * w + x) * 4 + 3] = 255;
    }
    const auto frame = std::make_shared<const Frame>(pixels);
    LastGrid last_box, last_ink;
    const Pixels box = Thumbnailer(w, h, 8, 8, ThumbnailFilter::box).make(frame, last_box);
    const Pixels ink = Thumbnailer(w, h, 8, 8, ThumbnailFilter::ink).make(frame, last_ink);
    const std::uint32_t u = 100 / 24;
    for (std::uint32_t v = 0; v < 8; ++v) {
        EXPECT_EQ(ink[(v * 8 + u) * 4], 0) << v;
        EXPECT_GE(box[(v * 8 + u) * 4], 240) << v;
    }
    EXPECT_EQ(box[0], 0);
    EXPECT_EQ(ink[0], 0);
}

// A frame one pixel high and 2^28 wide, or one wide and 2^22 high, as a damaged or
// hostile file may claim: its thumbnail is made from rows read in pieces, with no
// table per source pixel.
TEST(Thumbnailer, FramesOfExtremeShape) {
    // One row a thumbnail pixel is what a tall frame costs: the column is shorter.
    const std::uint64_t wide = std::uint64_t{1} << 28, tall = std::uint64_t{1} << 22;
    Pixels few(4000 * 4, 0);
    for (std::size_t i = 0; i < few.size(); i += 4) few[i] = few[i + 3] = 255;  // red, then zeros past the data
    const auto frame = std::make_shared<const Frame>(few);
    for (const bool across : {true, false}) {
        const std::uint64_t w = across ? wide : 1, h = across ? 1 : tall;
        const std::uint32_t tw = across ? 96 : 1, th = across ? 1 : 96;
        LastGrid last;
        const Pixels thumb = Thumbnailer(w, h, tw, th, ThumbnailFilter::ink).make(frame, last);
        ASSERT_EQ(thumb.size(), 96u * 4);
        EXPECT_EQ(thumb[0], 255);
        EXPECT_EQ(thumb[1], 0);  // the first thumbnail pixel holds the red ink
        EXPECT_EQ(thumb[4], 255);  // the next ones only the checkerboard
        EXPECT_EQ(thumb[8 * 4], 204);
    }
}

}  // namespace
