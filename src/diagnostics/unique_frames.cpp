/*
 * Reduces the timeline positions of a layer to the distinct drawings behind them. Positions become
 * a sorted set of entries, each entry is fetched and looked up by hash among the earlier ones, and
 * deliver receives it either with pixels to write or with the file name of its twin. The returned
 * map gathers those names.
 */
#include "diagnostics/unique_frames.hpp"

#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "diagnostics/dump_names.hpp"
#include "layer/exposures.hpp"
#include "layer/layer.hpp"

std::string entry_file_name(const Layer& layer, std::size_t entry) {
    return fmt::format("{}_e{}.png", safe_path_component(layer.name_ascii),
                       pad_frame_number(static_cast<std::int64_t>(entry)));
}

EntryFiles unique_frames(const Layer& layer, std::span<const std::int64_t> positions, const FrameFetch& fetch,
                         const std::function<void(const UniqueFrame&)>& deliver) {
    const Exposures exposures(layer);
    // The set drops repeats and sorts: positions showing entries 3, 1, 3 give 1, 3. Hence the
    // lowest entry of identical drawings names the file.
    std::set<std::size_t> shown;
    for (const std::int64_t position : positions)
        if (const auto entry = exposures.at(position)) shown.insert(*entry);

    // The timeline position of an entry's own frame: entries sit from frame_offset on,
    // and a 32-bit offset plus a vector index cannot overflow.
    const auto own_position = [&](std::size_t entry) {
        return layer.frame_offset + static_cast<std::int64_t>(entry);
    };
    EntryFiles files;
    // Hash of the pixels -> the entries first seen with them.
    std::unordered_map<std::size_t, std::vector<std::size_t>> seen;
    for (const std::size_t entry : shown) {
        UniqueFrame frame;
        frame.entry = entry;
        FramePixels pixels = fetch(own_position(entry));
        // Delivered so the caller hears of it, but left out of the map and never a candidate for
        // later entries.
        if (!pixels) {
            deliver(frame);
            continue;
        }
        const std::string_view bytes(reinterpret_cast<const char*>(pixels->data()), pixels->size());
        std::vector<std::size_t>& candidates = seen[std::hash<std::string_view>{}(bytes)];
        // Equal hashes do not prove equal pixels, so one list may hold several different drawings.
        for (const std::size_t earlier : candidates) {
            const FramePixels other = fetch(own_position(earlier));
            if (other && *other == *pixels) {
                frame.same_as = earlier;
                break;
            }
        }
        if (frame.same_as) {
            // The name is present: an entry becomes a candidate only in the pass that also adds it
            // to files.
            frame.file_name = files.at(*frame.same_as);
        } else {
            frame.file_name = entry_file_name(layer, entry);
            // The handle goes with the frame and is dropped after this pass, so deliver must copy
            // it to keep the pixels longer.
            frame.pixels = std::move(pixels);
            candidates.push_back(entry);
        }
        files.emplace(entry, frame.file_name);
        deliver(frame);
    }
    return files;
}
