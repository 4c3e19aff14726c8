#pragma once
// One clip exported to an interchange format: what the writers take and give back, and
// the folder names the clips of a project get below the output folder.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "export/frames/unique_frames.hpp"
#include "export/output/output_folder.hpp"
#include "export/png/png_writer.hpp"
#include "layer/position_span.hpp"

class Clip;
class FileInfo;
class Layer;

struct ClipExport {
    const FileInfo* info = nullptr;
    const Clip* clip = nullptr;
    PositionSpan span;                              // the positions exported
    std::function<FrameFetch(Layer&)> fetch_for;    // how each layer's frames are read
    std::function<bool(const Layer&)> choose;       // the layers to write; empty: all
    PngSettings png;
    WriteOptions write;
    std::string app_version;  // of the program writing, for the documents that name it
};

struct ExportedClip {
    std::string document;        // the document's path below the output folder
    std::uint64_t pictures = 0;  // picture files written
    std::uint64_t damaged = 0;   // stored frames shown whose pixels could not be read (left blank)
};

// A folder name per clip: each clip's name made path-safe, with " (2)", " (3)" for later
// clips whose name would collide, decided over all clips in order.
std::vector<std::string> clip_folder_names(const std::vector<Clip*>& clips);

// Encodes the drawing's pixels and writes them as `name` into `folder`, whole.
void write_drawing(const OutputFolder& folder, const std::string& name, const ClipExport& clip,
                   const UniqueFrame& frame);

// Throws length_error when the export covers no position: a document of no frames is one
// that importers refuse.
void check_positions(const ClipExport& clip);

// Writes `text` as the file `name` of `folder`, whole.
void write_text(const OutputFolder& folder, const std::string& name, const std::string& text,
                const WriteOptions& options);
