/*
 * Turns a clip into per-layer runs of named drawings in two passes. The first reads a layer's
 * frames and has the writer store each distinct picture, keeping the name it returns under the
 * picture's file name. The second walks the layer's exposures and follows entry to file name to
 * writer's name, so it can only run once the first has finished. The name map is made anew for
 * each layer.
 */
#include "export/interchange/clip_drawings.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "base/limits.hpp"
#include "base/name_selection.hpp"
#include "data/clip.hpp"
#include "export/sheets/exposure_sheet.hpp"
#include "layer/layer.hpp"

// The count is checked first, so a span that is too long throws before the vector is allocated.
std::vector<std::int64_t> span_positions(const Clip& clip, const PositionSpan& span) {
    check_position_count(clip, span);
    return std::vector<std::int64_t>(span.begin(), span.end());
}

// No names gives an empty function, which clip_drawings takes as no filter.
LayerChoice layers_named(std::vector<std::string> names) {
    if (names.empty()) return {};
    return [names = std::move(names)](const Layer& layer) { return selected(names, layer.name, layer.name_ascii); };
}

namespace {

// The runs of one layer, drawings named as the writer named them; neighbours that show
// one drawing (identical pictures of two stored frames) become one run.
void name_runs(LayerDrawings& out, const SheetLayer& sheet, const PositionSpan& span,
               const std::map<std::string, std::string>& written) {
    const Exposures exposures(*sheet.layer);
    // A set, so an unreadable entry shown in several runs counts once.
    std::set<std::size_t> damaged;
    for (const ExposureRun& run : exposures.runs(span.first(), span.count())) {
        std::optional<std::string> drawing;
        if (run.entry) {
            const auto file = sheet.files.find(*run.entry);
            const auto name = file == sheet.files.end() ? written.end() : written.find(file->second);
            if (name != written.end())
                drawing = name->second;
            else
                damaged.insert(*run.entry);
        }
        // Names are compared, not entries: runs of 2 and 3 positions whose entries share a picture
        // become one of 5. Adjacent runs without a drawing join too, damaged or not.
        if (!out.runs.empty() && out.runs.back().drawing == drawing) {
            out.runs.back().length += run.length;
        } else {
            out.runs.push_back(DrawingRun{run.start, run.length, std::move(drawing)});
        }
    }
    out.damaged = damaged.size();
}

}  // namespace

std::vector<LayerDrawings> clip_drawings(const Clip& clip, const PositionSpan& span,
                                         const std::function<FrameFetch(Layer&)>& fetch_for,
                                         const DrawingWriter& write, const LayerChoice& choose) {
    const std::vector<std::int64_t> positions = span_positions(clip, span);
    const std::vector<std::string> folders = layer_folders(clip);
    std::vector<LayerDrawings> layers;
    for (std::size_t i = 0; i < clip.layers.size(); ++i) {
        // Skipped layers leave gaps in the reported indexes, since i stays the stored position.
        if (!clip.layers[i] || (choose && !choose(*clip.layers[i]))) continue;
        Layer& layer = *clip.layers[i];
        // The file unique_frames named -> the name the writer gave it.
        std::map<std::string, std::string> written;
        const EntryFiles files = unique_frames(layer, positions, fetch_for(layer), [&](const UniqueFrame& frame) {
            if (frame.pixels) written[frame.file_name] = write(i, folders[i], frame);
        });
        LayerDrawings out{&layer, i, folders[i], {}, 0};
        name_runs(out, SheetLayer{&layer, i, folders[i], files}, span, written);
        layers.push_back(std::move(out));
    }
    return layers;
}
