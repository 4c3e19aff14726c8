#pragma once
// The frame dump with its choices: which clips, layers and timeline positions to
// write, where its text goes, and who hears of its progress. File::dump_file and
// File::dump_file_mark are this dump with every clip, layer and frame.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/limits.hpp"
#include "export/png/png_writer.hpp"
#include "layer/clip_frame_range.hpp"  // FrameRange: positions first to last, both included

class Clip;
class DecodeControl;
class File;
class Layer;
class OutputFolder;

// A frame whose decode reported trouble, or that has no pixels.
struct DamagedFrame {
    const Clip* clip;  // nullptr when a layer is dumped on its own
    const Layer& layer;
    std::int64_t position;
    const std::string& reason;  // the decoder's lines ("; " between them), or "no pixels"
};

struct DumpOptions {
    bool mark = false;                 // each clip's mark-in to mark-out range instead of the layer's own frames
    std::vector<std::string> clips;    // clips by name; empty: every clip
    std::vector<std::string> layers;   // layers by name or name_ascii; empty: every layer
    std::optional<FrameRange> frames;  // only positions in this range are written
    std::FILE* out = stdout;           // records, listing and per-file lines; nullptr: none
    // Told of each damaged frame, in order, before its picture is written. Unset: the
    // decoder's lines go to the diagnostic sink in effect where the dump was called.
    std::function<void(const DamagedFrame&)> on_damaged;
    // Asked between frames whether to stop; the frames under way are still written.
    DecodeControl* control = nullptr;
    bool sync = false;  // each picture reaches the disk before it takes its name
    // Each drawing once: per layer, each stored frame that the clip's selected positions
    // show, written once as <layer>_e<entry>.png (identical pixels once), and per clip
    // exposure.json and exposure.csv in the clip folder.
    bool unique = false;
    bool sheets_only = false;  // with unique: the two sheets alone, no pictures
    PngCompression compression = PngCompression::standard;
    // The contact sheet of each selected clip, of its selected layers over its frame
    // range (with `mark`, its mark range) within `frames`: sheet_<clip>.png in `base`.
    bool contact_sheets = false;
    bool contact_sheets_only = false;  // with contact_sheets: no other file
};

// Told of the dump's progress, always from the thread that called the dump.
class DumpProgress {
public:
    virtual ~DumpProgress() = default;
    // Once, before the first layer: how many layers and frames the dump will go through.
    virtual void planned(std::size_t layers, std::uint64_t frames) = 0;
    // Layer `index` (from 1) of `count` begins; it has `frames` positions to write.
    virtual void layer_started(std::size_t index, std::size_t count, const std::string& name,
                               std::uint64_t frames) = 0;
    // One more position of the current layer is done: `done` so far, `written` whether a file was written.
    virtual void frame_done(std::uint64_t done, bool written) = 0;
    virtual void layer_done() = 0;
};

struct DumpReport {
    std::uint64_t frames_written = 0;
    std::uint64_t frames_without_pixels = 0;
    std::uint64_t frames_failed = 0;  // could not be encoded or written
    std::uint64_t frames_damaged = 0;  // positions whose frame is damaged (written or not)
    std::string first_failure;        // "<file>: <reason>" of the first of those
    std::vector<std::string> unmatched;  // clip and layer names asked for that match nothing
    bool stopped = false;             // the control asked to stop before the end
};

// Prints the information record (when asked) and the clip and layer listing of
// the selected clips and layers: File::list_layers, as File::print_layers prints it.
void print_listing(const File& file, const DumpOptions& options, bool with_info);

// Writes the selected frames below `base` (see output_folder.hpp: whole files, no
// symbolic link below `base` followed): folders <label>_<clip>/<layer>/, files
// <layer>_filedump_<position>.png. Clip folders that would collide (after the
// path-safe mapping) and layer folders within a clip that would get " (2)", " (3)"
// on the later ones, decided over all clips and layers whatever is selected, so a
// selection writes to the same places as the full dump. Frames of a layer are
// encoded on the cores of the caller's task arena (all, unless limited); the per-file
// lines keep the order of the positions.
// With `unique`, a clip's positions are its mark range (with `mark`) or the positions
// of all its layers' entries, within `frames`; a clip of more than
// max_sheet_positions of them is refused (std::length_error) before anything is written.
// A contact sheet counts as one more layer with one frame for the progress, and as a
// written frame in the report.
// Throws std::filesystem::filesystem_error when a folder cannot be created (or a
// link stands in its place), and what the frame lookup throws.
DumpReport dump_project(File& file, const OutputFolder& base, const DumpOptions& options,
                        DumpProgress* progress = nullptr);
// The same below an existing folder given by its path.
DumpReport dump_project(File& file, const std::filesystem::path& base, const DumpOptions& options,
                        DumpProgress* progress = nullptr);
