#include "layer/frame_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "buffer/decompress.hpp"
#include "buffer/frame_fixtures.hpp"
#include "layer/layer.hpp"

namespace {

using test::bytes;
using test::Payload;
using test::SrawData;

// A layer of 128 x 64 frames (two blocks of 64) built entry by entry.
class ReaderLayer : public testing::Test {
protected:
    static constexpr std::uint64_t width = 128;
    static constexpr std::uint64_t height = 64;

    std::shared_ptr<Layer> layer = test::make_layer(width * height * 4);
    std::deque<Payload> payloads;
    std::deque<span_source> sources;
    DecodeControl run_to_the_end;

    const span_source& stored(const bytes& data) {
        payloads.emplace_back(data);
        layer->frame_to_buffer.push_back(layer->contents.size());
        return sources.emplace_back(payloads.back().source());
    }
    void dbod(std::uint8_t seed) {
        const span_source& source = stored(test::dbod_data(test::pattern_pixels(width * height, seed)));
        layer->contents.push_back(
            std::make_unique<frame_entry>(std::in_place_index<0>, test::frame_info(width, height), source, layer));
    }
    // An SRAW frame whose first block comes from `back` stored frames before, second block new.
    void sraw(std::uint32_t back, std::uint8_t seed) {
        sraw_data(SrawData(64).reference(back, 0).pixels(test::pattern_pixels(64 * 64, seed)).take());
    }
    void sraw_data(const bytes& data) {
        const std::uint64_t position = layer->frame_to_buffer.size();
        const span_source& source = stored(data);
        layer->contents.push_back(std::make_unique<frame_entry>(
            std::in_place_index<1>, test::frame_info(width, height), source, layer, position));
    }
    std::vector<bytes> cached_frames() {
        layer->cache_layer_contents();
        std::vector<bytes> out;
        for (std::int64_t n = 0; n < static_cast<std::int64_t>(layer->contents.size()); ++n)
            out.push_back((*layer->get_cache_at_frame(n))->to_vector());
        layer->clear_layer_contents();
        return out;
    }
};

TEST_F(ReaderLayer, DecodesOnlyTheChainAFrameNeeds) {
    dbod(1);        // 0
    sraw(1, 2);     // 1 <- 0
    sraw(1, 3);     // 2 <- 1
    dbod(4);        // 3
    sraw(1, 5);     // 4 <- 3
    sraw(1, 6);     // 5 <- 4
    sraw(4, 7);     // 6 <- 2
    const std::vector<bytes> want = cached_frames();

    FrameReader reader(std::size_t{1} << 30);
    EXPECT_EQ(*reader.read(*layer, 5, run_to_the_end), want[5]);
    EXPECT_EQ(reader.decodes(), 3u);  // 3, 4, 5
    EXPECT_EQ(*reader.read(*layer, 6, run_to_the_end), want[6]);
    EXPECT_EQ(reader.decodes(), 7u);  // and 0, 1, 2, 6
    EXPECT_EQ(*reader.read(*layer, 1, run_to_the_end), want[1]);
    EXPECT_EQ(reader.decodes(), 7u);  // kept
    for (std::int64_t n = 0; n < 7; ++n) EXPECT_EQ(*reader.read(*layer, n, run_to_the_end), want[n]) << n;
    EXPECT_EQ(reader.decodes(), 7u);

    // Frames the layer holds are used as they are.
    reader.clear();
    layer->cache_layer_contents();
    EXPECT_EQ(*reader.read(*layer, 6, run_to_the_end), want[6]);
    EXPECT_EQ(reader.decodes(), 7u);
}

TEST_F(ReaderLayer, ABudgetOfNothingKeepsOnlyTheNewestAndDecodesAgain) {
    dbod(1);
    sraw(1, 2);
    sraw(1, 3);
    sraw(2, 4);
    const std::vector<bytes> want = cached_frames();

    FrameReader reader(0);
    for (std::int64_t n = 0; n < 4; ++n) EXPECT_EQ(*reader.read(*layer, n, run_to_the_end), want[n]) << n;
    // 0, 1, 2 each once; then 3 references 1, which is gone: again. 0 stays, as the
    // frames after it show its pixels (dropping it would free nothing).
    EXPECT_EQ(reader.decodes(), 5u);
    EXPECT_LE(reader.held_bytes(), 2 * width * height * 4);  // the newest frame and what it shows
}

// Past the budget, a frame that the frame being decoded references is decoded only for
// the blocks taken from it, and not kept: what is read is what the whole decode shows,
// and a reference anywhere in it that reaches before the first frame throws all the same.
TEST_F(ReaderLayer, FramesDecodedForTheBlocksTakenFromThemGiveWhatWholeDecodesGive) {
    const bytes own = test::pattern_pixels(64 * 64, 9);
    const struct {
        const char* shape;
        std::vector<bytes> frames;  // after a key frame
        bool throws;
    } cases[] = {
        // Block 1 copies block 0 of its own frame, which the frame before shows: each
        // frame shows the key frame's block 1 twice.
        {"copies within a frame", std::vector<bytes>(5, SrawData(64).reference(1, 1).reference(0, 0).take()), false},
        // Frame 1's grid is of 32-pixel blocks: the 64-pixel block frame 2 takes is
        // four of them, some from the key frame.
        {"another grid",
         {SrawData(32).reference(1, 0).pixels(test::pattern_pixels(32 * 32, 3)).reference(1, 2).reference(1, 5)
              .pixels(test::pattern_pixels(32 * 32, 4)).reference(1, 4).reference(1, 7).reference(1, 6).take(),
          SrawData(64).pixels(own).reference(1, 1).take(), SrawData(64).reference(1, 1).reference(2, 0).take()},
         false},
        // Block 1 of frame 1, which no later frame shows, reaches before the first frame.
        {"a reference past the start", {SrawData(64).reference(1, 0).reference(9, 0).take(),
                                        SrawData(64).reference(1, 0).pixels(own).take(),
                                        SrawData(64).reference(1, 0).reference(1, 1).take()},
         true},
    };
    for (const auto& c : cases) {
        layer = test::make_layer(width * height * 4);
        dbod(1);
        for (const bytes& f : c.frames) sraw_data(f);
        const auto last = static_cast<std::int64_t>(c.frames.size());
        FrameReader all(std::size_t{1} << 30);
        FrameReader none(0);
        if (c.throws) {
            EXPECT_THROW((void)all.read(*layer, last, run_to_the_end), std::out_of_range) << c.shape;
            EXPECT_THROW((void)none.read(*layer, last, run_to_the_end), std::out_of_range) << c.shape;
            continue;
        }
        const std::vector<bytes> want = cached_frames();
        EXPECT_EQ(*none.read(*layer, last, run_to_the_end), want.back()) << c.shape;
        // Each frame decoded once, the frames before the last for part of their blocks.
        EXPECT_EQ(none.decodes(), c.frames.size() + 1) << c.shape;
        for (std::int64_t n = last; n >= 0; --n) {
            EXPECT_EQ(*all.read(*layer, n, run_to_the_end), want[n]) << c.shape << " " << n;
            EXPECT_EQ(*none.read(*layer, n, run_to_the_end), want[n]) << c.shape << " " << n;
        }
    }
}

TEST_F(ReaderLayer, AStopRequestEndsTheDecodeBetweenFrames) {
    dbod(1);
    sraw(1, 2);
    struct StopAtOnce : DecodeControl {
        bool should_stop() override { return true; }
    } stop;
    FrameReader reader(std::size_t{1} << 30);
    EXPECT_THROW(reader.read(*layer, 1, stop), decode_stopped);
    EXPECT_EQ(reader.decodes(), 0u);
    EXPECT_THROW(layer->cache_layer_contents(stop, 1), decode_stopped);
    EXPECT_THROW(layer->cache_layer_contents(stop, 2), decode_stopped);
    EXPECT_FALSE(layer->get_cache_at_frame(1)->has_value());
}

// Layers of 192 x 64 frames (three blocks of 64): a key frame (DBOD), then SRAW frames
// whose first block comes from the key frame, second from the previous frame, third
// is their own: the chain line art is stored as.
class ChainLayers : public testing::Test {
protected:
    static constexpr std::uint64_t width = 192;
    static constexpr std::uint64_t height = 64;
    static constexpr std::size_t frame_bytes = width * height * 4;

    struct Chain {
        std::shared_ptr<Layer> layer = test::make_layer(frame_bytes);
        std::deque<Payload> payloads;
        std::deque<span_source> sources;
        std::vector<bytes> want;  // each frame as cache_layer_contents leaves it
    };
    std::deque<Chain> chains;
    DecodeControl run_to_the_end;

    // `frames` frames; `extra` adds records past the grid to every SRAW frame (a
    // reference within the frame that says "TIME TRAVEL FAILED!"); `own_first`: frame 1
    // owns its second block (the one later frames take from the frame before), so that
    // its storage holds blocks later frames show and blocks they do not.
    Chain& chain(std::size_t frames, std::uint8_t seed, bool extra = false, bool own_first = false) {
        Chain& c = chains.emplace_back();
        for (std::size_t p = 0; p < frames; ++p) {
            bytes data;
            if (p == 0) {
                data = test::dbod_data(test::pattern_pixels(width * height, seed));
            } else {
                SrawData sraw(64);
                sraw.reference(static_cast<std::uint32_t>(p), 0);
                if (own_first && p == 1)
                    sraw.pixels(test::pattern_pixels(64 * 64, static_cast<std::uint8_t>(seed + 100)));
                else
                    sraw.reference(1, 1);
                sraw.pixels(test::pattern_pixels(64 * 64, static_cast<std::uint8_t>(seed + p)));
                if (extra) sraw.reference(0, 3);  // itself
                data = sraw.take();
            }
            c.payloads.emplace_back(data);
            c.layer->frame_to_buffer.push_back(c.layer->contents.size());
            const span_source& source = c.sources.emplace_back(c.payloads.back().source());
            if (p == 0)
                c.layer->contents.push_back(std::make_unique<frame_entry>(
                    std::in_place_index<0>, test::frame_info(width, height), source, c.layer));
            else
                c.layer->contents.push_back(std::make_unique<frame_entry>(
                    std::in_place_index<1>, test::frame_info(width, height), source, c.layer, p));
        }
        (void)test::captured([&] { c.layer->cache_layer_contents(run_to_the_end, 1); });
        for (std::size_t p = 0; p < frames; ++p)
            c.want.push_back((*c.layer->get_cache_at_frame(static_cast<std::int64_t>(p)))->to_vector());
        c.layer->clear_layer_contents();
        return c;
    }
};

// However much the budget holds, a frame that nothing is kept for is built inflating
// each frame of its chain once.
TEST_F(ChainLayers, AColdReadOfTheLastFrameInflatesEachFrameOnce) {
    for (const std::size_t frames : {1u, 2u, 7u, 60u}) {
        Chain& c = chain(frames, 3);
        for (const std::size_t budget : {std::size_t{0}, frame_bytes * 5 / 4, std::size_t{1} << 30}) {
            FrameReader reader(budget);
            const std::uint64_t before = inflate_spans_calls();
            const auto last = static_cast<std::int64_t>(frames - 1);
            EXPECT_EQ(*reader.read(*c.layer, last, run_to_the_end), c.want.back()) << frames << " " << budget;
            EXPECT_EQ(inflate_spans_calls() - before, frames) << frames << " " << budget;
            EXPECT_EQ(reader.decodes(), frames);
        }
        // Frames that may not wait with their own blocks are inflated again when their turn comes.
        FrameReader reader(0, 0);
        const std::uint64_t before = inflate_spans_calls();
        EXPECT_EQ(*reader.read(*c.layer, static_cast<std::int64_t>(frames - 1), run_to_the_end), c.want.back());
        // Frames 2 and later wait, and are inflated twice; frame 1 finds frame 0 decoded.
        EXPECT_EQ(inflate_spans_calls() - before, frames < 3 ? 2 * frames - 1 : 2 * frames - 2) << frames;
    }
}

// The orders a player, an export and a compositor read in give the frames that
// cache_layer_contents gives, at every budget; those that a budget of about a frame a
// layer allows to be linear decode each frame once.
TEST_F(ChainLayers, EveryAccessOrderGivesTheCachedFrames) {
    constexpr std::size_t frames = 24;
    for (std::uint8_t l = 0; l < 3; ++l) chain(frames, static_cast<std::uint8_t>(10 * l));
    using Reads = std::vector<std::pair<std::size_t, std::int64_t>>;  // (chain, position)
    const auto layer_major = [&](bool backward) {
        Reads r;
        for (std::size_t c = 0; c < chains.size(); ++c)
            for (std::size_t i = 0; i < frames; ++i)
                r.emplace_back(c, static_cast<std::int64_t>(backward ? frames - 1 - i : i));
        return r;
    };
    Reads position_major;
    for (std::size_t p = 0; p < frames; ++p)
        for (std::size_t c = 0; c < chains.size(); ++c) position_major.emplace_back(c, static_cast<std::int64_t>(p));
    Reads shuffled = position_major;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    Reads twice = layer_major(false);
    twice.insert(twice.end(), twice.begin(), twice.end());

    const std::size_t all = chains.size() * frames;
    const std::size_t small = frame_bytes * 5 / 4;          // about one frame
    // A layer's key frame, the frame before and the newest one.
    const std::size_t per_layer = chains.size() * frame_bytes * 7 / 2;
    const struct {
        const char* order;
        Reads reads;
        std::size_t budget;
        std::size_t max_decodes;  // 0: not bounded
    } cases[] = {
        {"layer by layer", layer_major(false), small, all},
        {"layer by layer, nothing kept", layer_major(false), 0, all},
        {"position-major", position_major, per_layer, all},
        {"position-major, nothing kept", position_major, 0, 0},
        {"backward", layer_major(true), small, 0},
        {"backward, all kept", layer_major(true), std::size_t{1} << 30, all},
        {"shuffled", shuffled, small, 0},
        {"shuffled, all kept", shuffled, std::size_t{1} << 30, all},
        {"twice, all kept", twice, std::size_t{1} << 30, all},
    };
    for (const auto& c : cases) {
        FrameReader reader(c.budget);
        for (const auto& [chain_index, position] : c.reads) {
            const Chain& ch = chains[chain_index];
            const auto frame = reader.read(*ch.layer, position, run_to_the_end);
            ASSERT_TRUE(frame) << c.order;
            EXPECT_EQ(*frame, ch.want[static_cast<std::size_t>(position)]) << c.order << " " << position;
        }
        if (c.max_decodes != 0) {
            EXPECT_LE(reader.decodes(), c.max_decodes) << c.order;
        }
        if (c.budget > 0) {
            EXPECT_LE(reader.held_bytes(), c.budget + 2 * frame_bytes) << c.order;
        }
    }
}

// Frames that show the same pixels hold them once: every frame of a chain shows blocks
// of its key frame, which the budget counts once.
TEST_F(ChainLayers, SharedPixelsCountOnceInTheHeldBytes) {
    constexpr std::size_t frames = 6;
    Chain& c = chain(frames, 5);
    FrameReader reader(std::size_t{1} << 30);
    std::vector<std::shared_ptr<const Frame>> read;
    std::size_t shown = 0;
    for (std::size_t p = 0; p < frames; ++p) {
        read.push_back(reader.read(*c.layer, static_cast<std::int64_t>(p), run_to_the_end));
        shown += read.back()->held_bytes();
    }
    // The key frame, and each later frame's own block (in storage of a frame's size).
    EXPECT_EQ(reader.held_bytes(), frames * frame_bytes);
    EXPECT_GT(shown, (2 * frames - 1) * frame_bytes);
}

// Layers read in turn (each position, every layer), with a budget around what a layer
// read in order holds (its key frame and the frame last read): least recently used
// eviction dropped each layer's frames just before its next read, so every read decoded
// its chain again from the key frame (all 8 layers a loop at 0.9 and 1.1 times). A
// budget that holds it all decodes each stored frame once; one a little short gives
// up a layer or two a loop, and the others decode one frame a read; one that holds little
// more than the key frames keeps them all, so that no read decodes its key frame again.
TEST_F(ChainLayers, LayersReadInTurnPastTheBudgetDecodeFewFramesAgain) {
    constexpr std::size_t layers = 8;
    constexpr std::size_t frames = 24;
    for (std::size_t l = 0; l < layers; ++l) chain(frames, static_cast<std::uint8_t>(7 * l));
    const std::size_t working_set = layers * 2 * frame_bytes;
    const struct {
        double share;
        std::size_t max_decoding_again;  // reads a loop that decode more than their frame
    } cases[] = {{2.0, 0}, {1.1, 0}, {0.9, 2}, {0.5, layers}};
    for (const auto& k : cases) {
        const auto budget = static_cast<std::size_t>(static_cast<double>(working_set) * k.share);
        FrameReader reader(budget);
        for (std::size_t p = 0; p < frames; ++p) {
            std::size_t decoding_again = 0;
            for (Chain& c : chains) {
                const std::size_t before = reader.decodes();
                const auto frame = reader.read(*c.layer, static_cast<std::int64_t>(p), run_to_the_end);
                const std::size_t decoded = reader.decodes() - before;
                ASSERT_TRUE(frame);
                EXPECT_EQ(*frame, c.want[p]) << k.share << " " << p;
                if (decoded > 1) ++decoding_again;
                EXPECT_LE(decoded, std::max<std::size_t>(p, 1)) << k.share << " " << p;  // not the key frame
                EXPECT_LE(reader.held_bytes(), budget + 2 * frame_bytes) << k.share << " " << p;
            }
            EXPECT_LE(decoding_again, k.max_decoding_again) << k.share << " " << p;
        }
        if (k.max_decoding_again == 0) {
            EXPECT_EQ(reader.decodes(), layers * frames) << k.share;
        }
    }
}

// Frame 1 owns a block later frames take (through the frame before) and one they do
// not: frame 2 takes its block into storage of its own, so that once frame 1 goes, a
// layer holds the key frame, that block and the newest frame's own block.
TEST_F(ChainLayers, AFrameTakesTheBlocksItShowsOfAFrameAboutToGo) {
    constexpr std::size_t frames = 5;
    Chain& c = chain(frames, 9, false, true);
    constexpr std::size_t block_bytes = 64 * 64 * 4;
    // A frame's own block lies in a piece of block storage of a frame's size.
    for (const std::size_t budget : {std::size_t{0}, std::size_t{1} << 30}) {
        FrameReader reader(budget);
        std::vector<std::shared_ptr<const Frame>> read;
        for (std::size_t p = 0; p < frames; ++p) {
            read.push_back(reader.read(*c.layer, static_cast<std::int64_t>(p), run_to_the_end));
            EXPECT_EQ(*read.back(), c.want[p]) << budget << " " << p;
        }
        for (const storage_ptr& s : read[1]->storages())
            if (s != read[0]->storages().front()) {
                EXPECT_EQ(read[2]->storage_of(s->data()), nullptr) << budget;
            }
        EXPECT_EQ(reader.decodes(), frames) << budget;
        if (budget == 0) {
            EXPECT_EQ(reader.held_bytes(), 2 * frame_bytes + block_bytes);
        }
    }
}

// A frame decoded on demand says what it says decoded with its layer, in frame order.
TEST_F(ChainLayers, DiagnosticsComeAsCachingTheLayerGivesThem) {
    Chain& c = chain(5, 1, true);
    const auto [cached, cached_err] = test::captured([&] { c.layer->cache_layer_contents(run_to_the_end, 1); });
    c.layer->clear_layer_contents();
    ASSERT_NE(cached, "");
    for (const std::size_t waiting : {FrameReader::default_waiting_bytes, std::size_t{0}}) {
        FrameReader reader(0, waiting);
        const auto [read, read_err] = test::captured([&] { (void)reader.read(*c.layer, 4, run_to_the_end); });
        EXPECT_EQ(read, cached) << waiting;
        EXPECT_EQ(read_err, cached_err) << waiting;
    }
}

TEST_F(ReaderLayer, FramesGonePastGoEarlyWhenAskedAndChainsStillDecodeOnce) {
    dbod(1);     // 0
    sraw(1, 2);  // 1 <- 0
    sraw(1, 3);  // 2 <- 1
    dbod(4);     // 3
    dbod(5);     // 4
    sraw(1, 6);  // 5 <- 4
    const std::vector<bytes> want = cached_frames();
    const std::size_t frame = width * height * 4;

    FrameReader reader(std::size_t{1} << 30);
    reader.keep_passed_within(frame);
    for (std::int64_t n = 0; n < 6; ++n) {
        EXPECT_EQ(*reader.read(*layer, n, run_to_the_end), want[n]) << n;
        // The newest, what it shows and frame 0, a chain's start (a key frame).
        EXPECT_LE(reader.held_bytes(), 3 * frame) << n;
    }
    EXPECT_EQ(reader.decodes(), 6u);  // each frame once: a chain reads the frame read last
    EXPECT_EQ(*reader.read(*layer, 5, run_to_the_end), want[5]);
    EXPECT_EQ(reader.decodes(), 6u);  // the frame read last stays
    EXPECT_EQ(*reader.read(*layer, 3, run_to_the_end), want[3]);
    EXPECT_EQ(reader.decodes(), 7u);  // one gone past, decoded again
}

TEST_F(ReaderLayer, AnExportReadStraightThroughKeepsNoFrameGonePastUntilItShowsOneAgain) {
    for (std::uint8_t seed = 1; seed <= 5; ++seed) dbod(seed);
    const std::vector<bytes> want = cached_frames();
    const std::size_t frame = width * height * 4;

    FrameReader reader(std::size_t{1} << 30);
    reader.keep_passed_within(std::size_t{1} << 30);
    for (std::int64_t n = 0; n < 5; ++n) {
        EXPECT_EQ(*reader.read(*layer, n, run_to_the_end), want[n]) << n;
        EXPECT_EQ(reader.held_bytes(), frame) << n;  // the newest only
    }
    // A loop back over 1 to 4: the frames it let go (1 to 3; 4 was read last) are decoded
    // again once, and kept from then on.
    for (int loop = 0; loop < 3; ++loop)
        for (std::int64_t n = 1; n < 5; ++n) EXPECT_EQ(*reader.read(*layer, n, run_to_the_end), want[n]) << n;
    EXPECT_EQ(reader.decodes(), 5u + 3u);
    EXPECT_EQ(reader.held_bytes(), 4 * frame);
}

TEST_F(ReaderLayer, AReferenceReachingPastTheFrameReadLastMakesTheLayerKeepFramesGonePast) {
    dbod(1);     // 0
    sraw(1, 2);  // 1 <- 0 (only 3 references it: not a key frame)
    dbod(3);     // 2
    sraw(2, 4);  // 3 <- 1
    dbod(5);     // 4
    sraw(2, 6);  // 5 <- 3
    const std::vector<bytes> want = cached_frames();

    FrameReader reader(std::size_t{1} << 30);
    reader.keep_passed_within(std::size_t{1} << 30);
    for (std::int64_t n = 0; n < 6; ++n) EXPECT_EQ(*reader.read(*layer, n, run_to_the_end), want[n]) << n;
    // Frame 1 went once 2 was read, and 3 needed it; 3 stayed for 5 from then on.
    EXPECT_EQ(reader.decodes(), 7u);
}

}  // namespace
