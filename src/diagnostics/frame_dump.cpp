// The frame dump: a project's selected clips and layers written as PNG pictures (every
// position of the clip's span, or each drawing once with the exposure sheets) and the
// clips' contact sheets, as planned in dump_plan, through the sink of dump_sink. Also
// File::dump_file and Layer::dump_frames, the same dump of each layer's own entries.

#include "diagnostics/frame_dump.hpp"

#include <fmt/format.h>

#include <limits>
#include <optional>
#include <span>
#include <utility>

#include "base/diagnostic_sink.hpp"
#include "container/file.hpp"
#include "diagnostics/dump_pictures.hpp"
#include "diagnostics/dump_plan.hpp"
#include "export/output/output_folder.hpp"
#include "export/output/output_names.hpp"
#include "export/sheets/exposure_sheet.hpp"
#include "layer/layer.hpp"

namespace {

// Writes exposure.json and exposure.csv of the clip's dumped layers into its folder.
void write_sheets(const File& file, std::size_t clip_index, const ClipPlan& clip_plan,
                  std::span<const LayerPlan> layers, const OutputFolder& folder, const DumpOptions& options) {
    std::vector<SheetLayer> sheet;
    for (const LayerPlan& p : layers) sheet.push_back(SheetLayer{p.layer, p.index, p.layer_folder, p.names->files()});
    const Clip& clip = *file.clips[clip_index];
    const std::string json = exposure_json(file.info, clip, clip_index, sheet, clip_plan.positions);
    const std::string csv = exposure_csv(sheet, clip_plan.positions);
    for (const auto& [name_view, text] : {std::pair{exposure_json_name, &json}, {exposure_csv_name, &csv}}) {
        const std::string name(name_view);
        print_writing_out(options.out, (folder.path() / name).string());
        folder.write_file(name, {reinterpret_cast<const std::uint8_t*>(text->data()), text->size()},
                          WriteOptions{options.sync});
    }
}

// One project's dump: first the plan, then the clips, each layer's pictures and the
// clip's sheets.
class ProjectDump {
public:
    ProjectDump(File& file, const OutputFolder& base, const DumpOptions& options, DumpProgress* progress)
        : file_(file), base_(base), options_(options), listeners_{options, current_sink(), progress} {}

    DumpReport run() {
        plan_ = plan_dump(file_, base_.path(), options_, report_);
        steps_ = (plan_.pictures ? plan_.layers.size() : 0) + plan_.contact_sheets;  // for the progress
        announce();
        print_line(options_.out, file_.info.info_text() + "Dumping all file contents...");
        std::size_t next = 0;
        for (std::size_t c = 0; c < file_.clips.size() && !report_.stopped; ++c) {
            // Without a layer selection every selected clip gets its folder, layers or not.
            if (!plan_.clips[c].selected) continue;
            const std::size_t first = next;
            while (next < plan_.layers.size() && plan_.layers[next].clip == file_.clips[c]) ++next;
            if (first == next && !options_.layers.empty()) continue;
            dump_clip(c, std::span<const LayerPlan>(plan_.layers).subspan(first, next - first));
        }
        return std::move(report_);
    }

private:
    void announce() {
        if (listeners_.progress == nullptr) return;
        std::uint64_t total = plan_.contact_sheets;
        if (plan_.pictures) {
            for (const auto& p : plan_.layers)
                total += std::min(p.frames(), std::numeric_limits<std::uint64_t>::max() - total);
        }
        listeners_.progress->planned(steps_, total);
    }

    void dump_clip(std::size_t c, std::span<const LayerPlan> layers) {
        const ClipPlan& clip_plan = plan_.clips[c];
        if (plan_.pictures) {
            const OutputFolder clip_folder = base_.subfolder(clip_plan.folder);
            for (const LayerPlan& p : layers) {
                if (report_.stopped) break;
                dump_layer_of(p, clip_folder);
            }
            // A sheet names the pictures of every layer: a stopped clip gets none.
            if (options_.unique && !report_.stopped) write_sheets(file_, c, clip_plan, layers, clip_folder, options_);
        }
        if (!clip_plan.contact_sheet.empty() && !report_.stopped) {
            std::vector<std::size_t> indexes;
            for (const LayerPlan& p : layers) indexes.push_back(p.index);
            dump_contact_sheet(file_, *file_.clips[c], indexes, clip_plan.span, base_, clip_plan.contact_sheet,
                               listeners_, ++step_, steps_, report_);
        }
    }

    void dump_layer_of(const LayerPlan& p, const OutputFolder& clip_folder) {
        std::FILE* out = options_.out;
        if (p.first_of_clip && p.clip_renamed) {
            print_line(out, fmt::format("Clip \"{}\" goes to {}", p.clip->name, p.clip_dir.string()));
        }
        print_line(out, p.layer->name);
        if (p.layer_renamed) print_line(out, fmt::format("Layer \"{}\" goes to {}", p.layer->name, p.layer_dir));
        DumpProgress* progress = listeners_.progress;
        if (progress != nullptr) progress->layer_started(++step_, steps_, p.layer->name, p.frames());
        // Sheets alone write no picture, so they make no layer folder.
        std::optional<OutputFolder> layer_folder;
        if (!options_.sheets_only) layer_folder.emplace(clip_folder.subfolder(p.layer_folder));
        // Pixels come straight from the mapping: a file rewritten in place is refused.
        file_.check_mapping_unchanged();
        const NextFrame next = p.names ? each_drawing(*p.layer, *p.names, !options_.sheets_only)
                                       : each_position(*p.layer, std::string(dump_frame_tag), p.positions, options_.link_holds);
        dump_layer(*p.layer, next, LayerTarget{p.clip, layer_folder ? *layer_folder : clip_folder, p.layer_dir},
                   file_.info, listeners_, report_);
        if (progress != nullptr) progress->layer_done();
    }

    File& file_;
    const OutputFolder& base_;
    const DumpOptions& options_;
    DumpListeners listeners_;
    DumpReport report_;
    DumpPlan plan_;
    std::size_t steps_ = 0;
    std::size_t step_ = 0;
};

// The layer folder the caller names: its parent as named, the folder itself opened
// without following a link.
OutputFolder open_layer_dir(const std::string& layer_dir) {
    const std::filesystem::path path(layer_dir);
    const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    OutputFolder folder = OutputFolder::open(parent, false);
    return folder.subfolder(path.filename().string());
}

void dump_layer_alone(Layer& layer, const std::string& tag, const std::string& layer_dir, FileInfo& info,
                      const PositionSpan& positions) {
    const OutputFolder folder = open_layer_dir(layer_dir);
    DumpReport report;
    const DumpOptions options;
    dump_layer(layer, each_position(layer, tag, positions, false), LayerTarget{nullptr, folder, layer_dir}, info,
               DumpListeners{options, current_sink(), nullptr}, report);
}

}  // namespace

void print_listing(const File& file, const DumpOptions& options, bool with_info) {
    std::FILE* out = options.out;
    if (out == nullptr) return;
    if (with_info) print_line(out, file.info.info_text());
    file.list_layers([&](const Clip& clip) { return selected(options.clips, clip.name, clip.name); },
                     [&](const Layer& layer) { return selected(options.layers, layer.name, layer.name_ascii); },
                     [out](const std::string& text) { print_line(out, text); });
}

DumpReport dump_project(File& file, const OutputFolder& base, const DumpOptions& options, DumpProgress* progress) {
    return ProjectDump(file, base, options, progress).run();
}

DumpReport dump_project(File& file, const std::filesystem::path& base, const DumpOptions& options,
                        DumpProgress* progress) {
    return dump_project(file, OutputFolder::open(base, false), options, progress);
}

void Layer::dump_frames(const std::string& tag, const std::string& layer_dir, FileInfo& info) {
    dump_layer_alone(*this, tag, layer_dir, info, layer_span(*this));
}

void Layer::dump_frames_markin_markout(const std::string& tag, const std::string& layer_dir, FileInfo& info,
                                       const std::int64_t& mark_in, const std::int64_t& mark_out) {
    dump_layer_alone(*this, tag, layer_dir, info, PositionSpan::between(mark_in, mark_out));
}

void File::dump_file(const std::filesystem::path& base) {
    DumpOptions options;
    options.whole_layers = true;
    dump_project(*this, base, options);
}

void File::dump_file_mark(const std::filesystem::path& base) {
    DumpOptions options;
    options.whole_layers = true;
    options.mark = true;
    dump_project(*this, base, options);
}
