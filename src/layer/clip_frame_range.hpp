#pragma once
// The timeline positions a clip shows: from its mark-in to its mark-out when both
// marks are set, else the positions that its layers' own entries cover.

#include <cstdint>
#include <optional>

class Clip;
class Layer;

// First and last timeline position, both shown.
struct FrameRange {
    std::int64_t first = 0;
    std::int64_t last = 0;

    bool operator==(const FrameRange&) const = default;
};

// The positions of the layer's entries: frame_offset to frame_offset + entries - 1;
// none for a layer without entries. Repeat modes, which show entries before and
// after these positions, do not widen it.
std::optional<FrameRange> layer_frame_range(const Layer& layer);

// The smallest range that holds every layer's range of the clip, its marks aside;
// none when no layer has entries.
std::optional<FrameRange> layers_frame_range(const Clip& clip);

// mark_in_pos to mark_out_pos when mark_in and mark_out are both set (none when the
// mark-out lies before the mark-in); otherwise layers_frame_range.
std::optional<FrameRange> clip_frame_range(const Clip& clip);
