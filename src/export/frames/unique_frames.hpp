#pragma once
// Each drawing once: the stored frames that a layer shows at some selected positions,
// each named by its entry, and stored frames whose pixels are identical given one
// file, so a held, looped or ping-ponged drawing is written a single time.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "export/frames/frame_source.hpp"

class Layer;

// The file name of a layer's stored entry: <name_ascii>_e<entry, four digits>.png,
// the name made path-safe and fitted (entry_file_name of output_names).
std::string entry_file_name(const Layer& layer, std::size_t entry);

// One stored frame that the positions show.
struct UniqueFrame {
    std::size_t entry = 0;      // index in the layer's contents
    std::string file_name;      // the file that holds its pixels
    FramePixels pixels;         // to write: set for the first frame of its pixels, empty otherwise
    std::optional<std::size_t> same_as;  // an earlier entry with the same pixels, whose file it shares
};

// Stored entry -> the file name that holds its pixels. Entries without pixels (the
// frame could not be decoded) have none.
using EntryFiles = std::map<std::size_t, std::string>;

// The pixels of the frame shown at a timeline position of the layer; an empty handle
// when it has no pixels (for example LayerFrameSource::at).
using FrameFetch = std::function<FramePixels(std::int64_t position)>;

// Decides, entry by entry, which of a layer's stored frames get a file of their own:
// the caller reads each entry's frame at its own position (in any way it likes, to see
// its damage too) and hands it to add(). Keeps a hash per distinct frame, not the
// pixels: a byte comparison reads the earlier frame again through `fetch`.
class UniqueFrameNames {
public:
    // The stored entries that `positions` show, found without decoding.
    UniqueFrameNames(const Layer& layer, std::span<const std::int64_t> positions);

    // The stored entries the positions show, ascending: the ones to hand to add().
    const std::vector<std::size_t>& entries() const noexcept { return entries_; }
    // The timeline position of an entry's own frame.
    std::int64_t position_of(std::size_t entry) const noexcept;

    // The entry with the pixels read at its own position: with those pixels when no
    // earlier entry had the same bytes (compared by a hash, then byte for byte), else
    // naming the earlier one; without pixels, neither. Throws what `fetch` throws.
    UniqueFrame add(std::size_t entry, FramePixels pixels, const FrameFetch& fetch);

    // The names of all added entries that have pixels.
    const EntryFiles& files() const noexcept { return files_; }

private:
    const Layer* layer_;
    std::vector<std::size_t> entries_;
    EntryFiles files_;
    std::unordered_map<std::size_t, std::vector<std::size_t>> seen_;  // hash of the pixels -> entries first seen with them
};

// Goes through UniqueFrameNames::entries() in order, reads each once through `fetch`
// and hands what add() makes of it to `deliver`. Returns the names of all delivered
// entries that have pixels. Throws what the lookup, `fetch` and `deliver` throw.
EntryFiles unique_frames(const Layer& layer, std::span<const std::int64_t> positions, const FrameFetch& fetch,
                         const std::function<void(const UniqueFrame&)>& deliver);
