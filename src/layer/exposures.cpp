/*
 * Turns timeline positions into indexes of stored entries by asking the layer, and groups equal
 * neighbours into runs. A position goes to an entry of the contents, from there to a stored
 * frame's number, and back to the index of the entry that holds that frame. Nothing is cached
 * here, so the layer is asked again on each call.
 */
#include "layer/exposures.hpp"

#include <algorithm>

#include "layer/layer.hpp"

namespace {

// Wide enough for any position and any offset plus entry count.
__extension__ typedef __int128 wide_int;

}  // namespace

Exposures::Exposures(const Layer& layer) : layer_(layer) {}

// Two repeats of one frame give the same index here, which is what lets their positions join in
// one run.
std::optional<std::size_t> Exposures::source_of(std::size_t entry) const {
    const std::optional<std::uint64_t> stored = layer_.stored_of(entry);
    if (!stored) return std::nullopt;
    return layer_.frame_to_buffer.at(*stored);
}

// The check for an empty layer has to come first, since entry_at_frame throws for one whose mode
// is REPEAT, PINGPONG or HOLD.
std::optional<std::size_t> Exposures::at(std::int64_t position) const {
    // A layer without entries has nothing to show, whatever its repeat modes say.
    if (layer_.contents.empty()) return std::nullopt;
    const std::optional<std::size_t> entry = layer_.entry_at_frame(position);
    return entry ? source_of(*entry) : std::nullopt;
}

// With offset 10, five distinct stored entries and HOLD on both sides, runs(0, 20) takes positions
// 0 to 9 in one step and 15 to 19 in another; they join positions 10 and 14, giving runs of length
// 11, 1, 1, 1 and 6.
std::vector<ExposureRun> Exposures::runs(std::int64_t first, std::uint64_t count) const {
    std::vector<ExposureRun> out;
    const auto add = [&](std::int64_t start, std::uint64_t length, std::optional<std::size_t> entry) {
        if (length == 0) return;
        if (!out.empty() && out.back().entry == entry &&
            static_cast<std::uint64_t>(out.back().start) + out.back().length == static_cast<std::uint64_t>(start))
            out.back().length += length;
        else
            out.push_back(ExposureRun{start, length, entry});
    };
    // REPEAT and PINGPONG change picture from position to position, so those stretches are walked
    // one position at a time.
    const auto fills = [](repeat_t mode) { return mode != repeat_t::REPEAT && mode != repeat_t::PINGPONG; };
    // Positions are walked as unsigned offsets from `first`, so no sum overflows.
    const auto layer_first = static_cast<wide_int>(layer_.frame_offset);
    const auto layer_end = layer_first + static_cast<wide_int>(layer_.contents.size());
    std::uint64_t done = 0;
    while (done < count) {
        const auto position = static_cast<std::int64_t>(static_cast<std::uint64_t>(first) + done);
        const auto wide = static_cast<wide_int>(position);
        std::uint64_t stretch = 1;
        if (layer_.contents.empty()) {
            stretch = count - done;
        } else if (wide < layer_first && fills(layer_.repeat_in_type)) {
            // Cut at the layer's first position or at the end of the request, whichever comes
            // first.
            stretch = static_cast<std::uint64_t>(std::min<wide_int>(layer_first - wide, count - done));
        } else if (wide >= layer_end && fills(layer_.repeat_out_type)) {
            stretch = count - done;
        }
        add(position, stretch, at(position));
        done += stretch;
    }
    return out;
}
