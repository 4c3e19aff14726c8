#pragma once
// The exposure sheet of a clip: which picture file each layer shows at each selected
// timeline position, as exposure.json (the project, the clip, each layer's header and
// the runs of its exposures) and exposure.csv (one row per position, one column per
// layer), written beside the pictures that the "each drawing once" export writes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "export/frames/unique_frames.hpp"

class Clip;
class FileInfo;
class Layer;

// One layer on the sheet.
struct SheetLayer {
    const Layer* layer = nullptr;
    std::size_t index = 0;  // stored order within the clip, 0 first
    std::string folder;     // folder of its pictures, relative to the sheet's folder
    EntryFiles files;       // stored entry -> picture file name (unique_frames)
};

// The folders the dump gives a clip's layers (layer_folder_names of output_names): each
// path-safe name_ascii, with " (2)", " (3)" on later layers whose folder would collide
// in any case, decided over all layers in order.
std::vector<std::string> layer_folders(const Clip& clip);

// Every layer of the clip in stored order, with its folder (layer_folders) and the
// file names unique_frames gives the stored frames that `positions` show: each layer's
// frames are read through fetch_for(layer) and handed to deliver(layer, frame).
std::vector<SheetLayer> sheet_layers(const Clip& clip, std::span<const std::int64_t> positions,
                                     const std::function<FrameFetch(Layer&)>& fetch_for,
                                     const std::function<void(const Layer&, const UniqueFrame&)>& deliver);

// exposure.json of `clip`, the file's clip number `clip_index`, over `positions`
// (ascending; a gap in them ends a run), its layers bottom first (stack_order). Names
// from the file come as text ("name", bytes that are not UTF-8 as U+FFFD) and as the file
// holds them ("name_bytes", hex); "folder" and "file" are the names on disk exactly.
// Non-finite numbers are null.
std::string exposure_json(const FileInfo& info, const Clip& clip, std::size_t clip_index,
                          std::span<const SheetLayer> layers, std::span<const std::int64_t> positions);

// exposure.csv over the same positions: a header row "position" and the layer names,
// then one row per position with the file each layer shows there, empty where it
// shows nothing. Always UTF-8 (bytes of names that are not become U+FFFD); a name or
// file that begins with "=", "+", "-", "@", a tab or a carriage return is written
// quoted with a "'" in front, so spreadsheets show it as text and run no formula; fields
// are quoted where they hold commas, quotes or line breaks.
std::string exposure_csv(std::span<const SheetLayer> layers, std::span<const std::int64_t> positions);
