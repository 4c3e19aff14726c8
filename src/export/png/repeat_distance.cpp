#include "export/png/repeat_distance.hpp"

#include <algorithm>
#include <array>
#include <bit>

#include "export/png/near_matches.hpp"
#include "export/png/row_filters.hpp"

namespace png {

namespace {

// A sixteenth of the bytes: below it the repeats save less than the coder's extra
// distance costs (and line art's strokes meet few enough at any distance).
constexpr std::size_t min_share = 16;
constexpr std::size_t max_repeat_rows = 4;
// One run of 64 bytes in this many is weighed: 70 microseconds on a sample of half a
// megabyte.
constexpr std::size_t weighed_runs = 8;

}  // namespace

std::uint32_t repeat_distance(const std::uint8_t* rows, std::size_t size, std::size_t stride) noexcept {
    std::array<std::uint32_t, max_repeat_pixels - 1 + max_repeat_rows - 1> distances{};
    std::size_t count = 0;
    for (std::size_t pixels = 2; pixels <= max_repeat_pixels; ++pixels) {
        distances[count++] = static_cast<std::uint32_t>(pixels * pixel_bytes);
    }
    for (std::size_t back = 2; back <= max_repeat_rows && back * stride <= near::window; ++back) {
        distances[count++] = static_cast<std::uint32_t>(back * stride);
    }
    std::array<std::size_t, distances.size()> found{};
    std::size_t weighed = 0;
    const std::size_t first = std::max<std::size_t>(distances[count - 1], stride);
    const std::array<std::uint32_t, 3> known_distances{1, pixel_bytes,
                                                       stride <= near::window ? static_cast<std::uint32_t>(stride) : 0};
    for (std::size_t at = first; at + 64 <= size; at += 64 * weighed_runs) {
        weighed += 64 - near::min_match;
        const std::uint64_t known = near::match_starts(rows, at, known_distances);
        for (std::size_t k = 0; k < count; ++k) {
            const std::uint64_t starts = near::match_starts(rows, at, {&distances[k], 1});
            found[k] += static_cast<std::size_t>(std::popcount(starts & ~known));
        }
    }
    std::size_t best = 0;
    for (std::size_t k = 1; k < count; ++k) {
        if (found[k] > found[best]) best = k;
    }
    return found[best] == 0 || found[best] < weighed / min_share ? 0 : distances[best];
}

}  // namespace png
