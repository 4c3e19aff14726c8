/*
 * Checks the names and frames a command selects against what the project holds, and words the
 * message when they do not fit. Both checks walk the clips and, within the selected ones, their
 * layers. A name that matches nothing gives a text listing the names there are; a frame range that
 * touches no selected layer gives one with the span those layers cover. nullopt means there is
 * nothing to report.
 */
#include "tools/selection_check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "base/name_selection.hpp"
#include "base/terminal_text.hpp"
#include "container/file.hpp"
#include "data/clip.hpp"
#include "layer/clip_frame_range.hpp"
#include "layer/layer.hpp"

namespace {

// How many names an error lists before "and N more".
constexpr std::size_t names_listed = 20;

// Quotes at most names_listed names: 23 names give the first 20 and " and 3 more".
std::string name_list(const std::vector<std::string>& names) {
    if (names.empty()) return "none";
    std::string list;
    for (std::size_t i = 0; i < names.size() && i < names_listed; ++i) {
        if (i > 0) list += ", ";
        list += fmt::format("\"{}\"", printable(names[i]));
    }
    if (names.size() > names_listed) list += fmt::format(" and {} more", names.size() - names_listed);
    return list;
}

// Keeps the order of first appearance, so a name shared by several clips or layers is listed once.
void add_once(std::vector<std::string>& names, const std::string& name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

// The first wanted name not among `has` (by either of its names), as an error.
std::optional<std::string> first_missing(const char* kind, const std::vector<std::string>& wanted,
                                         const std::vector<std::pair<std::string, std::string>>& has,
                                         const std::vector<std::string>& shown) {
    for (const std::string& name : wanted) {
        const bool found = std::any_of(has.begin(), has.end(),
                                       [&](const auto& names) { return names.first == name || names.second == name; });
        if (!found) {
            // `shown` holds only the names meant for display, so a layer's second name is accepted
            // above but not listed here.
            return fmt::format("{} \"{}\" is not in the project; it has {}", kind, printable(name), name_list(shown));
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> unmatched_selection(const File& file, const DumpCommandOptions& options) {
    std::vector<std::pair<std::string, std::string>> clips, layers;
    std::vector<std::string> clip_names, layer_names;
    for (const Clip* clip : file.clips) {
        // A clip has one name here; it fills both halves of the pair that first_missing compares.
        clips.emplace_back(clip->name, clip->name);
        add_once(clip_names, clip->name);
        // Layers are gathered from selected clips only, so a layer that exists just in another
        // clip is reported as missing.
        if (!selected(options.clips, clip->name, clip->name)) continue;
        for (const auto& layer : clip->layers) {
            layers.emplace_back(layer->name, layer->name_ascii);
            add_once(layer_names, layer->name);
        }
    }
    // Clips are checked first because the layer list depends on them: a wrong clip name would
    // otherwise show up as a missing layer.
    if (auto missing = first_missing("clip", options.clips, clips, clip_names)) return missing;
    return first_missing("layer", options.layers, layers, layer_names);
}

std::optional<std::string> frames_outside_layers(const File& file, const DumpCommandOptions& options) {
    if (!options.frame_range) return std::nullopt;
    const FrameRange frames = *options.frame_range;
    std::optional<FrameRange> covered;
    for (const Clip* clip : file.clips) {
        if (!selected(options.clips, clip->name, clip->name)) continue;
        for (const auto& layer : clip->layers) {
            if (!selected(options.layers, layer->name, layer->name_ascii)) continue;
            const auto range = layer_frame_range(*layer);
            // A layer without a range neither overlaps nor widens the span.
            if (!range) continue;
            // Both ends are inclusive: frames 5 to 8 meet a layer of 8 to 20. One overlapping
            // layer is enough to drop the message.
            if (range->first <= frames.last && frames.first <= range->last) return std::nullopt;
            // Grows one span around all ranges, gaps included: 1 to 10 and 30 to 40 are reported
            // as 1 to 40.
            covered = covered ? FrameRange{std::min(covered->first, range->first), std::max(covered->last, range->last)}
                              : *range;
        }
    }
    const std::string entries = covered ? fmt::format("{} to {}", covered->first, covered->last) : "none";
    return fmt::format("--frames {} lies outside every selected layer (their entries: {})", options.frames, entries);
}
