/*
 * Turns the clips and layers of a file into the folders, names and positions that a dump will use.
 * A first pass over the clips holds every preferred name, and a second claims the final ones.
 * Within the second pass a clip's span is settled before its layers, because a layer takes its
 * positions or drawing names from the clip plan just added. Unselected clips get a clip plan too,
 * but no layer plans.
 */
#include "diagnostics/dump_plan.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "container/file.hpp"
#include "export/output/output_names.hpp"
#include "export/sheets/exposure_sheet.hpp"
#include "layer/layer.hpp"

namespace {

// The positions of one layer: the clip's span, or for the whole layers' dump each
// layer's own entries (with `mark`, the mark range as it stands).
PositionSpan layer_positions(const Clip& clip, const Layer& layer, const ClipPlan& clip_plan,
                             const DumpOptions& options) {
    if (!options.whole_layers) return clip_plan.span;
    // With `whole_layers` the clip plan's span was left empty, so the range has to be worked out
    // here.
    const PositionSpan own =
        options.mark ? PositionSpan::between(clip.mark_in_pos, clip.mark_out_pos) : layer_span(layer);
    return own.within(options.frames);
}

// The clip's span, checked: inverted marks are a warning, too many positions for the
// pictures or the exposure sheets an error.
ClipPlan plan_clip(const Clip& clip, const std::string& folder, bool is_selected, bool pictures,
                   const DumpOptions& options, DumpReport& report) {
    // The values follow the field order of ClipPlan: folder, selected, span, positions,
    // contact_sheet.
    ClipPlan plan{folder, is_selected, {}, {}, {}};
    if (!is_selected || options.whole_layers) return plan;
    const SpanChoice choice{options.mark, options.frames};
    plan.span = clip_span(clip, choice);
    if (marks_inverted(clip, choice)) {
        report.warnings.push_back(fmt::format("clip \"{}\": its mark-out position {} lies before its mark-in "
                                              "position {}; no position selected",
                                              clip.name, clip.mark_out_pos, clip.mark_in_pos));
    }
    // Throws before the next line can expand the span into one vector element per position. A clip
    // without layers is not checked.
    if (pictures && !clip.layers.empty()) check_position_count(clip, plan.span);
    if (options.unique) plan.positions.assign(plan.span.begin(), plan.span.end());
    return plan;
}

}  // namespace

DumpPlan plan_dump(const File& file, const std::filesystem::path& base, const DumpOptions& options,
                   DumpReport& report) {
    DumpPlan plan;
    // `contact_sheets_only` has no effect unless `contact_sheets` is set as well.
    plan.pictures = !(options.contact_sheets && options.contact_sheets_only);
    FolderNames clip_names, sheet_names;
    for (const Clip* clip : file.clips) {
        clip_names.hold(clip_folder_stem(clip->name, options.mark));
        sheet_names.hold(contact_sheet_stem(clip->name), contact_sheet_extension);
    }
    for (std::size_t c = 0; c < file.clips.size(); ++c) {
        Clip* clip = file.clips[c];
        const std::string clip_safe = clip_folder_stem(clip->name, options.mark);
        // Claimed ahead of the selection test below; moving it behind that test would make the
        // names depend on the selection.
        const std::string clip_folder = clip_names.claim(clip_safe);
        const std::string sheet_name = sheet_names.claim(contact_sheet_stem(clip->name), contact_sheet_extension);
        const bool clip_selected = selected(options.clips, clip->name, clip->name);
        // Pushed for unselected clips too, so that a clip's index in the file is also its index in
        // `plan.clips`.
        plan.clips.push_back(plan_clip(*clip, clip_folder, clip_selected, plan.pictures, options, report));
        // Good for this round only: the next push_back may move the elements.
        ClipPlan& clip_plan = plan.clips.back();
        const std::vector<std::string> folders = layer_folders(*clip);
        // Turns false at the first selected layer, so after the loop `!first` means that the clip
        // has at least one.
        bool first = true;
        for (std::size_t i = 0; i < clip->layers.size(); ++i) {
            Layer* layer = clip->layers[i].get();
            if (!clip_selected || !selected(options.layers, layer->name, layer->name_ascii)) continue;
            LayerPlan p;
            p.clip = clip;
            p.clip_index = c;
            p.layer = layer;
            p.index = i;
            p.layer_folder = folders[i];
            p.clip_dir = base / clip_folder;
            p.layer_dir = (p.clip_dir / p.layer_folder).string();
            // Compared with the path-safe stem, so replacing unsafe characters alone does not
            // count as renaming.
            p.clip_renamed = clip_folder != clip_safe;
            p.layer_renamed = p.layer_folder != safe_path_component(layer->name_ascii);
            p.first_of_clip = first;
            first = false;
            if (options.unique) {
                // A layer gets either `names` or `positions`, and LayerPlan::frames() counts by
                // whichever is in use.
                p.names = std::make_unique<UniqueFrameNames>(*layer, clip_plan.positions);
            } else {
                p.positions = layer_positions(*clip, *layer, clip_plan, options);
            }
            plan.layers.push_back(std::move(p));
        }
        // One contact sheet per selected clip that has a selected layer.
        if (options.contact_sheets && clip_selected && !first) {
            clip_plan.contact_sheet = sheet_name;
            ++plan.contact_sheets;
        }
    }
    return plan;
}
