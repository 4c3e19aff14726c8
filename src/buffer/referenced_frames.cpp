/*
 * Resolves a reference counted back in stored frames to the earlier frame's cached pixels, reading
 * the layer's caches without changing them.
 */
#include "buffer/referenced_frames.hpp"

#include <stdexcept>

#include "layer/layer.hpp"

std::optional<ReferencedFrames::Named> ReferencedFrames::named_frame(const Layer& layer, std::uint64_t frame_position,
                                                                     std::uint64_t frames_back) {
    // Keeps the unsigned subtraction from wrapping: at position 3, frames_back 3 gives position 0
    // and 4 throws.
    if (frames_back > frame_position)
        throw std::out_of_range("SRAW block reference reaches before the first stored frame of the layer");
    const std::uint64_t position = frame_position - frames_back;
    const frame_cache* cache = layer.stored_cache(position);
    if (cache == nullptr) return std::nullopt;
    return Named{position, cache};
}

ReferencedFrames::Target LayerCaches::target(std::uint64_t frame_position, std::uint64_t frames_back) {
    const std::shared_ptr<Layer> owner = layer_.lock();
    if (!owner) return {};
    const std::optional<Named> named = named_frame(*owner, frame_position, frames_back);
    if (!named) return {};
    // found is true even without pixels, which tells an empty cache from a reference passed over.
    return {true, named->cache->has_value() ? &**named->cache : nullptr};
}
