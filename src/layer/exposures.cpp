#include "layer/exposures.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <variant>

#include "base/limits.hpp"
#include "data/clip.hpp"
#include "layer/clip_frame_range.hpp"
#include "layer/layer.hpp"

namespace {

// Wide enough for any position and any offset plus entry count.
__extension__ typedef __int128 wide_int;

}  // namespace

Exposures::Exposures(const Layer& layer) : layer_(layer), sources_(layer.contents.size(), none) {
    // Repeat entries point at the buffer they show; the buffer's address names its entry.
    std::unordered_map<const void*, std::size_t> stored;
    stored.reserve(layer.frame_to_buffer.size());
    for (const std::size_t index : layer.frame_to_buffer) {
        if (index >= layer.contents.size() || !layer.contents[index]) continue;
        std::visit([&](const auto& buffer) { stored.emplace(&buffer, index); }, *layer.contents[index]);
    }
    for (std::size_t i = 0; i < layer.contents.size(); ++i) {
        const auto& entry = layer.contents[i];
        if (!entry || entry->valueless_by_exception()) continue;
        const void* shown = nullptr;
        if (const auto* repeat = std::get_if<Buffer_SRAW_Repeat>(entry.get()))
            shown = std::visit([](const auto* target) -> const void* { return target; }, repeat->ref);
        else
            shown = std::visit([](const auto& buffer) -> const void* { return &buffer; }, *entry);
        if (auto it = stored.find(shown); shown != nullptr && it != stored.end()) sources_[i] = it->second;
    }
}

std::optional<std::size_t> Exposures::source_of(std::size_t entry) const {
    if (entry >= sources_.size() || sources_[entry] == none) return std::nullopt;
    return sources_[entry];
}

std::optional<std::size_t> Exposures::at(std::int64_t position) const {
    // A layer without entries has nothing to show, whatever its repeat modes say.
    if (sources_.empty()) return std::nullopt;
    const std::optional<std::size_t> entry = layer_.entry_at_frame(position);
    return entry ? source_of(*entry) : std::nullopt;
}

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
    const auto fills = [](repeat_t mode) { return mode != repeat_t::REPEAT && mode != repeat_t::PINGPONG; };
    // Positions are walked as unsigned offsets from `first`, so no sum overflows.
    const auto layer_first = static_cast<wide_int>(layer_.frame_offset);
    const auto layer_end = layer_first + static_cast<wide_int>(layer_.contents.size());
    std::uint64_t done = 0;
    while (done < count) {
        const auto position = static_cast<std::int64_t>(static_cast<std::uint64_t>(first) + done);
        const auto wide = static_cast<wide_int>(position);
        std::uint64_t stretch = 1;
        if (sources_.empty()) {
            stretch = count - done;
        } else if (wide < layer_first && fills(layer_.repeat_in_type)) {
            stretch = static_cast<std::uint64_t>(std::min<wide_int>(layer_first - wide, count - done));
        } else if (wide >= layer_end && fills(layer_.repeat_out_type)) {
            stretch = count - done;
        }
        add(position, stretch, at(position));
        done += stretch;
    }
    return out;
}

PositionSpan position_span(const Clip& clip, std::optional<std::int64_t> start, std::optional<std::int64_t> stop) {
    std::optional<FrameRange> range;
    if (!start || !stop) range = clip_frame_range(clip);
    const wide_int begin = start ? *start : range ? range->first : 0;
    // The range's last position may be the largest 64-bit value: its end is one past.
    const wide_int end = stop ? wide_int{*stop} : range ? wide_int{range->last} + 1 : begin;
    if (end <= begin) return {static_cast<std::int64_t>(begin), 0};
    const auto count = static_cast<std::uint64_t>(end - begin);
    // Both ends given: the caller asked for these positions. An end taken from the file
    // is what the file claims, which may be billions of positions.
    if ((!start || !stop) && count > max_sheet_positions) {
        throw std::length_error("clip \"" + clip.name + "\": " + std::to_string(count) +
                                " positions from its frame range, more than the " + std::to_string(max_sheet_positions) +
                                " taken unless start and stop are both given");
    }
    return {static_cast<std::int64_t>(begin), count};
}
