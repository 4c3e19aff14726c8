#include "diagnostics/frame_source.hpp"

#include "layer/layer.hpp"

LayerFrameSource::LayerFrameSource(Layer& layer) : layer_(layer) {
    try {
        layer_.cache_layer_contents();
    } catch (...) {
        layer_.clear_layer_contents();
        throw;
    }
}

LayerFrameSource::~LayerFrameSource() { layer_.clear_layer_contents(); }

FramePixels LayerFrameSource::at(std::int64_t n) {
    const frame_cache* frame = layer_.get_cache_at_frame(n);
    if (frame == nullptr || !frame->has_value()) return {};
    // Borrowed from the cache: an owner-less handle that points at the cached bytes.
    return FramePixels(std::shared_ptr<void>(), &**frame);
}
