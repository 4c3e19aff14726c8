/*
 * Checks Exposures, which tells for a layer's entries and for timeline positions which entry holds
 * the stored frame shown. The answers are compared with fixed tables and with the layer's own
 * lookups, mostly by checking that both lead to the same cache object. Runs, the compressed form
 * of the same answers, are expanded again and compared position by position, then tried on nearly
 * the whole int64 timeline, where only a compressed form is workable.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "layer/exposures.hpp"
#include "layer/layer.hpp"
#include "support/read_layer.hpp"

namespace {

using test::bytes;

using test::ReadLayer;

bytes stored(std::uint8_t k) { return test::stored_frame(k); }

using entries = std::vector<std::optional<std::size_t>>;
constexpr std::nullopt_t no = std::nullopt;

// Sources are entry indices, not counts of stored frames. In "holds" the last entry is its own
// source, 4, although it is just the third stored frame.
struct SourceCase {
    const char* what;
    std::vector<bytes> frames;
    entries sources;
};

TEST(Exposures, EachEntryShowsItsStoredFrame) {
    const SourceCase cases[] = {
        {"loop of two", {stored(0), stored(1), stored(2), test::repeat_chunk(1, 2), test::repeat_chunk(1, 0),
                         test::repeat_chunk(1, 0), test::repeat_chunk(1, 0)},
         {0, 1, 2, 1, 2, 1, 2}},
        {"ping-pong of three", {stored(0), stored(1), stored(2), stored(3), test::repeat_chunk(4, 3),
                                test::repeat_chunk(4, 0), test::repeat_chunk(4, 0), test::repeat_chunk(4, 0),
                                test::repeat_chunk(4, 0)},
         {0, 1, 2, 3, 2, 1, 2, 3, 2}},
        {"holds", {stored(0), stored(1), test::repeat_chunk(1, 0), test::repeat_chunk(1, 0), stored(2)},
         {0, 1, 1, 1, 4}},
        {"loop over a hold and an earlier run", {stored(0), test::repeat_chunk(1, 0), stored(1),
                                                 test::repeat_chunk(1, 2), test::repeat_chunk(1, 3),
                                                 test::repeat_chunk(1, 0), test::repeat_chunk(1, 0)},
         {0, 0, 2, 0, 0, 2, 2}},
        {"repeat before any stored frame", {test::repeat_chunk(1, 0), stored(0)}, {no, 1}},
    };
    for (const SourceCase& c : cases) {
        SCOPED_TRACE(c.what);
        const ReadLayer l(c.frames);
        const Exposures exposures(*l.layer);
        // Stops the test on a mismatch, since the loop below indexes the layer by the length of
        // the table.
        ASSERT_EQ(l.layer->contents.size(), c.sources.size());
        for (std::size_t i = 0; i < c.sources.size(); ++i) {
            EXPECT_EQ(exposures.source_of(i), c.sources[i]) << i;
            // The layer's own lookup: the entry at its position and its stored frame's place
            // among the stored frames.
            const Layer& layer = *l.layer;
            const ShownFrame shown = layer.shown_at(layer.frame_offset + static_cast<std::int64_t>(i));
            EXPECT_EQ(shown.entry, std::optional<std::size_t>(i)) << i;
            EXPECT_EQ(shown.stored, layer.stored_of(i)) << i;
            // A repeat with nothing before it still counts as an entry at its position, but has no
            // stored frame.
            EXPECT_EQ(shown.stored.has_value(), c.sources[i].has_value()) << i;
            if (shown.stored) {
                // frame_to_buffer leads from a stored frame's place back to its entry: in "holds",
                // place 2 gives entry 4.
                EXPECT_EQ(layer.frame_to_buffer.at(*shown.stored), *c.sources[i]) << i;
            }
            // The named entry holds the very cache the lookup gives for this entry.
            if (c.sources[i]) {
                EXPECT_EQ(l.layer->in_range_cache(i), l.layer->in_range_cache(*c.sources[i])) << i;
            }
        }
    }
}

// Every position around a layer at offset -3 of stored frames and a hold, for every pair of
// repeat modes: the entry named is the one whose cache the timeline lookup gives, and the
// runs cover the positions with the same entries.
TEST(Exposures, PositionsFollowTheTimelineLookup) {
    // The last value is none of the modes named before it; Exposures must still agree with the
    // lookup on it.
    const repeat_t modes[] = {repeat_t::NONE, repeat_t::REPEAT, repeat_t::PINGPONG, repeat_t::HOLD,
                              static_cast<repeat_t>(9)};
    // The entries lie at -3 to 0. The hold is entry 2, so the last stored frame is entry 3.
    ReadLayer l({stored(0), stored(1), test::repeat_chunk(1, 0), stored(2)});
    l.layer->frame_offset = -3;
    frame_cache* empty = &l.layer->empty_frame->get();
    for (const repeat_t in : modes) {
        for (const repeat_t out : modes) {
            l.layer->repeat_in_type = in;
            l.layer->repeat_out_type = out;
            // Built anew after the modes are set, so the test does not depend on an earlier object
            // noticing the change.
            const Exposures exposures(*l.layer);
            entries shown;
            // 40 positions reach well past both ends of the layer, enough for several rounds of
            // REPEAT (period 4) and PINGPONG (period 6).
            for (std::int64_t p = -20; p < 20; ++p) {
                shown.push_back(exposures.at(p));
                frame_cache* looked_up = l.layer->get_cache_at_frame(p);
                frame_cache* named = shown.back() ? l.layer->in_range_cache(*shown.back()) : empty;
                EXPECT_EQ(looked_up, named) << p;
            }
            // Positions -2 and -1 lie inside the layer, so they show entry 1 under every pair of
            // modes, the second one through the hold.
            EXPECT_EQ(exposures.at(-2), 1u);
            EXPECT_EQ(exposures.at(-1), 1u);
            entries from_runs;
            std::int64_t next = -20;
            for (const ExposureRun& run : exposures.runs(-20, 40)) {
                // Each run has to start where the one before it ended, without gap or overlap.
                EXPECT_EQ(run.start, next);
                for (std::uint64_t k = 0; k < run.length; ++k) from_runs.push_back(run.entry);
                next += static_cast<std::int64_t>(run.length);
            }
            // Equality also proves that the run lengths add up to exactly 40.
            EXPECT_EQ(from_runs, shown);
        }
    }
}

TEST(Exposures, RunsOverTheWholeTimelineStayFewWhereModesFillIt) {
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    // This is 2^64 - 1, one less than the number of int64 positions, so counting from min stops
    // one short of the largest.
    constexpr auto all = std::numeric_limits<std::uint64_t>::max();
    ReadLayer l({stored(0), stored(1)});
    l.layer->frame_offset = 5;
    l.layer->repeat_in_type = repeat_t::HOLD;
    const Exposures exposures(*l.layer);
    // Lengths need the unsigned type: min to 5 is 2^63 + 6 positions, more than int64 can hold.
    // The three lengths add up to 2^64 - 1 again. Position 5 itself merges with the held stretch
    // before it, as both show entry 0.
    constexpr std::uint64_t half = std::uint64_t{1} << 63;
    // min to 5 show entry 0, 6 entry 1, and 7 to the last position (2^63 - 2) nothing.
    const std::vector<ExposureRun> expected = {{min, half + 6, 0}, {6, 1, 1}, {7, half - 8, no}};
    EXPECT_EQ(exposures.runs(min, all), expected);

    // A layer without entries shows nothing anywhere, whatever its modes say.
    ReadLayer none({});
    // A repeat over zero entries has no period to divide by. Exposures answers with nothing here,
    // whereas the layer's get_cache_at_frame throws for the same state.
    none.layer->repeat_in_type = none.layer->repeat_out_type = repeat_t::REPEAT;
    const Exposures nothing(*none.layer);
    EXPECT_EQ(nothing.at(0), no);
    EXPECT_EQ(nothing.runs(min, all), (std::vector<ExposureRun>{{min, all, no}}));
}

}  // namespace
