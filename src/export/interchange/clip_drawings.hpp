#pragma once
// What the interchange outputs (Open Cel Animation, exchange timesheets) know of a clip:
// per layer, its drawings each written once (identical pictures once, as the "each
// drawing once" export decides) and the runs of positions that show one drawing or
// nothing. Rebuilding a position from the runs gives the frame read at that position:
// a run's drawing is the picture of the stored frame shown there, and a run of nothing
// is where the layer shows the all-zero frame (or a frame that has no pixels).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "layer/position_span.hpp"
#include "export/frames/unique_frames.hpp"
#include "layer/exposures.hpp"

class Clip;
class Layer;

// Consecutive positions that show one drawing; `drawing` is its name as the writer gave
// it, none where the layer shows nothing.
struct DrawingRun {
    std::int64_t start = 0;
    std::uint64_t length = 0;
    std::optional<std::string> drawing;

    bool operator==(const DrawingRun&) const = default;
};

struct LayerDrawings {
    const Layer* layer = nullptr;
    std::size_t index = 0;        // stored order within the clip
    std::string folder;           // its folder: the path-safe name, distinct within the clip
    std::vector<DrawingRun> runs;  // over the positions, in order; neighbours differ
    std::uint64_t damaged = 0;     // stored frames shown whose pixels could not be read
};

// Writes a drawing's pixels (the first frame of them) for the layer `index` with the
// folder `folder`, and returns the name the documents use for it.
using DrawingWriter =
    std::function<std::string(std::size_t index, const std::string& folder, const UniqueFrame& frame)>;

// Which layers an export holds; empty: all.
using LayerChoice = std::function<bool(const Layer&)>;

// The layers whose name or ASCII name is one of `names`; all when `names` is empty.
LayerChoice layers_named(std::vector<std::string> names);

// Every layer of the clip (that `choose` admits) in stored order over the consecutive
// positions `span`. Frames are read through fetch_for(layer); each distinct picture is
// handed to `write` once, layer by layer, entry by entry. Throws what the reads and
// `write` throw.
std::vector<LayerDrawings> clip_drawings(const Clip& clip, const PositionSpan& span,
                                         const std::function<FrameFetch(Layer&)>& fetch_for,
                                         const DrawingWriter& write, const LayerChoice& choose = {});

// The positions of `span`, in order; length_error above max_sheet_positions.
std::vector<std::int64_t> span_positions(const Clip& clip, const PositionSpan& span);
