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

#include "diagnostics/frame_source.hpp"

class Layer;

// The file name of a layer's stored entry: <name_ascii>_e<entry, four digits>.png,
// the name made path-safe.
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

// Goes through the stored entries that `positions` show, in entry order, reads each
// once through `fetch` and hands it to `deliver`: with its pixels when no earlier
// entry had the same bytes (compared by a hash, then byte for byte), else naming the
// earlier one; an entry without pixels comes with neither. Keeps a hash per distinct
// frame, not the pixels: a byte comparison reads the earlier frame again. Returns
// the names of all delivered entries that have pixels. Throws what the lookup,
// `fetch` and `deliver` throw.
EntryFiles unique_frames(const Layer& layer, std::span<const std::int64_t> positions, const FrameFetch& fetch,
                         const std::function<void(const UniqueFrame&)>& deliver);
