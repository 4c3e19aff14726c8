// The load, then every frame of every layer decoded and frames looked up at the edges
// of the timeline: 0, negatives, the int64 extremes and 3 around every entry. Every
// frame a lookup returns is read in full the first time it is seen. The same positions
// are read on demand from a second load of the bytes, within a small budget, and must
// show what the decoded layer shows. The stored entry that exposures name for a position
// is the one whose cache the lookup gives, and the exposure sheet of every layer over
// its entries and 3 around them is made.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "container/file.hpp"
#include "data/clip.hpp"
#include "export/sheets/exposure_sheet.hpp"
#include "fuzz_outcomes.hpp"
#include "layer/exposures.hpp"
#include "layer/frame_reader.hpp"
#include "layer/layer.hpp"

namespace {

struct Lookup {
    Lookup(const FileInfo& info, Layer& layer, Layer& on_demand)
        : info(info), layer(layer), on_demand(on_demand), exposures(layer) {}

    const FileInfo& info;
    Layer& layer;
    Layer& on_demand;  // the same layer of a second load, never cached
    Exposures exposures;
    FrameReader reader{std::size_t{1} << 20};
    // With no room, a frame that the frame being decoded references is decoded only for
    // the blocks taken from it: every read ends as the reader with room ends it.
    FrameReader past_budget{0};
    std::unordered_set<const void*> read;
    bool cached_whole = false;  // the layer's decode ended without an error

    void at(std::int64_t n) {
        const frame_cache* frame = nullptr;
        fuzz::completes([&] {
            frame = layer.get_cache_at_frame(n);
            if (const auto entry = exposures.at(n)) fuzz::require(layer.in_range_cache(*entry) == frame);
            if (frame == nullptr || !frame->has_value()) return;
            if (read.insert(&**frame).second) fuzz::read_all(**frame, info.width, info.height);
        });
        DecodeControl run_to_the_end;
        std::optional<std::vector<std::uint8_t>> pixels, pixels_past_budget;  // none: no pixels
        const bool completed = fuzz::completes([&] {
            const std::shared_ptr<const Frame> shown = reader.read(on_demand, n, run_to_the_end);
            if (shown) {
                fuzz::read_all(*shown, info.width, info.height);
                pixels = shown->to_vector();
            }
            if (!cached_whole || frame == nullptr) return;
            fuzz::require(frame->has_value() == (shown != nullptr));
            if (shown) fuzz::require(**frame == *pixels);
        });
        const bool completed_past_budget = fuzz::completes([&] {
            const std::shared_ptr<const Frame> shown = past_budget.read(on_demand, n, run_to_the_end);
            if (shown) pixels_past_budget = shown->to_vector();
        });
        fuzz::require(completed == completed_past_budget && pixels == pixels_past_budget);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::completes([&] {
        File file{byte_span(data, size)};
        File second{byte_span(data, size)};
        constexpr std::int64_t lo = std::numeric_limits<std::int64_t>::min();
        constexpr std::int64_t hi = std::numeric_limits<std::int64_t>::max();
        for (std::size_t c = 0; c < file.clips.size(); ++c) {
            for (std::size_t l = 0; l < file.clips[c]->layers.size(); ++l) {
                Layer& layer = *file.clips[c]->layers[l];
                Lookup lookup(file.info, layer, *second.clips[c]->layers[l]);
                // A block reference before the first stored frame ends this layer's decode
                // (out_of_range); its frames are still looked up, and the other layers decoded.
                lookup.cached_whole = fuzz::completes([&] { layer.cache_layer_contents(); });
                for (std::int64_t n : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{-2}, lo, lo + 1, hi, hi - 1})
                    lookup.at(n);
                const std::int64_t first = layer.frame_offset;
                for (std::size_t i = 0; i < layer.contents.size(); ++i) {
                    const std::int64_t at = first + static_cast<std::int64_t>(i);
                    for (std::int64_t d = -3; d <= 3; ++d) lookup.at(at + d);
                }
                layer.clear_layer_contents();
            }
            // The sheet over every layer's entries and 3 around them, read on demand.
            const Clip& clip = *second.clips[c];
            std::vector<std::int64_t> positions;
            for (const auto& layer : clip.layers) {
                for (std::int64_t d = -3; d < static_cast<std::int64_t>(layer->contents.size()) + 3; ++d)
                    positions.push_back(layer->frame_offset + d);
            }
            std::sort(positions.begin(), positions.end());
            positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
            FrameReader reader{std::size_t{1} << 20};
            DecodeControl run_to_the_end;
            fuzz::completes([&] {
                const auto fetch_for = [&](Layer& layer) -> FrameFetch {
                    return [&](std::int64_t n) -> FramePixels {
                        const std::shared_ptr<const Frame> shown = reader.read(layer, n, run_to_the_end);
                        return shown ? own_pixels(*shown) : nullptr;
                    };
                };
                const std::vector<SheetLayer> layers =
                    sheet_layers(clip, positions, fetch_for, [](const Layer&, const UniqueFrame&) {});
                (void)exposure_json(second.info, clip, c, layers, positions);
                (void)exposure_csv(layers, positions);
            });
        }
    });
    return 0;
}
