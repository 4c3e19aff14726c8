#include "layer/clip_frame_range.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "data/clip.hpp"
#include "layer/layer.hpp"

std::optional<FrameRange> layer_frame_range(const Layer& layer) {
    const std::size_t entries = layer.contents.size();
    if (entries == 0) return std::nullopt;
    const std::int64_t first = layer.frame_offset;
    // A loaded layer's offset is a 32-bit value and its entries are bounded by the file
    // size, so the last position fits; a range past the largest position stops there.
    // Unsigned arithmetic: the distance to the largest position exceeds it for a negative offset.
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    const std::uint64_t room = static_cast<std::uint64_t>(largest) - static_cast<std::uint64_t>(first);
    const std::uint64_t steps = static_cast<std::uint64_t>(entries) - 1;
    const std::int64_t last =
        steps > room ? largest : static_cast<std::int64_t>(static_cast<std::uint64_t>(first) + steps);
    return FrameRange{first, last};
}

std::optional<FrameRange> layers_frame_range(const Clip& clip) {
    std::optional<FrameRange> range;
    for (const auto& layer : clip.layers) {
        if (!layer) continue;
        const auto own = layer_frame_range(*layer);
        if (!own) continue;
        if (!range) {
            range = own;
        } else {
            range->first = std::min(range->first, own->first);
            range->last = std::max(range->last, own->last);
        }
    }
    return range;
}

std::optional<FrameRange> clip_frame_range(const Clip& clip) {
    if (clip.mark_in && clip.mark_out) {
        if (clip.mark_out_pos < clip.mark_in_pos) return std::nullopt;
        return FrameRange{clip.mark_in_pos, clip.mark_out_pos};
    }
    return layers_frame_range(clip);
}
