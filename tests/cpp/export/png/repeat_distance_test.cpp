#include "export/png/repeat_distance.hpp"

#include "export/png/deflate_strips.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

constexpr std::size_t width = 480;
constexpr std::size_t height = 64;
constexpr std::size_t stride = width * 4 + 1;

// Unfiltered rows (filter byte 0) of the pixels `alpha(x, y)` gives, black under them.
bytes rows_of(const std::function<std::uint8_t(std::size_t, std::size_t)>& alpha) {
    bytes rows(height * stride, 0);
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) rows[y * stride + 1 + x * 4 + 3] = alpha(x, y);
    }
    return rows;
}

// Anti-aliased dots `period` pixels apart across and down, each row of a dot unlike the
// one above.
bytes dots(std::size_t period) {
    return rows_of([period](std::size_t x, std::size_t y) {
        const double half = static_cast<double>(period) / 2;
        const double d = std::hypot(static_cast<double>(x % period) - half, static_cast<double>(y % period) - half);
        return static_cast<std::uint8_t>(std::lround(255 * std::clamp(1.6 - d / 2, 0.0, 1.0)));
    });
}

}  // namespace

// Repeats at a few pixels, rows or both are found; what the byte, pixel and row before already
// repeat, and strokes that repeat nowhere, give none.
TEST(RepeatDistance, FindsAScreentonesPeriodAndNothingInOtherRows) {
    std::mt19937 rng(7);
    const bytes noise = rows_of([&](std::size_t, std::size_t) { return static_cast<std::uint8_t>(rng()); });
    const struct {
        const char* kind;
        bytes rows;
        std::set<std::uint32_t> distances;
    } cases[] = {
        // with a period of pixels, the rows straight above: where a tone cut to a shape
        // starts, they match and the period does not yet
        {"dots 6 pixels apart", dots(6), {24, 2 * stride, 3 * stride, 4 * stride}},
        {"dots 11 pixels apart", dots(11), {44, 2 * stride, 3 * stride, 4 * stride}},
        // dots 8 pixels apart across and 4 rows down and 4 pixels aside
        {"slanted dots", rows_of([](std::size_t x, std::size_t y) {
             const double d = std::hypot(static_cast<double>((x + y) % 8) - 4, static_cast<double>((x + 8 - y % 8) % 8) - 4);
             return static_cast<std::uint8_t>(std::lround(255 * std::clamp(1.6 - d / 2, 0.0, 1.0)));
         }), {32, 2 * stride, 3 * stride, 4 * stride, 4 * stride - 16, 4 * stride + 16}},
        // rows that repeat every third row, each unlike the one above
        {"hatching", rows_of([&](std::size_t x, std::size_t y) { return noise[(y % 3) * stride + 1 + x * 4 + 3]; }), {3 * stride}},
        {"flat fill", rows_of([](std::size_t, std::size_t) { return std::uint8_t{200}; }), {}},
        {"noise", noise, {}},
        {"empty", bytes(height * stride, 0), {}},
        {"shorter than the distances", bytes(100, 1), {}},
    };
    for (const auto& c : cases) {
        const png::Repeats found = png::repeat_distances(c.rows.data(), c.rows.size(), stride);
        std::set<std::uint32_t> distances(found.begin(), found.end());
        distances.erase(0);
        EXPECT_EQ(distances, c.distances) << c.kind;
    }
}

// Looked for at the repeat, the Huffman coder's matches code a screentone in a tenth of
// the bytes.
TEST(RepeatDistance, TheHuffmanCoderCodesRepeatsInMatches) {
    const bytes rows = dots(6);
    const std::size_t without = png::near_match_rows(rows.data(), rows.size(), stride, true).size;
    const std::size_t with = png::near_match_rows(rows.data(), rows.size(), stride, true, {24}).size;
    EXPECT_LT(with * 10, without);
}

// Where a tone cut to a shape starts and stops, the rows above match and the period
// does not yet: a disc of dots codes smaller with them than at the period alone.
TEST(RepeatDistance, ATonesEdgesMatchTheRowsAbove) {
    const bytes tone = dots(6);
    bytes disc(tone.size(), 0);
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            const double dx = (static_cast<double>(x) - width / 2.0) / (width / 2.5);
            const double dy = (static_cast<double>(y) - height / 2.0) / (height / 2.5);
            if (dx * dx + dy * dy < 1) disc[y * stride + 1 + x * 4 + 3] = tone[y * stride + 1 + x * 4 + 3];
        }
    }
    const png::Repeats found = png::repeat_distances(disc.data(), disc.size(), stride);
    const std::size_t at_period = png::near_match_rows(disc.data(), disc.size(), stride, true, {24}).size;
    const std::size_t with_rows = png::near_match_rows(disc.data(), disc.size(), stride, true, found).size;
    EXPECT_LT(with_rows * 20, at_period * 19) << with_rows << " against " << at_period;
}
