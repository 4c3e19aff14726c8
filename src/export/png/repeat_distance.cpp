#include "export/png/repeat_distance.hpp"

#include <algorithm>
#include <bit>
#include <vector>

#include "export/png/near_matches.hpp"
#include "export/png/row_filters.hpp"

namespace png {

namespace {

// A sixteenth of the positions: below it the repeats save less than a distance more
// costs the coder (and line art's strokes meet fewer at any distance).
constexpr std::size_t min_share = 16;
constexpr std::size_t max_repeat_rows = 4;
// One run of 64 bytes in this many is weighed: 70 microseconds on a sample of half a
// megabyte for the first distances, as long for the slanted ones of a frame that has a
// period.
constexpr std::size_t first_runs = 8;
constexpr std::size_t slanted_runs = 32;
// The slanted distances are taken where matches can start at a quarter or more of the
// positions the others leave open (few positions, but each a literal or a new match),
// and at 1/256 of all or more: else they save less than the distance costs the coder
// at every position (a straight grid of dots, whose period leaves 1/500 open).
constexpr std::size_t open_share = 4;
constexpr std::size_t slanted_share = 256;

struct Weighed {
    std::uint32_t distance;
    std::size_t starts = 0;  // positions where a match can start there and at none known
};

struct Positions {
    std::size_t weighed = 0;
    std::size_t open = 0;  // where a match can start at none of the known distances
};

// Counts, for each candidate, the positions of every `runs`-th run of 64 bytes where a
// match can start at its distance and at none of `known`.
Positions weigh(const std::uint8_t* rows, std::size_t size, NearDistances known, std::vector<Weighed>& candidates,
                std::size_t runs) noexcept {
    std::uint32_t farthest = 0;
    for (const Weighed& c : candidates) farthest = std::max(farthest, c.distance);
    for (const std::uint32_t d : known) farthest = std::max(farthest, d);
    Positions positions;
    constexpr std::uint64_t starts_of_run = (std::uint64_t{1} << (64 - near::min_match)) - 1;
    for (std::size_t at = farthest; at + 64 <= size; at += 64 * runs) {
        const std::uint64_t taken = near::match_starts(rows, at, known);
        positions.weighed += 64 - near::min_match;
        positions.open += static_cast<std::size_t>(std::popcount(~taken & starts_of_run));
        for (Weighed& c : candidates) {
            c.starts += static_cast<std::size_t>(std::popcount(near::match_starts(rows, at, {&c.distance, 1}) & ~taken));
        }
    }
    return positions;
}

}  // namespace

Repeats repeat_distances(const std::uint8_t* rows, std::size_t size, std::size_t stride) noexcept {
    Repeats found{};
    const std::uint32_t row = stride <= near::window ? static_cast<std::uint32_t>(stride) : 0;
    std::vector<Weighed> candidates;
    for (std::size_t pixels = 2; pixels <= max_repeat_pixels; ++pixels) {
        candidates.push_back({static_cast<std::uint32_t>(pixels * pixel_bytes)});
    }
    for (std::size_t back = 2; back <= max_repeat_rows && back * stride <= near::window; ++back) {
        candidates.push_back({static_cast<std::uint32_t>(back * stride)});
    }
    const std::uint32_t near_distances[] = {1, pixel_bytes, row};
    const Positions near_positions = weigh(rows, size, near_distances, candidates, first_runs);
    const auto most = [](const Weighed& a, const Weighed& b) { return a.starts < b.starts; };
    const Weighed first = *std::max_element(candidates.begin(), candidates.end(), most);
    if (first.starts == 0 || first.starts < near_positions.weighed / min_share) return found;
    found[0] = first.distance;

    // A grid slanted across the rows repeats a few rows down and a few pixels aside, and
    // matches there run on from one row into the next, where a match at the period
    // stops at the row's end.
    const std::size_t period = first.distance < stride ? first.distance / pixel_bytes : max_repeat_pixels;
    candidates.clear();
    const auto add = [&](std::size_t d) {
        if (d > pixel_bytes && d <= near::window && d != first.distance) {
            candidates.push_back({static_cast<std::uint32_t>(d)});
        }
    };
    for (std::size_t back = 1; back <= max_repeat_rows; ++back) {
        if (back > 1) add(back * stride);
        for (std::size_t aside = 1; aside < period; ++aside) {
            add(back * stride - aside * pixel_bytes);
            add(back * stride + aside * pixel_bytes);
        }
    }
    const std::uint32_t known[] = {1, pixel_bytes, row, first.distance};
    const Positions positions = weigh(rows, size, known, candidates, slanted_runs);
    std::sort(candidates.begin(), candidates.end(), [&](const Weighed& a, const Weighed& b) { return most(b, a); });
    for (std::size_t k = 0; k + 1 < max_repeats && k < candidates.size(); ++k) {
        const std::size_t least = std::max(positions.open / open_share, positions.weighed / slanted_share);
        if (candidates[k].starts == 0 || candidates[k].starts < least) break;
        found[k + 1] = candidates[k].distance;
    }
    return found;
}

}  // namespace png
