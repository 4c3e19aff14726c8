#include "layer/frame_reader.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <vector>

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
        const std::uint64_t position = layer->frame_to_buffer.size();
        const span_source& source =
            stored(SrawData(64).reference(back, 0).pixels(test::pattern_pixels(64 * 64, seed)).take());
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
    // 0, 1, 2 each once; then 3 references 1, which is gone, and 1 references 0: both again.
    EXPECT_EQ(reader.decodes(), 6u);
    EXPECT_LE(reader.held_bytes(), 2 * width * height * 4);  // the newest frame and what it shows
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

}  // namespace
