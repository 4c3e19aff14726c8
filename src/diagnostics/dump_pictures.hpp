#pragma once
// The pictures the dump writes, through its sink: a layer's frames (every position of
// a span, or each drawing once) and a clip's contact sheet.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "diagnostics/frame_dump.hpp"
#include "export/frames/frame_source.hpp"
#include "layer/position_span.hpp"

class DiagnosticSink;
class FileInfo;
class UniqueFrameNames;

// One frame the dump found: the file it goes to and what the source said of it.
struct Found {
    std::string name;           // the file's name in the layer folder
    std::int64_t position = 0;  // where the frame was read, for the damage report
    SourcedFrame frame;
    std::string same_as;  // an earlier file of the layer with the same picture, to link to
    bool write = true;    // false: no file and nothing to count (a drawing written before, or sheets only)
};

// Finds the next frame of a layer through the source; false at the end. Throws what
// the source throws.
using NextFrame = std::function<bool(LayerFrameSource&, Found&)>;

// Every position of the span: <layer>_<tag>_<position>.png. With `link_holds`, a
// position showing the stored frame of an earlier one (or, like it, the empty frame)
// names that one's file.
NextFrame each_position(const Layer& layer, const std::string& tag, const PositionSpan& span, bool link_holds);

// Each stored frame that `names` lists, read at its own position: <layer>_e<entry>.png,
// written (with `pictures`) when no earlier entry had the same pixels.
NextFrame each_drawing(const Layer& layer, UniqueFrameNames& names, bool pictures);

// What a dump of one layer works with, besides the layer and its frames.
struct LayerTarget {
    const Clip* clip = nullptr;  // for the damage report
    const OutputFolder& folder;  // the layer folder, opened
    std::string dir;             // its path as the listing shows it
};

// Where the dump's lines, damage and progress go.
struct DumpListeners {
    const DumpOptions& options;
    DiagnosticSink& caller_sink;  // the decoder's lines when options.on_damaged is unset
    DumpProgress* progress = nullptr;
};

// Writes the layer's frames that `next` finds into the layer folder: found and
// reported in order, encoded and written on the cores of the task arena.
void dump_layer(Layer& layer, const NextFrame& next, const LayerTarget& target, const FileInfo& info,
                const DumpListeners& to, DumpReport& report);

// The clip's contact sheet of layers `layers` (indexes in the clip) over `span`,
// written as `name` into `base`; a contact sheet is one more step with one frame for
// the progress (`step` of `steps`).
void dump_contact_sheet(File& file, const Clip& clip, std::span<const std::size_t> layers, const PositionSpan& span,
                        const OutputFolder& base, const std::string& name, const DumpListeners& to,
                        std::size_t step, std::size_t steps, DumpReport& report);

// Writes the text as a line to `out` (nothing when it is nullptr).
void print_line(std::FILE* out, const std::string& text);
// "Writing out <path>": the line that announces each picture.
void print_writing_out(std::FILE* out, const std::string& path);
