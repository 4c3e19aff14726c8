#include "export/frames/frame_source.hpp"

#include "base/limits.hpp"
#include "layer/layer.hpp"

FramePixels own_pixels(const Frame& frame) { return std::make_shared<const Frame>(frame); }

namespace {

// Of the frames an export has gone past, what it keeps once a layer shows one again (a
// layer read straight through keeps none), and of the memory of those it dropped, what
// it keeps for the next frames.
constexpr std::size_t passed_bytes = std::size_t{64} << 20;

}  // namespace

LayerFrameSource::LayerFrameSource(Layer& layer, DecodeControl* control)
    : layer_(layer), reuse_(passed_bytes), reader_(default_cache_bytes), control_(control) {
    reader_.keep_passed_within(passed_bytes);
}

LayerFrameSource::~LayerFrameSource() { layer_.clear_layer_contents(); }

SourcedFrame LayerFrameSource::at(std::int64_t n) {
    SourcedFrame out;
    out.shown = layer_.shown_at(n);
    // Frame by frame: only the frames that n needs are decoded, within the budget.
    DecodeControl run_to_the_end;
    CollectingSink said;
    std::shared_ptr<const Frame> frame;
    {
        ScopedSink sink(said);
        frame = reader_.read(layer_, out.shown, control_ != nullptr ? *control_ : run_to_the_end);
    }
    out.lines = said.lines();
    for (const auto& [stream, text] : out.lines) out.damage += (out.damage.empty() ? "" : "; ") + text;
    const std::optional<std::uint64_t> stored = out.shown.stored;
    if (!out.damage.empty()) {
        if (stored) damaged_.emplace(*stored, out.damage);
    } else if (auto it = stored ? damaged_.find(*stored) : damaged_.end(); it != damaged_.end()) {
        out.damage = it->second;
    }
    if (frame) {
        out.pixels = own_pixels(*frame);
    } else if (out.damage.empty()) {
        out.damage = "no pixels";
    }
    return out;
}
