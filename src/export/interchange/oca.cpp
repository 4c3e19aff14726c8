/*
 * Writes a clip as a folder of PNG drawings with a JSON document that refers to them. write_oca
 * passes clip_drawings a callback that stores a drawing and returns its relative path; the paths
 * come back in the runs of each layer, and oca_document prints them as fileName, so pictures and
 * text agree. A run without a drawing becomes a blank frame. Layers are matched by their index in
 * the clip and listed in stack_order.
 */
#include "export/interchange/oca.hpp"

#include <map>

#include <fmt/format.h>

#include "data/clip.hpp"
#include "data/file_info.hpp"
#include "export/interchange/json_values.hpp"
#include "export/interchange/mode_names.hpp"
#include "export/interchange/stack_order.hpp"
#include "export/output/output_folder.hpp"
#include "layer/layer.hpp"

const char* oca_blending_mode(blendmode_t mode) {
    // Only modes whose formula is the common one of that name. Our modes in pairs
    // (SUB and SUBTRACT, OVERLAY and OVERLAY2) and the ones programs compute each in
    // their own way (dodge, burn, soft light, grain) stay "normal".
    switch (mode) {
        case blendmode_t::COLOR: return "normal";
        case blendmode_t::ERASE: return "erase";
        case blendmode_t::ADD: return "add";
        case blendmode_t::MULTIPLY: return "multiply";
        case blendmode_t::SCREEN: return "screen";
        case blendmode_t::DIFFERENCE: return "difference";
        case blendmode_t::DIVIDE: return "divide";
        case blendmode_t::HARDLIGHT: return "hard_light";
        case blendmode_t::DARKENONLY: return "darken";
        case blendmode_t::LIGHTENONLY: return "lighten";
        default: return "normal";
    }
}

namespace {

// A drawing's frame name: its file name without the folder and the extension.
std::string frame_name(const std::string& file) {
    // Without a slash rfind returns npos, and npos + 1 wraps to 0, so the whole name stays.
    // "ink/0001.png" becomes "0001.png" here and "0001" below.
    std::string name = file.substr(file.rfind('/') + 1);
    // The size test keeps a file called just ".png" from ending up with an empty name.
    if (name.size() > 4 && name.ends_with(".png")) name.resize(name.size() - 4);
    return name;
}

std::string frame_json(const DrawingRun& run, const FileInfo& info) {
    const bool blank = !run.drawing;
    // A blank frame has width and height 0 but keeps the position of the others, half the
    // picture's size. The run's drawing may be dereferenced only where `blank` is false.
    return fmt::format(
        "{{\"name\": {}, \"fileName\": {}, \"frameNumber\": {}, \"duration\": {}, \"opacity\": 1.0, "
        "\"position\": [{}, {}], \"width\": {}, \"height\": {}}}",
        json_string(blank ? "_blank" : frame_name(*run.drawing)), json_string(blank ? "" : *run.drawing), run.start,
        run.length, info.width / 2, info.height / 2, blank ? 0 : info.width, blank ? 0 : info.height);
}

std::string layer_json(const LayerDrawings& drawings, const FileInfo& info) {
    const Layer& layer = *drawings.layer;
    std::string frames;
    for (const DrawingRun& run : drawings.runs) {
        if (!frames.empty()) frames += ",\n        ";
        frames += frame_json(run, info);
    }
    // The raw opacity is scaled from 255: 255 gives 1.0 and 51 gives 0.2. "animated" needs more
    // than one run, so one drawing held over the whole export counts as still, while a drawing
    // followed by a blank run counts as animated.
    return fmt::format(
        "{{\"name\": {}, \"type\": \"paintlayer\", \"fileType\": \"png\", \"blendingMode\": {}, "
        "\"vorlenBlendMode\": {}, \"inheritAlpha\": {}, \"animated\": {}, \"position\": [{}, {}], "
        "\"width\": {}, \"height\": {}, \"label\": -1, \"opacity\": {}, \"visible\": {}, \"reference\": {}, "
        "\"passThrough\": false, \"childLayers\": [],\n      \"frames\": [\n        {}]}}",
        json_string(layer.name), json_string(oca_blending_mode(layer.blend_mode)),
        json_string(blend_member(layer.blend_mode)), json_bool(layer.preserve_trans),
        json_bool(drawings.runs.size() > 1), info.width / 2, info.height / 2, info.width, info.height,
        json_real(layer.opacity_raw / 255.0), json_bool(!layer.invisible), json_bool(layer.lighttable), frames);
}

// The format's default frame rate stands in for one that is not a positive number.
double frame_rate(double fps) { return fps > 0 && std::isfinite(fps) ? fps : 24.0; }

}  // namespace

std::string oca_document(const ClipExport& clip, std::span<const LayerDrawings> layers) {
    const FileInfo& info = *clip.info;
    // Keyed by the layer's index in the clip, since `layers` may hold only the chosen ones. The
    // loop below takes its order from stack_order and passes over indices that have no drawings
    // here.
    std::map<std::size_t, const LayerDrawings*> by_index;
    for (const LayerDrawings& layer : layers) by_index[layer.index] = &layer;
    std::string layers_json;
    for (const std::size_t index : stack_order(*clip.clip)) {
        const auto found = by_index.find(index);
        if (found == by_index.end()) continue;
        if (!layers_json.empty()) layers_json += ",\n    ";
        layers_json += layer_json(*found->second, info);
    }
    // The span must hold at least one position by now; write_oca makes sure of it through
    // check_positions.
    const std::int64_t last = clip.span.last();
    return fmt::format(
        "{{\"ocaVersion\": {}, \"name\": {}, \"frameRate\": {}, \"width\": {}, \"height\": {}, "
        "\"startTime\": {}, \"endTime\": {}, \"colorDepth\": \"U8\", \"backgroundColor\": [0.0, 0.0, 0.0, 0.0], "
        "\"originApp\": \"Vorlen\", \"originAppVersion\": {},\n  \"layers\": [\n    {}]}}\n",
        json_string(oca_version), json_string(clip.clip->name), json_real(frame_rate(info.fps)), info.width,
        info.height, clip.span.first(), last, json_string(clip.app_version), layers_json);
}

ExportedClip write_oca(const ClipExport& clip, const OutputFolder& out, const std::string& folder) {
    // Comes before the subfolder call, so an empty export fails without leaving a folder behind.
    check_positions(clip);
    const std::string name = folder + ".oca";
    const OutputFolder root = out.subfolder(name);
    // Layer folders by layer index. Each is opened when its first drawing arrives and stays open
    // for the next ones; a layer that stores no drawing gets no folder.
    std::map<std::size_t, OutputFolder> layer_folders;
    ExportedClip exported;
    const auto write = [&](std::size_t index, const std::string& layer_folder, const UniqueFrame& frame) {
        auto found = layer_folders.find(index);
        if (found == layer_folders.end()) found = layer_folders.emplace(index, root.subfolder(layer_folder)).first;
        write_drawing(found->second, frame.file_name, clip, frame);
        ++exported.pictures;
        // This text becomes the drawing's fileName in the document, relative to the clip's folder,
        // so it must match where write_drawing has just put the file.
        return layer_folder + "/" + frame.file_name;
    };
    const std::vector<LayerDrawings> layers = clip_drawings(*clip.clip, clip.span, clip.fetch_for, write, clip.choose);
    for (const LayerDrawings& layer : layers) exported.damaged += layer.damaged;
    // The document goes out after the drawings it names, so an export that throws halfway has not
    // written a document pointing at missing pictures.
    write_text(root, name, oca_document(clip, layers), clip.write);
    exported.document = name + "/" + name;
    return exported;
}
