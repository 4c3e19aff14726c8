#include "export/png/repeat_distance.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <span>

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
constexpr std::size_t max_slanted = 2;
// The period, the rows two to four back and the slanted ones.
static_assert(1 + (max_repeat_rows - 1) + max_slanted <= max_repeats);

struct Weighed {
    std::uint32_t distance = 0;
    std::size_t starts = 0;  // positions where a match can start there and at none known
};

// The distances weighed at once, at most: the slanted ones, a row straight back and a
// period's pixels either side of it, for each of the rows.
class Candidates {
public:
    void add(std::size_t d) noexcept {
        if (count_ < all_.size()) all_[count_++] = {static_cast<std::uint32_t>(d)};
    }
    void clear() noexcept { count_ = 0; }
    std::span<Weighed> weighed() noexcept { return {all_.data(), count_}; }

private:
    std::array<Weighed, max_repeat_rows * (2 * max_repeat_pixels - 1)> all_{};
    std::size_t count_ = 0;
};

struct Positions {
    std::size_t weighed = 0;
    std::size_t open = 0;  // where a match can start at none of the known distances
};

// Counts, for each candidate, the positions of every `runs`-th run of 64 bytes where a
// match can start at its distance and at none of `known`.
Positions weigh(const std::uint8_t* rows, std::size_t size, NearDistances known, std::span<Weighed> candidates,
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
            // Mostly none: counted only when some (a count is a call on processors of
            // the base instruction set).
            const std::uint64_t starts = near::match_starts(rows, at, {&c.distance, 1}) & ~taken;
            if (starts != 0) c.starts += static_cast<std::size_t>(std::popcount(starts));
        }
    }
    return positions;
}

}  // namespace

Repeats repeat_distances(const std::uint8_t* rows, std::size_t size, std::size_t stride) noexcept {
    Repeats found{};
    const std::uint32_t row = stride <= near::window ? static_cast<std::uint32_t>(stride) : 0;
    Candidates candidates;
    for (std::size_t pixels = 2; pixels <= max_repeat_pixels; ++pixels) candidates.add(pixels * pixel_bytes);
    // The rows two to four back that lie in the window.
    const auto rows_back = [stride](auto&& use) {
        for (std::size_t back = 2; back <= max_repeat_rows && back * stride <= near::window; ++back) use(back * stride);
    };
    rows_back([&](std::size_t d) { candidates.add(d); });
    const std::uint32_t near_distances[] = {1, pixel_bytes, row};
    const Positions near_positions = weigh(rows, size, near_distances, candidates.weighed(), first_runs);
    const auto most = [](const Weighed& a, const Weighed& b) { return a.starts < b.starts; };
    const std::span<Weighed> firsts = candidates.weighed();
    const Weighed first = *std::max_element(firsts.begin(), firsts.end(), most);
    if (first.starts == 0 || first.starts < near_positions.weighed / min_share) return found;
    found[0] = first.distance;
    std::size_t taken = 1;
    std::array<std::uint32_t, 3 + max_repeats> known{1, pixel_bytes, row, first.distance};
    std::size_t known_count = 4;
    const auto take = [&](std::uint32_t d) {
        found[taken++] = d;
        known[known_count++] = d;
    };
    // A tone cut to a shape starts each row's dots where its period cannot match yet,
    // and leaves off where the next match at the period would run past them; the rows
    // straight above, whose dots start and stop at the same edges, match there. With a
    // period of pixels the rows two to four back are taken too: dots six pixels apart in
    // rounded shapes code 8% smaller, their literals at the edges halved.
    if (first.distance < stride) rows_back([&](std::size_t d) { take(static_cast<std::uint32_t>(d)); });

    // A grid slanted across the rows repeats a few rows down and a few pixels aside, and
    // matches there run on from one row into the next, where a match at the period
    // stops at the row's end.
    const std::size_t period = first.distance < stride ? first.distance / pixel_bytes : max_repeat_pixels;
    candidates.clear();
    const std::span<const std::uint32_t> taken_so_far{known.data(), known_count};
    const auto add = [&](std::size_t d) {
        if (d > pixel_bytes && d <= near::window && std::ranges::find(taken_so_far, d) == taken_so_far.end()) {
            candidates.add(d);
        }
    };
    for (std::size_t back = 1; back <= max_repeat_rows; ++back) {
        add(back * stride);
        for (std::size_t aside = 1; aside < period; ++aside) {
            add(back * stride - aside * pixel_bytes);
            add(back * stride + aside * pixel_bytes);
        }
    }
    const std::span<Weighed> slanted = candidates.weighed();
    const Positions positions = weigh(rows, size, taken_so_far, slanted, slanted_runs);
    std::sort(slanted.begin(), slanted.end(), [&](const Weighed& a, const Weighed& b) { return most(b, a); });
    const std::size_t least = std::max(positions.open / open_share, positions.weighed / slanted_share);
    for (std::size_t k = 0; k < max_slanted && k < slanted.size(); ++k) {
        if (slanted[k].starts == 0 || slanted[k].starts < least) break;
        found[taken++] = slanted[k].distance;
    }
    return found;
}

}  // namespace png
