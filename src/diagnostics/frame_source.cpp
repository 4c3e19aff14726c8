#include "diagnostics/frame_source.hpp"

#include "layer/layer.hpp"

namespace {

// What the dump keeps decoded for later frames of a layer (frames that later ones
// reference or repeat), as the Python face does by default.
constexpr std::size_t dump_cache_bytes = std::size_t{512} << 20;

}  // namespace

LayerFrameSource::LayerFrameSource(Layer& layer) : layer_(layer), reader_(dump_cache_bytes) {}

LayerFrameSource::~LayerFrameSource() { layer_.clear_layer_contents(); }

FramePixels LayerFrameSource::at(std::int64_t n) {
    // Frame by frame: only the frames that n needs are decoded, within the budget.
    DecodeControl run_to_the_end;
    const std::shared_ptr<const Frame> frame = reader_.read(layer_, n, run_to_the_end);
    if (!frame) return {};
    return std::make_shared<const std::vector<std::uint8_t>>(frame->to_vector());
}
