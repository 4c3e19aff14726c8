/*
 * Writes a clip as numbered PNG files per layer and a timesheet that refers to them by number.
 * write_xdts passes clip_drawings a callback that numbers and stores a drawing; the number it
 * returns comes back in the runs, and track_json prints it as the cell's value. xdts_document
 * joins the tracks in stack_order, and the sheet is written after the pictures.
 */
#include "export/interchange/xdts.hpp"

#include <map>

#include <fmt/format.h>

#include "data/clip.hpp"
#include "export/interchange/json_values.hpp"
#include "export/interchange/stack_order.hpp"
#include "export/output/output_folder.hpp"

std::string xdts_drawing_name(const std::string& track, std::uint64_t number) {
    // Four digits are a minimum, not a limit: 7 gives "ink.0007.png" and 12345 gives
    // "ink.12345.png".
    return fmt::format("{}.{:04}.png", track, number);
}

namespace {

// The track's cells where they change; a track starts empty, so a leading empty run
// needs no entry.
std::string track_json(const LayerDrawings& drawings, std::size_t track, const PositionSpan& span) {
    std::string frames;
    for (const DrawingRun& run : drawings.runs) {
        if (frames.empty() && !run.drawing) continue;
        if (!frames.empty()) frames += ",\n            ";
        // Frames count from the first exported position: start -2 in a span from -5 is frame 3.
        // Unsigned subtraction gives the distance even where the signed difference would overflow.
        const auto frame = static_cast<std::uint64_t>(run.start) - static_cast<std::uint64_t>(span.first());
        frames += fmt::format("{{\"frame\": {}, \"data\": [{{\"id\": 0, \"values\": [{}]}}]}}", frame,
                              json_string(run.drawing ? *run.drawing : xdts_null_cell));
    }
    return fmt::format("{{\"trackNo\": {}, \"frames\": [{}]}}", track, frames);
}

}  // namespace

std::string xdts_document(const ClipExport& clip, std::span<const LayerDrawings> layers) {
    std::map<std::size_t, const LayerDrawings*> by_index;
    for (const LayerDrawings& layer : layers) by_index[layer.index] = &layer;
    std::string tracks;
    std::vector<std::string> names;
    for (const std::size_t index : stack_order(*clip.clip)) {
        const auto found = by_index.find(index);
        if (found == by_index.end()) continue;
        if (!tracks.empty()) tracks += ",\n        ";
        // names.size() serves as the track number. It grows only for layers that are written, so
        // the numbers have no gaps and each equals the track's place in the header's names.
        tracks += track_json(*found->second, names.size(), clip.span);
        names.push_back(found->second->folder);
    }
    return fmt::format(
        "{}\n{{\"timeTables\": [{{\"name\": {}, \"duration\": {},\n  \"fields\": [{{\"fieldId\": 0, \"tracks\": [\n"
        "        {}]}}],\n  \"timeTableHeaders\": [{{\"fieldId\": 0, \"names\": {}}}]}}],\n \"version\": 5}}\n",
        xdts_first_line, json_string(clip.clip->name), clip.span.count(), tracks, json_strings(names));
}

ExportedClip write_xdts(const ClipExport& clip, const OutputFolder& out, const std::string& folder) {
    check_positions(clip);
    const OutputFolder root = out.subfolder(folder);
    std::map<std::size_t, std::pair<OutputFolder, std::uint64_t>> tracks;  // layer -> its folder, drawings so far
    ExportedClip exported;
    const auto write = [&](std::size_t index, const std::string& track, const UniqueFrame& frame) {
        auto found = tracks.find(index);
        if (found == tracks.end()) found = tracks.emplace(index, std::pair{root.subfolder(track), 0}).first;
        // Raised before use, so each layer's first drawing is number 1.
        const std::uint64_t number = ++found->second.second;
        write_drawing(found->second.first, xdts_drawing_name(track, number), clip, frame);
        ++exported.pictures;
        // The sheet holds the plain number, "7", though the file name pads it to "0007".
        return fmt::format("{}", number);
    };
    const std::vector<LayerDrawings> layers = clip_drawings(*clip.clip, clip.span, clip.fetch_for, write, clip.choose);
    for (const LayerDrawings& layer : layers) exported.damaged += layer.damaged;
    const std::string name = folder + ".xdts";
    write_text(root, name, xdts_document(clip, layers), clip.write);
    exported.document = folder + "/" + name;
    return exported;
}
