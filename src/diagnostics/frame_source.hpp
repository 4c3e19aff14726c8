#pragma once
// Where the frame dump gets each frame's pixels from: the one place that decides
// how a layer's frames are decoded and when they are let go.

#include <cstdint>
#include <memory>
#include <vector>

#include "layer/frame_reader.hpp"

class Layer;

// The pixels of one frame, or none. A handle keeps its pixels alive and unchanged
// until it is dropped, so encoders on other threads may read them meanwhile.
using FramePixels = std::shared_ptr<const std::vector<std::uint8_t>>;

// Reads the layer frame by frame, decoding only what each frame needs and keeping
// decoded frames within a memory budget, so a layer of any length dumps in bounded
// memory; drops all of the layer's decoded pixels when it goes, also those decoded
// before it came. The handles it gives out own their pixels.
class LayerFrameSource {
public:
    explicit LayerFrameSource(Layer& layer);
    ~LayerFrameSource();
    LayerFrameSource(const LayerFrameSource&) = delete;
    LayerFrameSource& operator=(const LayerFrameSource&) = delete;

    // The frame at timeline position n, resolved by the layer's repeat modes; an
    // empty handle when that frame has no pixels. Called from one thread at a time,
    // in increasing order of n. Throws what the layer lookup throws.
    FramePixels at(std::int64_t n);

private:
    Layer& layer_;
    FrameReader reader_;
};
