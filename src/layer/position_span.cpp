/*
 * Builds spans of signed 64-bit positions and walks, counts and narrows them without signed
 * overflow. The factories all end in between(), which turns reversed ends into the one empty span,
 * so later steps need no case of their own for them. Differences and steps are computed unsigned
 * and cast back. The clip_span functions choose the ends from the clip, its marks or the caller,
 * and check_position_count limits what a file's claimed range may ask for.
 */
#include "layer/position_span.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "base/limits.hpp"
#include "data/clip.hpp"

namespace {

constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();

// Distances between positions as unsigned 64-bit values: any last minus any first fits.
std::uint64_t distance(std::int64_t from, std::int64_t to) noexcept {
    // Unsigned subtraction wraps to the right distance across zero: from -2 to 3 gives 5.
    return static_cast<std::uint64_t>(to) - static_cast<std::uint64_t>(from);
}

}  // namespace

PositionSpan PositionSpan::between(std::int64_t first, std::int64_t last) noexcept {
    PositionSpan span;
    // Returns the default span, not the given ends, so that all empty spans compare equal.
    if (last < first) return span;
    span.first_ = first;
    span.last_ = last;
    span.empty_ = false;
    return span;
}

PositionSpan PositionSpan::half_open(std::int64_t start, std::int64_t stop) noexcept {
    // stop - 1 cannot overflow, because here stop is greater than some other 64-bit value.
    return stop <= start ? PositionSpan() : between(start, stop - 1);
}

PositionSpan PositionSpan::of(const std::optional<FrameRange>& range) noexcept {
    return range ? between(range->first, range->last) : PositionSpan();
}

std::uint64_t PositionSpan::count() const noexcept {
    if (empty_) return 0;
    const std::uint64_t steps = distance(first_, last_);
    // The full 64-bit range has 2^64 - 1 steps; adding one would wrap the count to 0.
    return steps == std::numeric_limits<std::uint64_t>::max() ? steps : steps + 1;
}

PositionSpan PositionSpan::within(const std::optional<FrameRange>& range) const noexcept {
    // No range means no narrowing. Ranges that do not meet come out reversed and thus empty: 0..10
    // within 20..30 asks for between(20, 10).
    if (!range || empty_) return *this;
    return between(std::max(first_, range->first), std::min(last_, range->last));
}

std::int64_t PositionSpan::at(std::uint64_t i) const noexcept {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(first_) + i);
}

std::int64_t PositionSpan::stop() const noexcept {
    // first_ is 0 in an empty span, so its face is [0, 0).
    if (empty_) return first_;
    return last_ == largest ? largest : last_ + 1;
}

PositionSpan::iterator& PositionSpan::iterator::operator++() noexcept {
    // Stops on the last position, before a step past it could wrap.
    if (at_ == last_) {
        // The comparison covers all three members, so they must take exactly the values end() has,
        // or a loop would never finish.
        done_ = true;
        at_ = 0;
        last_ = 0;
    } else {
        ++at_;
    }
    return *this;
}

PositionSpan::iterator PositionSpan::begin() const noexcept {
    // Needed because an empty span holds 0 and -1, which read as unsigned would run through nearly
    // every 64-bit value.
    if (empty_) return end();
    return iterator(static_cast<std::uint64_t>(first_), static_cast<std::uint64_t>(last_), false);
}

PositionSpan::iterator PositionSpan::end() const noexcept { return iterator(0, 0, true); }

PositionSpan clip_span(const Clip& clip, const SpanChoice& choice) {
    const PositionSpan span =
        choice.mark ? PositionSpan::between(clip.mark_in_pos, clip.mark_out_pos) : PositionSpan::of(clip_frame_range(clip));
    return span.within(choice.frames);
}

PositionSpan clip_span(const Clip& clip, std::optional<std::int64_t> start, std::optional<std::int64_t> stop) {
    if (start && stop) return PositionSpan::half_open(*start, *stop);  // asked for, so not capped
    const PositionSpan range = PositionSpan::of(clip_frame_range(clip));
    // Without a start and without a frame range, counting begins at 0, so a stop of 5 gives
    // positions 0 to 4.
    const std::int64_t begin = start ? *start : range.empty() ? 0 : range.first();
    PositionSpan span;
    if (stop) {
        span = PositionSpan::half_open(begin, *stop);
    } else if (!range.empty()) {
        span = PositionSpan::between(begin, range.last());
    }
    // An end taken from the file is what the file claims, which may be billions of positions.
    check_position_count(clip, span);
    return span;
}

PositionSpan layer_span(const Layer& layer) { return PositionSpan::of(layer_frame_range(layer)); }

bool marks_inverted(const Clip& clip, const SpanChoice& choice) {
    const bool marks_read = choice.mark || (clip.mark_in && clip.mark_out);
    return marks_read && clip.mark_out_pos < clip.mark_in_pos;
}

void check_position_count(const Clip& clip, const PositionSpan& span) {
    if (span.count() <= max_sheet_positions) return;
    throw std::length_error(fmt::format(
        "clip \"{}\": {} positions selected, more than the {} one export covers; choose fewer positions "
        "(--frames FIRST:LAST, or start and stop)",
        clip.name, span.count(), max_sheet_positions));
}
