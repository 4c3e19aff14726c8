#pragma once
// Where the block references of an SRAW frame to earlier stored frames of its layer
// find those frames.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "buffer/buffer.hpp"

class Layer;

class ReferencedFrames {
public:
    struct Target {
        bool found = false;            // false: the reference is passed over
        const Frame* frame = nullptr;  // the earlier frame's pixels; nullptr when it has none
    };
    virtual ~ReferencedFrames() = default;
    // The frame `frames_back` stored frames before the one at `frame_position` of the
    // layer's frame_to_buffer. Throws std::out_of_range for a reference before the
    // first stored frame, as the lookups in frame_to_buffer and contents do.
    virtual Target target(std::uint64_t frame_position, std::uint64_t frames_back) = 0;
    // Whether target() would find a frame, without its pixels; throws as target() does.
    virtual bool names(std::uint64_t frame_position, std::uint64_t frames_back) {
        return target(frame_position, frames_back).found;
    }

protected:
    // The stored frame a reference names: its position in frame_to_buffer and its
    // buffer's cache, or nothing when the reference is passed over (no entry there, or a
    // repeat). The checks and exceptions every source of referenced frames shares.
    struct Named {
        std::uint64_t position;
        const frame_cache* cache;
    };
    static std::optional<Named> named_frame(const Layer& layer, std::uint64_t frame_position,
                                            std::uint64_t frames_back);
};

// The layer's own buffers, as they are: the cache of the stored frame referenced.
class LayerCaches final : public ReferencedFrames {
public:
    explicit LayerCaches(std::weak_ptr<Layer> layer) : layer_(std::move(layer)) {}
    Target target(std::uint64_t frame_position, std::uint64_t frames_back) override;

private:
    std::weak_ptr<Layer> layer_;
};
