#pragma once
// The timeline positions a selection covers: one value made once from what was asked
// (the clip's frame range, its marks, a frame range, a start and a stop) and handed
// to every output, so the pictures, the sheets and Python's lists cover the same
// positions. Its arithmetic holds at both ends of 64 bits.

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>

#include "layer/clip_frame_range.hpp"

class Clip;
class Layer;

class PositionSpan {
public:
    // No position.
    PositionSpan() = default;
    // first to last, both included; none when last < first.
    static PositionSpan between(std::int64_t first, std::int64_t last) noexcept;
    // [start, stop); none when stop <= start.
    static PositionSpan half_open(std::int64_t start, std::int64_t stop) noexcept;
    static PositionSpan of(const std::optional<FrameRange>& range) noexcept;

    bool empty() const noexcept { return empty_; }
    std::int64_t first() const noexcept { return first_; }
    std::int64_t last() const noexcept { return last_; }
    // How many positions, saturated at the largest uint64 (every 64-bit position is one more).
    std::uint64_t count() const noexcept;
    // The positions in both.
    PositionSpan within(const std::optional<FrameRange>& range) const noexcept;
    // Position first + i, for i < count().
    std::int64_t at(std::uint64_t i) const noexcept;
    // One past the last, for a [start, stop) face; the largest position stands for
    // itself (a span reaching it is cut one short there).
    std::int64_t stop() const noexcept;

    // Each position in order, stepping without overflow.
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::int64_t;
        using difference_type = std::ptrdiff_t;
        using pointer = const std::int64_t*;
        using reference = std::int64_t;
        iterator() = default;
        std::int64_t operator*() const noexcept { return static_cast<std::int64_t>(at_); }
        iterator& operator++() noexcept;
        iterator operator++(int) noexcept {
            iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const iterator&) const = default;

    private:
        friend class PositionSpan;
        iterator(std::uint64_t at, std::uint64_t last, bool done) : at_(at), last_(last), done_(done) {}
        std::uint64_t at_ = 0;
        std::uint64_t last_ = 0;
        bool done_ = true;
    };
    iterator begin() const noexcept;
    iterator end() const noexcept;

    bool operator==(const PositionSpan&) const = default;

private:
    std::int64_t first_ = 0;
    std::int64_t last_ = -1;
    bool empty_ = true;
};

// What a selection of a clip's positions is made from.
struct SpanChoice {
    // The clip's mark-in to mark-out positions whatever its mark flags, in place of its
    // frame range.
    bool mark = false;
    std::optional<FrameRange> frames;  // narrowed to these
};

// The clip's frame range (its marks when both are set), or with `mark` its mark
// range, narrowed to `frames`: the positions every output of a clip covers.
PositionSpan clip_span(const Clip& clip, const SpanChoice& choice);

// Positions [start, stop) of the clip, an end not given being its frame range's (no
// position when it has none). Throws std::length_error (too_many_positions) when an
// end is the range's and the span holds more than max_sheet_positions.
PositionSpan clip_span(const Clip& clip, std::optional<std::int64_t> start, std::optional<std::int64_t> stop);

// The positions of the layer's own entries, frame_offset onwards.
PositionSpan layer_span(const Layer& layer);

// Whether the clip's marks, as `choice` reads them (with `mark` whatever the flags,
// else when both are set), have the mark-out before the mark-in: the span is empty.
bool marks_inverted(const Clip& clip, const SpanChoice& choice);

// Throws std::length_error naming the clip and the count when the span holds more
// than max_sheet_positions, the most one output covers.
void check_position_count(const Clip& clip, const PositionSpan& span);
