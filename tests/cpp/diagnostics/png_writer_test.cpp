/*
 * Encodes raw RGBA pixels with encode_frame_png, decodes the result with stb_image, and requires
 * the same bytes back, so the encoder is judged by an independent decoder. The frames come mostly
 * from line_art and painted, and further checks cover frames too short or too long for their size
 * and dimensions that must be refused.
 */
#include "diagnostics/png_writer.hpp"

#include <gtest/gtest.h>
#include <stb/stb_image.h>  // implemented in frame_dump_test.cpp

#include <cstdint>
#include <random>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

// n is the channel count stored in the file, so the encoder must write alpha even for fully opaque
// frames. An undecodable file gives an empty vector.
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

// Strokes on transparency (mostly zeros, runs of one colour) and grainy opaque
// colour: the two kinds of frame that take different filter plans.
bytes line_art(int w, int h) {
    bytes p(static_cast<std::size_t>(w) * h * 4, 0);
    for (int y = 0; y < h; ++y) {
        // Three pixels a row, starting three further right each row and cut at the right edge.
        for (int x = (y * 3) % w; x < w && x < (y * 3) % w + 3; ++x) {
            std::uint8_t* px = &p[(static_cast<std::size_t>(y) * w + x) * 4];
            px[0] = 20, px[1] = 20, px[2] = 30, px[3] = static_cast<std::uint8_t>(85 * (x % 3 + 1));
        }
    }
    return p;
}

bytes painted(int w, int h) {
    // The fixed seed gives the same noise in each run; a colour byte is its column plus 0 to 8.
    std::mt19937 rng(7);
    bytes p(static_cast<std::size_t>(w) * h * 4);
    for (std::size_t i = 0; i < p.size(); ++i) {
        p[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>((i / 4 % w) + rng() % 9);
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
        {"one pixel", 1, 1, bytes{1, 2, 3, 4}},
        {"small painted", 5, 3, painted(5, 3)},
    };
    for (const auto& f : frames) {
        for (int filters : {-1, 8, 248}) {
            PngSettings settings;
            settings.filters = filters;
            const PngBytes png = encode_frame_png(f.w, f.h, f.pixels, settings);
            ASSERT_FALSE(png.empty()) << f.kind;
            EXPECT_EQ(decode(png, f.w, f.h), f.pixels) << f.kind << " filters " << filters;
        }
    }
}

TEST(PngWriter, FramesOfTheWrongSizeAreCutOrPaddedAndBadSizesRefused) {
    const bytes pixels = painted(4, 3);
    // 20 of 48 bytes: the first row and one pixel. The missing 28 must decode as zeros.
    const bytes short_frame(pixels.begin(), pixels.begin() + 20);
    bytes padded(48, 0);
    std::copy(short_frame.begin(), short_frame.end(), padded.begin());
    EXPECT_EQ(decode(encode_frame_png(4, 3, short_frame), 4, 3), padded);
    bytes long_frame = pixels;
    long_frame.resize(100, 9);
    EXPECT_EQ(decode(encode_frame_png(4, 3, long_frame), 4, 3), pixels);

    EXPECT_TRUE(encode_frame_png(0, 3, pixels).empty());
    EXPECT_TRUE(encode_frame_png(4, 0, pixels).empty());
    // 2^31 is one past the largest side PNG allows. In the next case each side is within that
    // limit, but the 2^60 pixels together are refused.
    EXPECT_TRUE(encode_frame_png(std::uint64_t{1} << 31, 1, pixels).empty());
    EXPECT_TRUE(encode_frame_png(std::uint64_t{1} << 30, std::uint64_t{1} << 30, pixels).empty());
}

}  // namespace
