#pragma once
// The plan of a project's dump, made before anything is written: every folder and
// file name (handed out over every clip and layer, selected or not, so a selection
// writes to the same places as the full dump), and the positions of each selected
// clip, one span for all of its outputs.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/name_selection.hpp"
#include "diagnostics/frame_dump.hpp"
#include "export/frames/unique_frames.hpp"
#include "layer/position_span.hpp"

struct LayerPlan {
    Clip* clip = nullptr;
    std::size_t clip_index = 0;
    Layer* layer = nullptr;
    std::size_t index = 0;  // within the clip
    std::string layer_folder;
    std::filesystem::path clip_dir;
    std::string layer_dir;
    bool clip_renamed = false;
    bool layer_renamed = false;
    bool first_of_clip = false;
    PositionSpan positions;                   // the positions to write
    std::unique_ptr<UniqueFrameNames> names;  // each drawing once: the entries to write

    std::uint64_t frames() const noexcept { return names ? names->entries().size() : positions.count(); }
};

struct ClipPlan {
    std::string folder;
    bool selected = false;
    PositionSpan span;                    // what every output of the clip covers
    std::vector<std::int64_t> positions;  // each drawing once: the span's positions, for the sheets
    std::string contact_sheet;            // its file name in the base folder; "" for none
};

struct DumpPlan {
    std::vector<ClipPlan> clips;    // one per clip of the file
    std::vector<LayerPlan> layers;  // the selected layers, clip by clip
    std::size_t contact_sheets = 0;
    bool pictures = true;  // anything but contact sheets is written
};

// Plans the dump below `base`. Adds the clips whose marks are inverted to the report. Throws std::length_error for a clip
// of more than max_sheet_positions positions, before anything is written.
DumpPlan plan_dump(const File& file, const std::filesystem::path& base, const DumpOptions& options,
                   DumpReport& report);

