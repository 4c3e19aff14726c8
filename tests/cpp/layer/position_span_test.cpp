/*
 * Checks PositionSpan, a run of 64-bit positions with both ends included, and the functions that
 * choose such a span for a clip. The first tests push counting, narrowing and iteration to the
 * limits of the integer types, where plain arithmetic would wrap. The later ones build clips
 * without layers through clip_with, then check how marks, a frame range or start and stop values
 * select positions, and when a selection is refused as too large.
 */
#include "layer/position_span.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/limits.hpp"
#include "data/clip.hpp"

namespace {

constexpr std::int64_t lo = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t hi = std::numeric_limits<std::int64_t>::max();
// The largest count that can be reported. The full 64-bit range holds one position more than this,
// so its count saturates here.
constexpr std::uint64_t all = std::numeric_limits<std::uint64_t>::max();

// The iterators do not convert to integers, so the braces pick the range constructor rather than a
// two-element list. It stores every position, so use it on short spans only.
std::vector<std::int64_t> listed(const PositionSpan& span) { return {span.begin(), span.end()}; }

TEST(PositionSpan, CountsAndEndsHoldAtTheExtremesOf64Bits) {
    struct Case {
        const char* what;
        PositionSpan span;
        bool empty;
        std::uint64_t count;
        // One past the last position, except that it stays at hi when the span ends there, since
        // hi + 1 does not exist. A loop that runs up to stop would then miss the last position.
        std::int64_t stop;
    };
    // A frame range includes both ends, so -7 to -3 is 5 positions and stops at -2; half_open(-2,
    // 3) leaves out 3 and also counts 5.
    const Case cases[] = {
        {"nothing", PositionSpan(), true, 0, 0},
        {"one position", PositionSpan::between(4, 4), false, 1, 5},
        {"inverted", PositionSpan::between(5, 3), true, 0, 0},
        {"half open", PositionSpan::half_open(-2, 3), false, 5, 3},
        {"half open, stop at start", PositionSpan::half_open(3, 3), true, 0, 0},
        {"up to the largest position", PositionSpan::between(hi - 2, hi), false, 3, hi},
        {"from the smallest position", PositionSpan::between(lo, lo + 1), false, 2, lo + 2},
        {"every position but one", PositionSpan::between(lo + 1, hi), false, all, hi},
        {"every position: saturated", PositionSpan::between(lo, hi), false, all, hi},
        {"frame range", PositionSpan::of(FrameRange{-7, -3}), false, 5, -2},
        {"no frame range", PositionSpan::of(std::nullopt), true, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.span.empty(), c.empty) << c.what;
        EXPECT_EQ(c.span.count(), c.count) << c.what;
        // An empty span has no meaningful stop, so the 0 in those rows is never compared.
        if (!c.empty) {
            EXPECT_EQ(c.span.stop(), c.stop) << c.what;
        }
    }
}

TEST(PositionSpan, NarrowsAndIteratesWithoutWrapping) {
    // Narrowing keeps the later start and the earlier end: 0 to 100 within 90 to 200 leaves 90 to
    // 100. Without a range the span is unchanged, and ranges that do not meet leave it empty.
    EXPECT_EQ(PositionSpan::between(0, 100).within(FrameRange{90, 200}), PositionSpan::between(90, 100));
    EXPECT_EQ(PositionSpan::between(0, 100).within(std::nullopt), PositionSpan::between(0, 100));
    EXPECT_TRUE(PositionSpan::between(0, 10).within(FrameRange{20, 30}).empty());
    EXPECT_EQ(PositionSpan::between(lo, hi).within(FrameRange{-1, 1}), PositionSpan::between(-1, 1));

    EXPECT_EQ(listed(PositionSpan::between(-2, 1)), (std::vector<std::int64_t>{-2, -1, 0, 1}));
    // The last position must be produced and the iteration must then end without stepping past hi.
    EXPECT_EQ(listed(PositionSpan::between(hi - 2, hi)), (std::vector<std::int64_t>{hi - 2, hi - 1, hi}));
    EXPECT_EQ(listed(PositionSpan::between(lo, lo + 1)), (std::vector<std::int64_t>{lo, lo + 1}));
    EXPECT_TRUE(listed(PositionSpan()).empty());
    EXPECT_EQ(PositionSpan::between(hi - 2, hi).at(2), hi);
    // The offset spans the full unsigned range: lo plus 2^64 - 1 is exactly hi. This index is
    // valid although the saturated count equals it.
    EXPECT_EQ(PositionSpan::between(lo, hi).at(all), hi);
}

// A missing mark leaves its flag off and takes its position from in_pos or out_pos, so a clip can
// carry positions that are not switched on. When a mark is given, the matching fallback is
// ignored.
Clip clip_with(std::optional<std::int64_t> mark_in, std::optional<std::int64_t> mark_out, std::int64_t in_pos,
               std::int64_t out_pos) {
    Clip clip;
    clip.name = "Shot";
    clip.mark_in = mark_in.has_value();
    clip.mark_out = mark_out.has_value();
    clip.mark_in_pos = mark_in.value_or(in_pos);
    clip.mark_out_pos = mark_out.value_or(out_pos);
    return clip;
}

TEST(ClipSpan, TheClipsFrameRangeNarrowedByMarkAndFrames) {
    // A clip without layers: its frame range is its marks or nothing.
    struct Case {
        const char* what;
        Clip clip;
        // The first member makes the unset marks count as well, the second narrows the result:
        // marks 2 to 29 with frames 10 to 100 leave 10 to 29.
        SpanChoice choice;
        PositionSpan expected;
        // Tells a span that is empty because the marks read are in the wrong order from one that
        // is empty for lack of a range. Marks that are not read do not count as inverted.
        bool inverted;
    };
    const Case cases[] = {
        {"both marks set", clip_with(2, 29, 0, 0), {}, PositionSpan::between(2, 29), false},
        {"marks narrowed by frames", clip_with(2, 29, 0, 0), {false, FrameRange{10, 100}}, PositionSpan::between(10, 29),
         false},
        {"one mark set: no range without layers", clip_with(2, std::nullopt, 0, 9), {}, PositionSpan(), false},
        {"--mark reads unset marks", clip_with(std::nullopt, std::nullopt, 3, 6), {true, {}}, PositionSpan::between(3, 6),
         false},
        {"set marks inverted", clip_with(8, 2, 0, 0), {}, PositionSpan(), true},
        {"--mark on unset inverted marks", clip_with(std::nullopt, std::nullopt, 8, 2), {true, {}}, PositionSpan(), true},
        {"unset inverted marks unread", clip_with(std::nullopt, std::nullopt, 8, 2), {}, PositionSpan(), false},
        {"marks at the extremes", clip_with(lo, hi, 0, 0), {}, PositionSpan::between(lo, hi), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(clip_span(c.clip, c.choice), c.expected) << c.what;
        EXPECT_EQ(marks_inverted(c.clip, c.choice), c.inverted) << c.what;
    }
}

TEST(ClipSpan, StartAndStopDefaultToTheFrameRangeWhichIsCapped) {
    const Clip marked = clip_with(2, 29, 0, 0);
    EXPECT_EQ(clip_span(marked, std::nullopt, std::nullopt), PositionSpan::between(2, 29));
    EXPECT_EQ(clip_span(marked, 5, std::nullopt), PositionSpan::between(5, 29));
    // A given stop is exclusive, so 10 ends the span at 9, whereas the end taken from the marks is
    // inclusive and stays 29.
    EXPECT_EQ(clip_span(marked, std::nullopt, 10), PositionSpan::between(2, 9));
    EXPECT_EQ(clip_span(marked, 7, 3), PositionSpan());
    EXPECT_EQ(clip_span(clip_with(std::nullopt, std::nullopt, 0, 0), std::nullopt, std::nullopt), PositionSpan());

    // Both ends given: asked for, not capped. An end from the file is capped.
    EXPECT_EQ(clip_span(marked, lo, hi).count(), all);
    // From -2000000000 to 2000000000 with both ends included makes the 4000000001 positions named
    // in the message.
    const Clip endless = clip_with(-2000000000, 2000000000, 0, 0);
    try {
        clip_span(endless, std::nullopt, std::nullopt);
        FAIL() << "no error";
    } catch (const std::length_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "clip \"Shot\": 4000000001 positions selected, more than the " + std::to_string(max_sheet_positions) +
                      " one export covers; choose fewer positions (--frames FIRST:LAST, or start and stop)");
    }
    // One given end does not lift the cap: the end from the marks still leaves 2000000001
    // positions.
    EXPECT_THROW(clip_span(endless, 0, std::nullopt), std::length_error);
    // The limit itself is allowed: 0 to max_sheet_positions - 1 is exactly the maximum, and one
    // position more throws.
    EXPECT_NO_THROW(check_position_count(endless, PositionSpan::between(0, max_sheet_positions - 1)));
    EXPECT_THROW(check_position_count(endless, PositionSpan::between(0, max_sheet_positions)), std::length_error);
}

}  // namespace
