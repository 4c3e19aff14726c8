#include "export/frames/frame_source.hpp"

#include <variant>

#include "base/limits.hpp"
#include "layer/layer.hpp"

namespace {

// The stored frame (its buffer) that position n shows, or nullptr for the layer's
// empty frame and for a repeat with nothing to show.
const void* stored_frame_at(const Layer& layer, std::int64_t n) {
    const std::optional<std::size_t> index = layer.entry_at_frame(n);
    if (!index || !layer.contents.at(*index)) return nullptr;
    const frame_entry& entry = *layer.contents[*index];
    if (const auto* repeat = std::get_if<Buffer_SRAW_Repeat>(&entry)) {
        return std::visit([](auto* target) -> const void* { return target; }, repeat->ref);
    }
    return std::visit([](const auto& buffer) -> const void* { return &buffer; }, entry);
}

}  // namespace

FramePixels own_pixels(const Frame& frame) { return std::make_shared<const Frame>(frame); }

LayerFrameSource::LayerFrameSource(Layer& layer, DecodeControl* control)
    : layer_(layer), reader_(default_cache_bytes), control_(control) {}

LayerFrameSource::~LayerFrameSource() { layer_.clear_layer_contents(); }

SourcedFrame LayerFrameSource::at(std::int64_t n) {
    // Frame by frame: only the frames that n needs are decoded, within the budget.
    DecodeControl run_to_the_end;
    CollectingSink said;
    std::shared_ptr<const Frame> frame;
    {
        ScopedSink sink(said);
        frame = reader_.read(layer_, n, control_ != nullptr ? *control_ : run_to_the_end);
    }
    SourcedFrame out;
    out.lines = said.lines();
    for (const auto& [stream, text] : out.lines) out.damage += (out.damage.empty() ? "" : "; ") + text;
    const void* stored = stored_frame_at(layer_, n);
    if (!out.damage.empty()) {
        if (stored != nullptr) damaged_.emplace(stored, out.damage);
    } else if (auto it = damaged_.find(stored); stored != nullptr && it != damaged_.end()) {
        out.damage = it->second;
    }
    if (frame) {
        out.pixels = own_pixels(*frame);
    } else if (out.damage.empty()) {
        out.damage = "no pixels";
    }
    return out;
}
