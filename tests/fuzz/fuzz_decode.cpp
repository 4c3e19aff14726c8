// The load, then every frame of every layer decoded and frames looked up at the edges
// of the timeline: 0, negatives, the int64 extremes and 3 around every entry. Every
// frame a lookup returns is read in full the first time it is seen.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <unordered_set>
#include <vector>

#include "container/file.hpp"
#include "data/clip.hpp"
#include "fuzz_outcomes.hpp"
#include "layer/layer.hpp"

namespace {

void look_up(Layer& layer, std::int64_t n, std::unordered_set<const void*>& read) {
    fuzz::completes([&] {
        const frame_cache* frame = layer.get_cache_at_frame(n);
        if (frame == nullptr || !frame->has_value()) return;
        const std::vector<std::uint8_t>& pixels = **frame;
        if (read.insert(pixels.data()).second) fuzz::read_all(pixels);
        if (!pixels.empty()) fuzz::read_all({pixels.front(), pixels.back()});
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::completes([&] {
        File file{byte_span(data, size)};
        constexpr std::int64_t lo = std::numeric_limits<std::int64_t>::min();
        constexpr std::int64_t hi = std::numeric_limits<std::int64_t>::max();
        for (Clip* clip : file.clips) {
            for (const auto& layer : clip->layers) {
                // A block reference before the first stored frame ends this layer's decode
                // (out_of_range); its frames are still looked up, and the other layers decoded.
                fuzz::completes([&] { layer->cache_layer_contents(); });
                std::unordered_set<const void*> read;
                for (std::int64_t n : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{-2}, lo, lo + 1, hi, hi - 1})
                    look_up(*layer, n, read);
                const std::int64_t first = layer->frame_offset;
                for (std::size_t i = 0; i < layer->contents.size(); ++i) {
                    const std::int64_t at = first + static_cast<std::int64_t>(i);
                    for (std::int64_t d = -3; d <= 3; ++d) look_up(*layer, at + d, read);
                }
                layer->clear_layer_contents();
            }
        }
    });
    return 0;
}
