// Frame dumps to PNG files, for inspection: every stored frame of every layer, or
// each clip's mark-in to mark-out range, of all or some clips and layers; or each
// drawing those positions show once, with the clips' exposure sheets.

#include "diagnostics/frame_dump.hpp"

#include <fmt/format.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/diagnostic_sink.hpp"
#include "container/file.hpp"
#include "export/sheets/contact_sheet.hpp"
#include "export/output/output_names.hpp"
#include "export/sheets/exposure_sheet.hpp"
#include "export/frames/frame_source.hpp"
#include "export/output/output_folder.hpp"
#include "export/frames/frame_png.hpp"
#include "export/png/png_writer.hpp"
#include "export/frames/unique_frames.hpp"
#include "layer/clip_frame_range.hpp"
#include "layer/decode_control.hpp"
#include "layer/frame_reader.hpp"
#include "layer/layer.hpp"

namespace {

constexpr const char* frame_tag = "filedump";

void print_text(std::FILE* out, const std::string& text) {
    if (out != nullptr) std::fwrite(text.data(), 1, text.size(), out);
}

void print_line(std::FILE* out, const std::string& text) {
    print_text(out, text);
    if (out != nullptr) std::fputc('\n', out);
}

// Positions first to last of one layer; none when first > last.
struct Positions {
    std::int64_t first = 0;
    std::int64_t last = -1;

    bool empty() const noexcept { return first > last; }
    // The count, saturated: a mark range may span nearly all of int64.
    std::uint64_t count() const noexcept {
        if (empty()) return 0;
        const std::uint64_t span = static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(first);
        return span == std::numeric_limits<std::uint64_t>::max() ? span : span + 1;
    }
};

Positions clipped(Positions p, const std::optional<FrameRange>& range) {
    if (range) {
        p.first = std::max(p.first, range->first);
        p.last = std::min(p.last, range->last);
    }
    return p;
}

Positions own_frames(const Layer& layer) {
    const std::optional<FrameRange> range = layer_frame_range(layer);
    return range ? Positions{range->first, range->last} : Positions{};
}

// One frame the dump found: the file it goes to and what the source said of it.
struct Found {
    std::string name;  // the file's name in the layer folder
    std::int64_t position = 0;  // where the frame was read, for the damage report
    SourcedFrame frame;
    bool write = true;  // false: no file and nothing to count (a drawing written before, or sheets only)
};

// Finds the next frame of a layer through the source; false at the end. Throws what
// the source throws.
using NextFrame = std::function<bool(LayerFrameSource&, Found&)>;

// Every position from first to last: <layer>_<tag>_<position>.png.
NextFrame each_position(const Layer& layer, const std::string& tag, Positions positions) {
    auto prefix = fmt::format("{}_{}_", safe_path_component(layer.name_ascii), tag);
    bool done = positions.empty();
    return [prefix = std::move(prefix), positions, next = positions.first, done](LayerFrameSource& source,
                                                                                Found& found) mutable {
        if (done) return false;
        const std::int64_t n = next;
        if (n == positions.last) {
            done = true;  // stops before n + 1 could overflow
        } else {
            ++next;
        }
        found.name = prefix + pad_frame_number(n) + ".png";
        found.position = n;
        found.frame = source.at(n);
        return true;
    };
}

// Each stored frame that `names` lists, read at its own position: <layer>_e<entry>.png,
// written (with `pictures`) when no earlier entry had the same pixels.
NextFrame each_drawing(const Layer& layer, UniqueFrameNames& names, bool pictures) {
    return [&layer, &names, pictures, next = std::size_t{0}](LayerFrameSource& source, Found& found) mutable {
        if (next == names.entries().size()) return false;
        const std::size_t entry = names.entries()[next++];
        found.position = names.position_of(entry);
        found.frame = source.at(found.position);
        // An earlier entry read again for the byte comparison was reported when it came.
        const UniqueFrame frame = names.add(entry, found.frame.pixels,
                                            [&](std::int64_t position) { return source.at(position).pixels; });
        found.name = frame.file_name.empty() ? entry_file_name(layer, entry) : frame.file_name;
        found.frame.pixels = frame.pixels;  // none when an earlier entry's file holds them
        found.write = pictures && !frame.same_as;
        return true;
    };
}

struct Job {
    std::string name;       // the file's name in the layer folder
    std::string file_name;  // its path, for the listing and messages
    FramePixels pixels;
    bool write = true;      // see Found::write
    bool written = false;
    std::string failure;
};

// What a dump of one layer works with, besides the layer and its frames.
struct LayerTarget {
    const Clip* clip = nullptr;  // for the damage report
    const OutputFolder& folder;  // the layer folder, opened
    std::string dir;             // its path as the listing shows it
};

// Writes the layer's frames that `next` finds into the layer folder. The lookup and
// the "Writing out" lines run in order on one thread; encoding and writing run on the
// cores of the task arena, with at most two frames per core in flight.
void dump_layer(Layer& layer, const NextFrame& next, const LayerTarget& target, const FileInfo& info,
                const DumpOptions& options, DiagnosticSink& caller_sink, DumpProgress* progress, DumpReport& report) {
    std::FILE* out = options.out;
    LayerFrameSource source(layer, options.control);

    const std::uint64_t width = info.width;
    const std::uint64_t height = info.height;
    const WriteOptions write_options{options.sync};
    bool finished = false;
    std::exception_ptr lookup_error;
    std::uint64_t done = 0;
    const auto in_flight = static_cast<std::size_t>(2 * std::max(1, tbb::this_task_arena::max_concurrency()));

    tbb::parallel_pipeline(
        in_flight,
        tbb::make_filter<void, std::shared_ptr<Job>>(
            tbb::filter_mode::serial_in_order,
            [&](tbb::flow_control& flow) -> std::shared_ptr<Job> {
                if (!finished && options.control != nullptr && options.control->should_stop()) {
                    report.stopped = true;
                    finished = true;
                }
                if (finished) {
                    flow.stop();
                    return nullptr;
                }
                Found found;
                try {
                    finished = !next(source, found);
                } catch (const decode_stopped&) {
                    report.stopped = true;
                    finished = true;
                } catch (...) {
                    // Ends the dump after the frames already under way are written.
                    lookup_error = std::current_exception();
                    finished = true;
                }
                if (finished) {
                    flow.stop();
                    return nullptr;
                }
                auto job = std::make_shared<Job>();
                job->name = std::move(found.name);
                job->file_name = (std::filesystem::path(target.dir) / job->name).string();
                job->write = found.write;
                if (job->write) print_line(out, "Writing out " + job->file_name);
                const SourcedFrame& frame = found.frame;
                if (!frame.damage.empty()) {
                    ++report.frames_damaged;
                    if (options.on_damaged) {
                        options.on_damaged(DamagedFrame{target.clip, layer, found.position, frame.damage});
                    } else {
                        for (const auto& [stream, text] : frame.lines) caller_sink.line(stream, text);
                    }
                }
                job->pixels = std::move(found.frame.pixels);
                // Pinned: the dump's line for a frame with no pixels (the text of
                // std::bad_optional_access); tests and callers match it.
                if (job->write && !job->pixels) print_line(out, "bad optional access");
                return job;
            }) &
            tbb::make_filter<std::shared_ptr<Job>, std::shared_ptr<Job>>(
                tbb::filter_mode::parallel,
                [&](std::shared_ptr<Job> job) {
                    if (job->write && job->pixels) {
                        // Strips let a frame use idle cores when few frames are in flight.
                        const PngBytes png = encode_decoded_png(width, height, *job->pixels,
                                                                PngSettings{.compression = options.compression, .strips = 0});
                        job->pixels.reset();
                        if (png.empty()) {
                            job->failure = job->file_name + ": the picture could not be encoded";
                        } else {
                            try {
                                target.folder.write_file(job->name, png.bytes(), write_options);
                                job->written = true;
                            } catch (const std::exception& e) {
                                job->failure = e.what();
                            }
                        }
                    }
                    job->pixels.reset();
                    return job;
                }) &
            tbb::make_filter<std::shared_ptr<Job>, void>(
                tbb::filter_mode::serial_in_order, [&](std::shared_ptr<Job> job) {
                    if (!job->write) {
                    } else if (job->written) {
                        ++report.frames_written;
                    } else if (job->failure.empty()) {
                        ++report.frames_without_pixels;
                    } else {
                        if (report.frames_failed++ == 0) report.first_failure = job->failure;
                    }
                    if (progress != nullptr) progress->frame_done(++done, job->written);
                }));
    if (lookup_error) std::rethrow_exception(lookup_error);
}

bool selected(const std::vector<std::string>& wanted, const std::string& a, const std::string& b) {
    return wanted.empty() || std::find(wanted.begin(), wanted.end(), a) != wanted.end() ||
           std::find(wanted.begin(), wanted.end(), b) != wanted.end();
}

// A --clip or --layer selection, which notes the names that matched something.
struct Selection {
    explicit Selection(const std::vector<std::string>& names) : wanted(names), matched(names.size()) {}

    bool admits(const std::string& a, const std::string& b) {
        for (std::size_t i = 0; i < wanted.size(); ++i) matched[i] = matched[i] || wanted[i] == a || wanted[i] == b;
        return selected(wanted, a, b);
    }

    void report_unmatched(const char* kind, DumpReport& report) const {
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            if (!matched[i]) report.unmatched.push_back(fmt::format("{} \"{}\"", kind, wanted[i]));
        }
    }

    const std::vector<std::string>& wanted;
    std::vector<bool> matched;
};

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
    Positions positions;
    std::unique_ptr<UniqueFrameNames> names;  // each drawing once: the entries to write

    std::uint64_t frames() const noexcept { return names ? names->entries().size() : positions.count(); }
};

struct ClipPlan {
    std::string folder;
    bool selected = false;
    std::vector<std::int64_t> positions;  // each drawing once: the positions its sheet covers
};

// The positions of `range` that the options select: the clip's mark range instead with
// `mark`, within `frames`.
Positions selected_span(const Clip& clip, const DumpOptions& options, std::optional<FrameRange> range) {
    Positions span;
    if (options.mark) {
        span = {clip.mark_in_pos, clip.mark_out_pos};
    } else if (range) {
        span = {range->first, range->last};
    }
    return clipped(span, options.frames);
}

// The positions an exposure sheet of the clip covers: the mark range (with `mark`) or
// those of all its layers' entries, within the selected frames.
std::vector<std::int64_t> sheet_positions(const Clip& clip, const DumpOptions& options) {
    const Positions span = selected_span(clip, options, layers_frame_range(clip));
    if (span.count() > max_sheet_positions) {
        throw std::length_error(fmt::format("clip \"{}\": {} positions selected, more than the {} an exposure sheet "
                                            "covers; choose fewer positions",
                                            clip.name, span.count(), max_sheet_positions));
    }
    std::vector<std::int64_t> positions;
    positions.reserve(span.count());
    for (std::uint64_t i = 0; i < span.count(); ++i)
        positions.push_back(static_cast<std::int64_t>(static_cast<std::uint64_t>(span.first) + i));
    return positions;
}

// Writes exposure.json and exposure.csv of the clip's dumped layers into its folder.
void write_sheets(const File& file, std::size_t clip_index, const ClipPlan& clip_plan,
                  std::span<const LayerPlan> layers, const OutputFolder& folder, const DumpOptions& options) {
    std::vector<SheetLayer> sheet;
    for (const LayerPlan& p : layers) sheet.push_back(SheetLayer{p.layer, p.index, p.layer_folder, p.names->files()});
    const Clip& clip = *file.clips[clip_index];
    const std::string json = exposure_json(file.info, clip, clip_index, sheet, clip_plan.positions);
    const std::string csv = exposure_csv(sheet, clip_plan.positions);
    for (const auto& [name, text] : {std::pair{"exposure.json", &json}, {"exposure.csv", &csv}}) {
        print_line(options.out, "Writing out " + (folder.path() / name).string());
        folder.write_file(name, {reinterpret_cast<const std::uint8_t*>(text->data()), text->size()},
                          WriteOptions{options.sync});
    }
}

// The sheet's positions [start, stop): the clip's frame range or mark range, within
// `frames`; nullopt when none is left. An end at the largest position is cut one short
// of it, which the sheet's size cap never reaches anyway.
std::optional<std::pair<std::int64_t, std::int64_t>> contact_sheet_span(const Clip& clip, const DumpOptions& options) {
    const Positions span = selected_span(clip, options, clip_frame_range(clip));
    if (span.empty()) return std::nullopt;
    const std::int64_t stop = span.last == std::numeric_limits<std::int64_t>::max() ? span.last : span.last + 1;
    return std::pair{span.first, stop};
}

// Writes the clip's contact sheet of the planned layers as `name` into `base`.
// `step` of `steps` for the progress.
void write_contact_sheet(File& file, const Clip& clip, std::span<const LayerPlan> layers, const OutputFolder& base,
                         const std::string& name, const DumpOptions& options, std::size_t step, std::size_t steps,
                         DumpProgress* progress, DumpReport& report) {
    if (progress != nullptr) progress->layer_started(step, steps, name, 1);
    const std::string file_name = (base.path() / name).string();
    bool written = false;
    if (const auto span = contact_sheet_span(clip, options)) {
        SheetOptions sheet_options;
        sheet_options.start = span->first;
        sheet_options.stop = span->second;
        for (const LayerPlan& p : layers) sheet_options.layers.push_back(p.index);
        FrameReader reader(default_cache_bytes);  // as a project opened in Python keeps
        DecodeControl never;  // asks for no stop
        DecodeControl& control = options.control != nullptr ? *options.control : never;
        file.check_mapping_unchanged();
        std::optional<ContactSheet> sheet;
        try {
            sheet = make_contact_sheet(clip, file.info.width, file.info.height, reader, control, sheet_options);
        } catch (const decode_stopped&) {
            report.stopped = true;
        }
        if (sheet) {
            print_line(options.out, "Writing out " + file_name);
            const PngBytes png = encode_sheet_png(*sheet);
            std::string failure;
            if (png.empty()) {
                failure = file_name + ": the picture could not be encoded";
            } else {
                try {
                    base.write_file(name, png.bytes(), WriteOptions{options.sync});
                    written = true;
                } catch (const std::exception& e) {
                    failure = e.what();
                }
            }
            if (written) {
                ++report.frames_written;
            } else if (report.frames_failed++ == 0) {
                report.first_failure = failure;
            }
        }
    }
    if (progress != nullptr) {
        progress->frame_done(1, written);
        progress->layer_done();
    }
}

}  // namespace

void print_listing(const File& file, const DumpOptions& options, bool with_info) {
    std::FILE* out = options.out;
    if (out == nullptr) return;
    if (with_info) {
        print_line(out, file.info.info_text());
    }
    file.list_layers([&](const Clip& clip) { return selected(options.clips, clip.name, clip.name); },
                     [&](const Layer& layer) { return selected(options.layers, layer.name, layer.name_ascii); },
                     [out](const std::string& text) { print_line(out, text); });
}

namespace {

// One project's dump: first the plan (every folder and file name, handed out over
// every clip and layer, selected or not), then the clips, each layer's pictures and
// the clip's sheets.
class ProjectDump {
public:
    ProjectDump(File& file, const OutputFolder& base, const DumpOptions& options, DumpProgress* progress)
        : file_(file), base_(base), options_(options), progress_(progress), caller_sink_(current_sink()) {}

    DumpReport run() {
        plan_layers();
        plan_contact_sheets();
        announce();
        print_line(options_.out, file_.info.info_text() + "Dumping all file contents...");
        std::size_t next = 0;
        for (std::size_t c = 0; c < file_.clips.size() && !report_.stopped; ++c) {
            // Without a layer selection every selected clip gets its folder, layers or not.
            if (!clips_[c].selected) continue;
            const std::size_t first = next;
            while (next < layers_.size() && layers_[next].clip == file_.clips[c]) ++next;
            if (first == next && !options_.layers.empty()) continue;
            dump_clip(c, std::span<const LayerPlan>(layers_).subspan(first, next - first));
        }
        return std::move(report_);
    }

private:
    void plan_layers() {
        const char* label = options_.mark ? "markin_markout" : "dump";
        FolderNames clip_names;
        Selection clip_selection(options_.clips), layer_selection(options_.layers);
        for (std::size_t c = 0; c < file_.clips.size(); ++c) {
            Clip* clip = file_.clips[c];
            const std::string clip_safe = safe_path_component(fmt::format("{}_{}", label, clip->name));
            const std::string clip_folder = clip_names.claim(clip_safe);
            const bool clip_selected = clip_selection.admits(clip->name, clip->name);
            clips_.push_back({clip_folder, clip_selected, {}});
            if (clip_selected && options_.unique) clips_.back().positions = sheet_positions(*clip, options_);
            const std::vector<std::string> folders = layer_folders(*clip);
            bool first = true;
            for (std::size_t i = 0; i < clip->layers.size(); ++i) {
                Layer* layer = clip->layers[i].get();
                if (!clip_selected || !layer_selection.admits(layer->name, layer->name_ascii)) continue;
                LayerPlan p;
                p.clip = clip;
                p.clip_index = c;
                p.layer = layer;
                p.index = i;
                p.layer_folder = folders[i];
                p.clip_dir = base_.path() / clip_folder;
                p.layer_dir = (p.clip_dir / p.layer_folder).string();
                p.clip_renamed = clip_folder != clip_safe;
                p.layer_renamed = p.layer_folder != safe_path_component(layer->name_ascii);
                p.first_of_clip = first;
                first = false;
                if (options_.unique) {
                    p.names = std::make_unique<UniqueFrameNames>(*layer, clips_.back().positions);
                } else {
                    p.positions = clipped(
                        options_.mark ? Positions{clip->mark_in_pos, clip->mark_out_pos} : own_frames(*layer),
                        options_.frames);
                }
                layers_.push_back(std::move(p));
            }
        }
        clip_selection.report_unmatched("clip", report_);
        layer_selection.report_unmatched("layer", report_);
    }

    // One contact sheet per selected clip that has a selected layer, named apart from
    // each other after the path-safe mapping.
    void plan_contact_sheets() {
        FolderNames sheet_names;
        sheet_files_.resize(file_.clips.size());
        for (std::size_t c = 0; c < file_.clips.size(); ++c) {
            const std::string name = sheet_names.claim(safe_path_component("sheet_" + file_.clips[c]->name)) + ".png";
            const bool has_layers =
                std::any_of(layers_.begin(), layers_.end(), [&](const LayerPlan& p) { return p.clip_index == c; });
            if (options_.contact_sheets && clips_[c].selected && has_layers) {
                sheet_files_[c] = name;
                ++sheets_;
            }
        }
        pictures_ = !(options_.contact_sheets && options_.contact_sheets_only);
        steps_ = (pictures_ ? layers_.size() : 0) + sheets_;  // layers and sheets, for the progress
    }

    void announce() {
        if (progress_ == nullptr) return;
        std::uint64_t total = sheets_;
        if (pictures_) {
            for (const auto& p : layers_) total += std::min(p.frames(), std::numeric_limits<std::uint64_t>::max() - total);
        }
        progress_->planned(steps_, total);
    }

    void dump_clip(std::size_t c, std::span<const LayerPlan> layers) {
        if (pictures_) {
            const OutputFolder clip_folder = base_.subfolder(clips_[c].folder);
            for (const LayerPlan& p : layers) {
                if (report_.stopped) break;
                dump_layer_of(p, clip_folder);
            }
            // A sheet names the pictures of every layer: a stopped clip gets none.
            if (options_.unique && !report_.stopped) write_sheets(file_, c, clips_[c], layers, clip_folder, options_);
        }
        if (!sheet_files_[c].empty() && !report_.stopped) {
            write_contact_sheet(file_, *file_.clips[c], layers, base_, sheet_files_[c], options_, ++step_, steps_,
                                progress_, report_);
        }
    }

    void dump_layer_of(const LayerPlan& p, const OutputFolder& clip_folder) {
        if (p.first_of_clip && p.clip_renamed) {
            print_line(options_.out, fmt::format("Clip \"{}\" goes to {}", p.clip->name, p.clip_dir.string()));
        }
        print_line(options_.out, p.layer->name);
        if (p.layer_renamed) print_line(options_.out, fmt::format("Layer \"{}\" goes to {}", p.layer->name, p.layer_dir));
        if (progress_ != nullptr) progress_->layer_started(++step_, steps_, p.layer->name, p.frames());
        // Sheets alone write no picture, so they make no layer folder.
        std::optional<OutputFolder> layer_folder;
        if (!options_.sheets_only) layer_folder.emplace(clip_folder.subfolder(p.layer_folder));
        // Pixels come straight from the mapping: a file rewritten in place is refused.
        file_.check_mapping_unchanged();
        const NextFrame next = p.names ? each_drawing(*p.layer, *p.names, !options_.sheets_only)
                                       : each_position(*p.layer, frame_tag, p.positions);
        dump_layer(*p.layer, next, LayerTarget{p.clip, layer_folder ? *layer_folder : clip_folder, p.layer_dir},
                   file_.info, options_, caller_sink_, progress_, report_);
        if (progress_ != nullptr) progress_->layer_done();
    }

    File& file_;
    const OutputFolder& base_;
    const DumpOptions& options_;
    DumpProgress* progress_;
    DiagnosticSink& caller_sink_;
    DumpReport report_;
    std::vector<ClipPlan> clips_;
    std::vector<LayerPlan> layers_;
    std::vector<std::string> sheet_files_;  // per clip; "" for none
    std::size_t sheets_ = 0;
    bool pictures_ = true;
    std::size_t steps_ = 0;
    std::size_t step_ = 0;
};

}  // namespace

DumpReport dump_project(File& file, const OutputFolder& base, const DumpOptions& options, DumpProgress* progress) {
    return ProjectDump(file, base, options, progress).run();
}

DumpReport dump_project(File& file, const std::filesystem::path& base, const DumpOptions& options,
                        DumpProgress* progress) {
    return dump_project(file, OutputFolder::open(base, false), options, progress);
}

namespace {

// The layer folder the caller names: its parent as named, the folder itself opened
// without following a link.
OutputFolder open_layer_dir(const std::string& layer_dir) {
    const std::filesystem::path path(layer_dir);
    const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    OutputFolder folder = OutputFolder::open(parent, false);
    return folder.subfolder(path.filename().string());
}

void dump_layer_alone(Layer& layer, const std::string& tag, const std::string& layer_dir, FileInfo& info,
                      Positions positions) {
    const OutputFolder folder = open_layer_dir(layer_dir);
    DumpReport report;
    dump_layer(layer, each_position(layer, tag, positions), LayerTarget{nullptr, folder, layer_dir}, info, DumpOptions{},
               current_sink(), nullptr, report);
}

}  // namespace

void Layer::dump_frames(const std::string& tag, const std::string& layer_dir, FileInfo& info) {
    dump_layer_alone(*this, tag, layer_dir, info, own_frames(*this));
}

void Layer::dump_frames_markin_markout(const std::string& tag, const std::string& layer_dir, FileInfo& info,
                                       const std::int64_t& mark_in, const std::int64_t& mark_out) {
    dump_layer_alone(*this, tag, layer_dir, info, Positions{mark_in, mark_out});
}

void File::dump_file(const std::filesystem::path& base) { dump_project(*this, base, {}); }

void File::dump_file_mark(const std::filesystem::path& base) {
    DumpOptions options;
    options.mark = true;
    dump_project(*this, base, options);
}
