#pragma once
// Where the frame dump gets each frame's pixels from: a layer read position by
// position within a memory budget, each position resolved once.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/diagnostic_sink.hpp"
#include "layer/decode_control.hpp"
#include "buffer/frame.hpp"
#include "buffer/pixel_storage.hpp"
#include "layer/frame_reader.hpp"
#include "layer/layer.hpp"


// The pixels of one frame, or none. A handle keeps its pixels alive and unchanged
// until it is dropped (the frame owns its storage, also when the layer or a reader
// kept it), so encoders on other threads may read them meanwhile.
using FramePixels = std::shared_ptr<const Frame>;

// A handle of its own on the frame's pixels: a frame that a layer holds is lent, not
// owned, by the reader; a copy of the frame shares its storage, not the pixels.
FramePixels own_pixels(const Frame& frame);

// One frame as the source found it.
struct SourcedFrame {
    FramePixels pixels;
    // Why the frame is damaged, "" when it is not: what its decoder said ("; "
    // between lines), or "no pixels". A frame that shows a stored frame found damaged
    // before (a hold, a repeat) is damaged for the same reason.
    std::string damage;
    // The decoder's lines from this lookup, in order, as they would have been printed.
    std::vector<std::pair<diag_stream, std::string>> lines;
    ShownFrame shown;  // what the position shows: its entry and stored frame
};

// Reads the layer frame by frame, decoding only what each frame needs and keeping
// decoded frames within a memory budget, so a layer of any length dumps in bounded
// memory; drops all of the layer's decoded pixels when it goes, also those decoded
// before it came. Frames it has gone past go early, and their memory is filled again by
// the next frames (faulted in already). The handles it gives out own their pixels.
class LayerFrameSource {
public:
    // `control`, when given, is asked between decodes whether to stop.
    explicit LayerFrameSource(Layer& layer, DecodeControl* control = nullptr);
    ~LayerFrameSource();
    LayerFrameSource(const LayerFrameSource&) = delete;
    LayerFrameSource& operator=(const LayerFrameSource&) = delete;

    // The frame at timeline position n, resolved by the layer's repeat modes; empty
    // pixels when that frame has none. Called from one thread at a time, in any order of
    // n (a frame still kept is not decoded again; one let go is decoded again). Throws
    // what the layer lookup throws, and decode_stopped.
    SourcedFrame at(std::int64_t n);

private:
    Layer& layer_;
    StorageReuse reuse_;  // outlives the reader's frames
    FrameReader reader_;
    DecodeControl* control_;
    std::unordered_map<std::uint64_t, std::string> damaged_;  // stored frames found damaged, by position
};
