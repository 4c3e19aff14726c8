// SRAW frames of their own blocks are stored flat, one run of the frame's bytes; frames
// that take blocks from earlier frames share them. Each case decodes a layer of SRAW
// frames and compares every frame with the picture a model of the grid paints.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "buffer/block_grid.hpp"
#include "buffer/buffer_sraw.hpp"
#include "buffer/frame_fixtures.hpp"
#include "layer/decode_control.hpp"
#include "layer/layer.hpp"

#include <tbb/global_control.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

namespace {

using test::bytes;
using test::Payload;
using test::SrawData;

// One block record.
struct Rec {
    enum Kind { own, short_rows, no_pixels, reference } kind;
    std::uint32_t a = 0;  // short_rows: the rows it holds; reference: frames back
    std::uint32_t b = 0;  // reference: block index
};
constexpr Rec own_block{Rec::own};

struct Case {
    std::string name;
    std::uint64_t width, height;
    std::uint32_t block_size;
    std::vector<std::vector<Rec>> frames;  // records of each stored frame, in order
    std::vector<bool> flat;                // the form each frame is stored in
};

// Every block of the grid its own.
std::vector<Rec> all_own(std::uint64_t w, std::uint64_t h, std::uint64_t bs) {
    return std::vector<Rec>(grid_blocks(w, h, bs), own_block);
}

std::uint8_t seed_of(std::size_t frame, std::size_t block) { return static_cast<std::uint8_t>(frame * 37 + block * 3 + 1); }

// The frames of a case as data, and the pictures they show: opaque white where no
// block paints, a reference showing the referenced frame's pixels at its block's place.
struct Built {
    std::vector<bytes> data;
    std::vector<bytes> pictures;
};

Built build(const Case& c) {
    Built out;
    const auto paint = [&](bytes& picture, const BlockPlace& at, const bytes& block, std::uint64_t rows) {
        for (std::uint64_t r = 0; r < rows; ++r)
            std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(r * at.cols * 4), at.cols * 4,
                        picture.begin() + static_cast<std::ptrdiff_t>(((at.y0 + r) * c.width + at.x0) * 4));
    };
    for (std::size_t f = 0; f < c.frames.size(); ++f) {
        SrawData data(c.block_size);
        bytes picture(c.width * c.height * 4, 0xFF);
        for (std::size_t k = 0; k < c.frames[f].size(); ++k) {
            const Rec& rec = c.frames[f][k];
            const BlockPlace at = *block_place(c.width, c.height, c.block_size, k);
            if (rec.kind == Rec::reference) {
                data.reference(rec.a, rec.b);
                const BlockPlace from = *block_place(c.width, c.height, c.block_size, rec.b);
                const bytes block = test::crop(out.pictures[f - rec.a], c.width, from.x0, from.y0, from.cols, from.rows);
                paint(picture, at, block, std::min(at.rows, from.rows));
            } else if (rec.kind == Rec::no_pixels) {
                data.record({0x00});  // a lone byte: a stream of no pixels
            } else {
                const std::uint64_t rows = rec.kind == Rec::short_rows ? rec.a : at.rows;
                const bytes block = test::pattern_pixels(at.cols * rows, seed_of(f, k));
                data.pixels(block);
                paint(picture, at, block, std::min(rows, at.rows));
            }
        }
        out.data.push_back(data.take());
        out.pictures.push_back(std::move(picture));
    }
    return out;
}

std::vector<Case> cases() {
    std::vector<Rec> mixed = all_own(128, 96, 32);  // 4 x 3 blocks
    for (std::uint32_t k = 0; k < 12; k += 2) mixed[k] = {Rec::reference, 1, 11 - k};
    std::vector<Rec> mostly_own = all_own(128, 96, 32);
    mostly_own[5] = {Rec::reference, 1, 6};
    std::vector<Rec> back_32(12), back_50(6);
    for (std::uint32_t k = 0; k < 12; ++k) back_32[k] = {Rec::reference, 1, (k * 5) % 12};
    for (std::uint32_t k = 0; k < 6; ++k) back_50[k] = {Rec::reference, 1, 5 - k};  // rows 50 and 10 swapped
    std::vector<Rec> with_fill = all_own(130, 110, 50);  // 2 x 3 blocks, a strip 30 wide, last row 10 high
    with_fill[0] = {Rec::short_rows, 20};
    with_fill[3] = {Rec::no_pixels};
    with_fill[4] = {Rec::short_rows, 70};  // longer than its place: cut
    // 20 x 15 blocks, more than one task decodes: records that are their blocks among
    // others that are not, and a frame of references into it.
    std::vector<Rec> many = all_own(650, 480, 32);
    many[7] = {Rec::short_rows, 9};
    many[150] = {Rec::no_pixels};
    std::vector<Rec> back_many(many.size());
    for (std::uint32_t k = 0; k < back_many.size(); ++k) back_many[k] = {Rec::reference, 1, (k * 7) % 300};
    return {
        {"OwnBlocksDividing", 128, 96, 32, {all_own(128, 96, 32)}, {true}},
        {"OwnBlocksNotDividing", 130, 110, 50, {all_own(130, 110, 50)}, {true}},
        {"OwnBlocksOfSixtyFour", 192, 160, 64, {all_own(192, 160, 64)}, {true}},
        {"OwnBlocksShowingTheFill", 130, 110, 50, {with_fill}, {true}},
        {"MixedOwnAndReferenced", 128, 96, 32, {all_own(128, 96, 32), mixed}, {true, false}},
        {"MostlyOwnAndOneReferenced", 128, 96, 32, {all_own(128, 96, 32), mostly_own}, {true, true}},
        {"ReferencesIntoAFlatFrame", 128, 96, 32, {all_own(128, 96, 32), back_32, mixed}, {true, false, false}},
        {"ReferencesIntoAFlatFrameNotDividing", 130, 110, 50, {all_own(130, 110, 50), back_50}, {true, false}},
        {"ReferencesIntoAFlatFrameWithFill", 130, 110, 50, {with_fill, back_50}, {true, false}},
        {"ManyBlocks", 650, 480, 32, {many, back_many}, {true, false}},
    };
}

// A layer of the case's frames, one stored frame each.
struct LayerOf {
    std::vector<Payload> payloads;
    std::vector<span_source> sources;
    std::shared_ptr<Layer> layer;

    LayerOf(const Case& c, const std::vector<bytes>& data) : layer(test::make_layer(c.width * c.height * 4)) {
        payloads.reserve(data.size());
        sources.reserve(data.size());
        for (const bytes& d : data) {
            const std::uint64_t position = layer->frame_to_buffer.size();
            payloads.emplace_back(d);
            layer->frame_to_buffer.push_back(layer->contents.size());
            const span_source& source = sources.emplace_back(payloads.back().source());
            layer->contents.push_back(std::make_unique<frame_entry>(
                std::in_place_index<1>, test::frame_info(c.width, c.height), source, layer, position));
        }
    }
    const frame_cache& cache(std::size_t f) const { return std::get<1>(*layer->contents[f]).cache; }
};

bool keeps(const Frame& frame, const Frame& earlier) {
    const auto& held = frame.storages();
    return std::find(held.begin(), held.end(), earlier.storages().front()) != held.end();
}

TEST(SrawFlat, FramesShowTheirBlocksExactly) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const Built built = build(c);
        LayerOf frames(c, built.data);
        testing::internal::CaptureStdout();
        frames.layer->cache_layer_contents();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        for (std::size_t f = 0; f < c.frames.size(); ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            ASSERT_TRUE(frames.cache(f));
            const Frame& frame = *frames.cache(f);
            EXPECT_EQ(!frame.is_grid(), c.flat[f]);
            EXPECT_EQ(frame, built.pictures[f]);
            bytes copied(c.width * c.height * 4, 0x11);
            frame.copy_to(c.width, copied);
            EXPECT_EQ(copied, built.pictures[f]);
            if (frame.is_grid()) continue;
            // One storage of the frame's bytes: no more than its blocks and the strip.
            EXPECT_EQ(frame.storages().size(), 1u);
            EXPECT_EQ(frame.held_bytes(), c.width * c.height * 4);
        }
    }
}

// A frame of references into a flat frame points into it rather than copying its
// blocks; blocks of another height are the exception (whole rows only, copied).
TEST(SrawFlat, ReferencesShareTheFlatFramesPixels) {
    for (const Case& c : cases()) {
        if (c.frames.size() < 2 || c.flat[1]) continue;
        SCOPED_TRACE(c.name);
        const Built built = build(c);
        LayerOf frames(c, built.data);
        testing::internal::CaptureStdout();
        frames.layer->cache_layer_contents();
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(frames.cache(0) && frames.cache(1));
        const Frame& first = *frames.cache(0);
        const Frame& second = *frames.cache(1);
        EXPECT_TRUE(keeps(second, first));
        const bytes shown = second.to_vector();
        // The second frame outlives the first's cache and shows the same.
        std::get<1>(*frames.layer->contents[0]).clear_cache();
        EXPECT_EQ(second, shown);
        EXPECT_EQ(shown, built.pictures[1]);
    }
}

// A flat frame's blocks are decoded in tasks; while the decoding thread waits for them
// it runs none of the caller's other tasks. Another decode on the same thread would
// inflate into the scratch that the waiting frame's records still lie in. Here many
// tasks on eight threads each decode a layer of their own.
TEST(SrawFlat, DecodeWaitingForItsBlocksRunsNoOtherTask) {
    constexpr std::size_t layers = 48;
    const Case c{"ManyOwn", 650, 480, 32, std::vector(layers, all_own(650, 480, 32)), std::vector(layers, true)};
    const Built built = build(c);  // frames of other pixels each: more than one task's records
    std::vector<std::unique_ptr<LayerOf>> each;
    for (std::size_t i = 0; i < layers; ++i) {
        each.push_back(std::make_unique<LayerOf>(c, std::vector<bytes>{built.data[i]}));
    }
    std::atomic<int> nested{0};
    tbb::global_control threads(tbb::global_control::max_allowed_parallelism, 8);
    tbb::task_arena arena(8);
    testing::internal::CaptureStdout();
    arena.execute([&] {
        tbb::task_group group;
        for (std::size_t i = 0; i < layers; ++i) {
            group.run([&, i] {
                thread_local int depth = 0;
                if (++depth > 1) ++nested;
                DecodeControl to_the_end;
                each[i]->layer->cache_layer_contents(to_the_end, 1);
                --depth;
            });
        }
        group.wait();
    });
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(nested.load(), 0);
    for (std::size_t i = 0; i < layers; ++i) {
        ASSERT_TRUE(each[i]->cache(0)) << "layer " << i;
        EXPECT_TRUE(*each[i]->cache(0) == built.pictures[i]) << "layer " << i;
    }
}

}  // namespace
