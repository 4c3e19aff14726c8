#include "export/png/png_writer.hpp"
#include "export/frames/frame_png.hpp"

#include "buffer/frame.hpp"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

bytes decode(const PngBytes& png, int expect_w, int expect_h) {
    int w = 0, h = 0, n = 0;
    unsigned char* pixels = stbi_load_from_memory(png.bytes().data(), static_cast<int>(png.bytes().size()), &w, &h,
                                                  &n, 4);
    if (pixels == nullptr) return {};
    EXPECT_EQ(w, expect_w);
    EXPECT_EQ(h, expect_h);
    EXPECT_EQ(n, 4);
    bytes out(pixels, pixels + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    stbi_image_free(pixels);
    return out;
}

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The types of the chunks of a PNG file, in order.
std::vector<std::string> chunk_types(const PngBytes& png) {
    const auto file = png.bytes();
    std::vector<std::string> types;
    for (std::size_t at = 8; at + 12 <= file.size(); at += 12 + be32(&file[at])) {
        types.emplace_back(reinterpret_cast<const char*>(&file[at + 4]), 4);
    }
    return types;
}

// The IDAT chunks' zlib stream inflated by zlib, which checks its Adler-32 (the
// picture decoder does not); empty when zlib refuses it or its length is not `expect`.
bytes inflated(const PngBytes& png, std::size_t expect) {
    const auto file = png.bytes();
    bytes stream;
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::uint32_t length = be32(&file[at]);
        if (std::memcmp(&file[at + 4], "IDAT", 4) == 0) {
            stream.insert(stream.end(), file.begin() + at + 8, file.begin() + at + 8 + length);
        }
        at += 12 + length;
    }
    bytes filtered(expect + 1);
    uLongf size = filtered.size();
    if (uncompress(filtered.data(), &size, stream.data(), stream.size()) != Z_OK || size != expect) return {};
    filtered.resize(expect);
    return filtered;
}

// The filter type byte in front of each row, read from the inflated IDAT chunks.
bytes row_filters(const PngBytes& png, std::size_t row_bytes, std::size_t rows) {
    const bytes filtered = inflated(png, rows * (row_bytes + 1));
    EXPECT_FALSE(filtered.empty());
    if (filtered.empty()) return {};
    bytes types;
    for (std::size_t y = 0; y < rows; ++y) types.push_back(filtered[y * (row_bytes + 1)]);
    return types;
}

// Strokes on transparency (mostly zeros, runs of one colour) and grainy opaque
// colour: the two kinds of frame that take different filter plans.
bytes line_art(int w, int h) {
    bytes p(static_cast<std::size_t>(w) * h * 4, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = (y * 3) % w; x < w && x < (y * 3) % w + 3; ++x) {
            std::uint8_t* px = &p[(static_cast<std::size_t>(y) * w + x) * 4];
            px[0] = 20, px[1] = 20, px[2] = 30, px[3] = static_cast<std::uint8_t>(85 * (x % 3 + 1));
        }
    }
    return p;
}

// Line art with blank and repeated rows: bands of fully transparent rows, and a
// stroke held for several rows, at the top, in the middle and at the bottom.
bytes banded(int w, int h) {
    bytes p = line_art(w, h);
    const std::size_t row = static_cast<std::size_t>(w) * 4;
    for (int y = 0; y < h; ++y) {
        if (y < 9 || (y >= h / 2 - 20 && y < h / 2 + 20) || y >= h - 7) {
            std::fill_n(p.begin() + static_cast<std::ptrdiff_t>(y * row), row, 0);
        } else if (y % 16 >= 10) {
            std::copy_n(p.begin() + static_cast<std::ptrdiff_t>((y - 1) * row), row, p.begin() + static_cast<std::ptrdiff_t>(y * row));
        }
    }
    return p;
}

// A few flat fills with anti-aliased edges over transparency, as coloured drawings are.
bytes cel(int w, int h) {
    bytes p(static_cast<std::size_t>(w) * h * 4, 0);
    const struct {
        double cx, cy, r;
        std::uint8_t colour[3];
    } fills[] = {{0.3, 0.4, 0.3, {200, 60, 40}}, {0.7, 0.6, 0.25, {40, 90, 220}}, {0.5, 0.9, 0.2, {90, 200, 90}}};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint8_t* px = &p[(static_cast<std::size_t>(y) * w + x) * 4];
            for (const auto& f : fills) {
                const double d = std::hypot(x - f.cx * w, y - f.cy * h) - f.r * std::min(w, h);
                const double cover = std::clamp(0.5 - d, 0.0, 1.0);
                if (cover <= 0) continue;
                std::copy_n(f.colour, 3, px);
                px[3] = std::max(px[3], static_cast<std::uint8_t>(cover * 255));
            }
        }
    }
    return p;
}

bytes painted(int w, int h) {
    std::mt19937 rng(7);
    bytes p(static_cast<std::size_t>(w) * h * 4);
    for (std::size_t i = 0; i < p.size(); ++i) {
        p[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>((i / 4 % w) + rng() % 9);
    }
    return p;
}

// A watercolour wash: soft colour under a soft, changing alpha, no grain.
bytes wash(int w, int h) {
    bytes p(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint8_t* px = &p[(static_cast<std::size_t>(y) * w + x) * 4];
            const double u = static_cast<double>(x) / w, v = static_cast<double>(y) / h;
            for (int c = 0; c < 3; ++c) px[c] = static_cast<std::uint8_t>(std::lround(100 + 60 * std::sin((u * (1 + c) + v * (2 - c)) * 3)));
            px[3] = static_cast<std::uint8_t>(std::lround(255 * std::clamp(0.5 + 0.5 * std::sin(u * 5) * std::cos(v * 4), 0.0, 1.0)));
        }
    }
    return p;
}

// Scanned paper: opaque grey paper with a fibre grain of -2 to 2, and two ink strokes.
bytes paper(int w, int h) {
    std::mt19937 rng(3);
    bytes p(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint8_t* px = &p[(static_cast<std::size_t>(y) * w + x) * 4];
            const bool ink = (x >= w / 3 && x < w / 3 + 3) || (y >= h / 4 && y < h / 4 + 3);
            const auto grey = static_cast<std::uint8_t>(ink ? 20 : 238 + static_cast<int>(rng() % 5));
            px[0] = px[1] = px[2] = grey;
            px[3] = 255;
        }
    }
    return p;
}

// A screentone: a grid of anti-aliased dots, six pixels apart, over transparency.
bytes screentone(int w, int h) {
    bytes p(static_cast<std::size_t>(w) * h * 4, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double d = std::hypot(x % 6 - 3.0, y % 6 - 3.0);
            p[(static_cast<std::size_t>(y) * w + x) * 4 + 3] = static_cast<std::uint8_t>(std::lround(255 * std::clamp(1.6 - d, 0.0, 1.0)));
        }
    }
    return p;
}

TEST(PngWriter, PixelsReadBackIdenticalWithEveryFilterPlan) {
    const struct {
        const char* kind;
        int w, h;
        bytes pixels;
    } frames[] = {
        {"line art", 97, 200, line_art(97, 200)},
        {"painted", 64, 150, painted(64, 150)},
        {"cel fills", 120, 90, cel(120, 90)},
        {"one pixel", 1, 1, bytes{1, 2, 3, 4}},
        {"small painted", 5, 3, painted(5, 3)},
    };
    for (const auto& f : frames) {
        for (const PngFilters filters :
             {PngFilters::chosen, PngFilters::none, PngFilters::sub, PngFilters::up, PngFilters::average, PngFilters::paeth,
              PngFilters::adaptive}) {
            for (const int level : {0, 1, 12}) {
                const PngBytes png = encode_frame_png(f.w, f.h, f.pixels, PngSettings{.filters = filters, .compression_level = level});
                ASSERT_FALSE(png.empty()) << f.kind;
                EXPECT_EQ(decode(png, f.w, f.h), f.pixels)
                    << f.kind << " filters " << static_cast<int>(filters) << " level " << level;
            }
        }
    }
}

// Every compression setting, cut into strips every way (one, two, several, one a row,
// more than rows, one a core), on frames of awkward shapes: the same pixels, and a
// zlib stream whose check value holds over all strips, whichever deflater made each.
TEST(PngWriter, EveryCompressionAndStripSplitReadsBackIdentical) {
    std::mt19937 rng(5);
    bytes noise(40 * 70 * 4);
    for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
    const struct {
        const char* kind;
        int w, h;
        bytes pixels;
    } frames[] = {
        {"line art", 97, 200, line_art(97, 200)},
        {"blank and repeated rows", 97, 203, banded(97, 203)},
        {"cel fills", 301, 170, cel(301, 170)},
        {"cel fills, rows past the match window", 8300, 70, cel(8300, 70)},
        {"all transparent", 300, 130, bytes(300 * 130 * 4, 0)},
        {"painted, odd height", 64, 151, painted(64, 151)},
        {"wash", 320, 200, wash(320, 200)},
        {"paper", 320, 200, paper(320, 200)},
        {"screentone", 301, 170, screentone(301, 170)},
        {"incompressible", 40, 70, noise},
        {"one row", 50, 1, painted(50, 1)},
        {"one pixel wide", 1, 90, painted(1, 90)},
        {"one pixel", 1, 1, bytes{1, 2, 3, 4}},
        {"tiny", 3, 2, painted(3, 2)},
    };
    tbb::task_arena arena(2);
    for (const auto& f : frames) {
        for (const PngCompression compression : {PngCompression::fast, PngCompression::standard, PngCompression::small}) {
            for (const std::size_t strips : {1, 2, 3, 7, f.h, f.h + 5, 0}) {
                PngBytes png;
                arena.execute([&] {
                    png = encode_frame_png(f.w, f.h, f.pixels, PngSettings{.compression = compression, .strips = strips});
                });
                const std::string where = std::string(f.kind) + " compression " +
                                          std::to_string(static_cast<int>(compression)) + " strips " +
                                          std::to_string(strips);
                ASSERT_FALSE(png.empty()) << where;
                EXPECT_EQ(decode(png, f.w, f.h), f.pixels) << where;
                EXPECT_FALSE(inflated(png, static_cast<std::size_t>(f.h) * (f.w * 4 + 1)).empty()) << where;
            }
        }
    }
}

TEST(PngWriter, CompressionNames) {
    EXPECT_EQ(png_compression_named("fast"), PngCompression::fast);
    EXPECT_EQ(png_compression_named("default"), PngCompression::standard);
    EXPECT_EQ(png_compression_named("small"), PngCompression::small);
    for (const char* other : {"", "standard", "Fast", "fast ", "1"}) EXPECT_FALSE(png_compression_named(other)) << other;
}

std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Below a row of one-pixel stripes (best left as it is), rows that one filter turns into
// small values or zeros: each filter type is chosen once, and every one of them must undo to the same pixels.
TEST(PngWriter, EachRowFilterIsChosenWhereItFitsAndReadsBackExactly) {
    constexpr int w = 33;
    constexpr std::size_t n = w * 4;
    bytes p(n * 5);
    for (std::size_t i = 0; i < n; ++i) p[i] = i / 4 % 2 == 0 ? 0 : 120 + i % 5;  // row 0: stripes, unfiltered
    std::uint8_t* sub = &p[n];  // 1: a ramp, constant steps from pixel to pixel
    std::uint8_t* same = &p[2 * n];  // 2: the row above again
    std::uint8_t* mean = &p[3 * n];  // 3: the mean of left and above
    std::uint8_t* paeth_row = &p[4 * n];  // 4: the Paeth prediction of itself
    for (std::size_t i = 0; i < n; ++i) {
        sub[i] = static_cast<std::uint8_t>(i * 7 + 90);
        same[i] = sub[i];
        const int left = i >= 4 ? mean[i - 4] : 0;
        mean[i] = static_cast<std::uint8_t>((left + same[i]) / 2 + (i < 4 ? 40 : 0));
        paeth_row[i] = i < 4 ? static_cast<std::uint8_t>(200 + i) : paeth(paeth_row[i - 4], mean[i], mean[i - 4]);
    }
    const PngBytes png = encode_frame_png(w, 5, p, PngSettings{.filters = PngFilters::adaptive});
    EXPECT_EQ(row_filters(png, n, 5), (bytes{0, 1, 2, 3, 4}));
    EXPECT_EQ(decode(png, w, 5), p);
}

TEST(PngWriter, ChosenPlanLeavesLineArtUnfilteredAndFiltersGrain) {
    const PngBytes strokes = encode_frame_png(97, 300, line_art(97, 300));
    const bytes stroke_rows = row_filters(strokes, 97 * 4, 300);
    EXPECT_EQ(std::set<std::uint8_t>(stroke_rows.begin(), stroke_rows.end()), std::set<std::uint8_t>{0});
    const bytes grain_rows = row_filters(encode_frame_png(64, 300, painted(64, 300)), 64 * 4, 300);
    EXPECT_GT(std::count_if(grain_rows.begin(), grain_rows.end(), [](std::uint8_t t) { return t != 0; }), 250);
}

// `fast` filters soft colour by `paeth` rather than `average` and matches a screentone
// at its period; `default` searches matches where the other coders find too few
// (scanned paper), but not in grain, where it writes what `fast` writes.
TEST(PngWriter, ChosenPlanFitsSoftColourAndRepeatsAndLeavesTheRest) {
    const bytes soft_rows = row_filters(encode_frame_png(320, 200, wash(320, 200), {.compression = PngCompression::fast}), 320 * 4, 200);
    EXPECT_EQ(std::set<std::uint8_t>(soft_rows.begin(), soft_rows.end()), std::set<std::uint8_t>{4});

    const struct {
        const char* kind;
        int w, h;
        bytes pixels;
        bool searched;
    } frames[] = {
        {"paper", 320, 200, paper(320, 200), true},
        {"painted", 64, 300, painted(64, 300), false},
    };
    for (const auto& f : frames) {
        const std::size_t fast = encode_frame_png(f.w, f.h, f.pixels, {.compression = PngCompression::fast}).bytes().size();
        const std::size_t standard = encode_frame_png(f.w, f.h, f.pixels, {.compression = PngCompression::standard}).bytes().size();
        if (f.searched) {
            EXPECT_LE(standard, fast - fast / 6) << f.kind;
        } else {
            EXPECT_EQ(standard, fast) << f.kind;
        }
    }

    // A screentone's dots repeat every six pixels: `fast` codes them in matches there,
    // smaller than libdeflate's searched matches.
    const bytes tone = screentone(301, 170);
    const std::size_t searched = encode_frame_png(301, 170, tone, {.filters = PngFilters::none, .compression_level = 6}).bytes().size();
    const std::size_t fast = encode_frame_png(301, 170, tone, {.compression = PngCompression::fast}).bytes().size();
    EXPECT_LT(fast, searched);
}

// Incompressible pixels, 1.4 MB of them: the stream is cut into more than one IDAT chunk.
TEST(PngWriter, LongStreamsSpanSeveralDataChunks) {
    std::mt19937 rng(11);
    bytes noise(600 * 600 * 4);
    for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
    const PngBytes png = encode_frame_png(600, 600, noise, PngSettings{.filters = PngFilters::none, .compression_level = 1});
    EXPECT_EQ(chunk_types(png), (std::vector<std::string>{"IHDR", "IDAT", "IDAT", "IEND"}));
    EXPECT_EQ(decode(png, 600, 600), noise);
}

TEST(PngWriter, FramesOfTheWrongSizeAreCutOrPaddedAndBadSizesRefused) {
    const bytes pixels = painted(4, 3);
    const bytes short_frame(pixels.begin(), pixels.begin() + 20);
    bytes padded(48, 0);
    std::copy(short_frame.begin(), short_frame.end(), padded.begin());
    EXPECT_EQ(decode(encode_frame_png(4, 3, short_frame), 4, 3), padded);
    bytes long_frame = pixels;
    long_frame.resize(100, 9);
    EXPECT_EQ(decode(encode_frame_png(4, 3, long_frame), 4, 3), pixels);

    EXPECT_TRUE(encode_frame_png(0, 3, pixels).empty());
    EXPECT_TRUE(encode_frame_png(4, 0, pixels).empty());
    EXPECT_TRUE(encode_frame_png(std::uint64_t{1} << 31, 1, pixels).empty());
    EXPECT_TRUE(encode_frame_png(std::uint64_t{1} << 30, std::uint64_t{1} << 30, pixels).empty());
    EXPECT_TRUE(encode_frame_png(4, 3, pixels, PngSettings{.filters = PngFilters::none, .compression_level = 13}).empty());
    EXPECT_TRUE(encode_frame_png(4, 3, pixels, PngSettings{.filters = PngFilters::none, .compression_level = -1}).empty());
}

// A frame of 16-pixel blocks as SRAW frames are: packed blocks, one block inside a
// flat frame (rows a frame apart), cells that show the fill, and pixels right of and
// below the whole blocks. Encoded row by row it must give the very bytes that
// encoding its assembled pixels gives, in every setting, and a flat frame of another
// size is cut or padded as its bytes are.
TEST(PngWriter, FramesOfBlocksEncodeAsTheirAssembledPixels) {
    constexpr std::uint64_t w = 50, h = 37, block = 16;
    const bytes grain = painted(16, 16 * 5);
    auto packed = std::make_shared<PixelStorage>(grain.size());
    std::copy(grain.begin(), grain.end(), packed->data());
    const bytes strokes = line_art(w, h);
    auto flat = std::make_shared<PixelStorage>(strokes.size());
    std::copy(strokes.begin(), strokes.end(), flat->data());
    const auto at = [&](std::size_t k) { return reinterpret_cast<block_cell>(packed->data() + k * 16 * 16 * 4); };
    const block_cell inside = reinterpret_cast<block_cell>(flat->data() + (16 * w + 16) * 4) | strided_cell;
    const Frame grid(w, h, block, 0x80, {at(0), 0, at(1), at(2), inside, at(4)}, {packed, flat});
    const bytes assembled = grid.to_vector();
    const Frame short_flat(bytes(strokes.begin(), strokes.begin() + 1000));

    tbb::task_arena arena(2);
    for (const PngCompression compression : {PngCompression::fast, PngCompression::standard, PngCompression::small}) {
        for (const PngFilters filters :
             {PngFilters::chosen, PngFilters::none, PngFilters::sub, PngFilters::up, PngFilters::average, PngFilters::paeth,
              PngFilters::adaptive}) {
            for (const std::size_t strips : {1, 3, 0}) {
                const PngSettings settings{.compression = compression, .filters = filters, .strips = strips};
                const std::string where = "compression " + std::to_string(static_cast<int>(compression)) + " filters " +
                                          std::to_string(static_cast<int>(filters)) + " strips " + std::to_string(strips);
                arena.execute([&] {
                    const PngBytes rows = encode_decoded_png(w, h, grid, settings);
                    ASSERT_FALSE(rows.empty()) << where;
                    const PngBytes whole = encode_frame_png(w, h, assembled, settings);
                    EXPECT_TRUE(std::ranges::equal(rows.bytes(), whole.bytes())) << where;
                    EXPECT_EQ(decode(rows, w, h), assembled) << where;
                    const PngBytes cut = encode_decoded_png(w, h, short_flat, settings);
                    EXPECT_TRUE(std::ranges::equal(cut.bytes(), encode_frame_png(w, h, short_flat.to_vector(), settings).bytes()))
                        << where;
                });
            }
        }
    }
    EXPECT_TRUE(encode_decoded_png(0, h, grid).empty());
}

}  // namespace
