/*
 * Reduces timeline positions to the distinct stored entries they show, then gives entries with
 * identical pixels one shared file name. The constructor collects the entries, and each is then
 * passed to add() with its pixels. Every call builds on what earlier calls recorded, so the first
 * entry added with given pixels owns the file and later ones refer to it.
 */
#include "export/frames/unique_frames.hpp"

#include <set>
#include <string_view>

#include "export/output/output_names.hpp"
#include "layer/exposures.hpp"
#include "layer/layer.hpp"

std::string entry_file_name(const Layer& layer, std::size_t entry) {
    return entry_file_name(std::string_view(layer.name_ascii), entry);
}

UniqueFrameNames::UniqueFrameNames(const Layer& layer, std::span<const std::int64_t> positions) : layer_(&layer) {
    const Exposures exposures(layer);
    // The set drops repeats and sorts: positions showing entries 3, 1, 3 give 1, 3.
    std::set<std::size_t> shown;
    for (const std::int64_t position : positions)
        if (const auto entry = exposures.at(position)) shown.insert(*entry);
    entries_.assign(shown.begin(), shown.end());
}

std::int64_t UniqueFrameNames::position_of(std::size_t entry) const noexcept {
    // Entries sit from frame_offset on; a 32-bit offset plus a vector index cannot overflow.
    return layer_->frame_offset + static_cast<std::int64_t>(entry);
}

UniqueFrame UniqueFrameNames::add(std::size_t entry, FramePixels pixels, const FrameFetch& fetch) {
    UniqueFrame frame;
    frame.entry = entry;
    // Returns before seen_ and files_ are touched, so an entry without pixels gets no name.
    if (!pixels) return frame;
    const std::vector<std::uint8_t> own = pixels->to_vector();
    const std::string_view bytes(reinterpret_cast<const char*>(own.data()), own.size());
    std::vector<std::size_t>& candidates = seen_[std::hash<std::string_view>{}(bytes)];
    for (const std::size_t earlier : candidates) {
        // An earlier frame that comes back empty this time counts as different, and the entry gets
        // its own file.
        const FramePixels other = fetch(position_of(earlier));
        if (other && *other == own) {
            frame.same_as = earlier;
            break;
        }
    }
    if (frame.same_as) {
        frame.file_name = files_.at(*frame.same_as);
    } else {
        frame.file_name = entry_file_name(*layer_, entry);
        frame.pixels = std::move(pixels);
        candidates.push_back(entry);
    }
    files_.emplace(entry, frame.file_name);
    return frame;
}

EntryFiles unique_frames(const Layer& layer, std::span<const std::int64_t> positions, const FrameFetch& fetch,
                         const std::function<void(const UniqueFrame&)>& deliver) {
    UniqueFrameNames names(layer, positions);
    for (const std::size_t entry : names.entries()) deliver(names.add(entry, fetch(names.position_of(entry)), fetch));
    return names.files();
}
