// Frame dumps to PNG files, for inspection: every stored frame of every layer, or
// each clip's mark-in to mark-out range, of all or some clips and layers.

#include "diagnostics/frame_dump.hpp"

#include <fmt/format.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <memory>
#include <string>

#include "container/file.hpp"
#include "diagnostics/dump_names.hpp"
#include "diagnostics/frame_source.hpp"
#include "diagnostics/png_writer.hpp"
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
    // frame_offset is a 32-bit value and contents a vector, so this cannot overflow.
    if (layer.contents.empty()) return {};
    return {layer.frame_offset, layer.frame_offset + static_cast<std::int64_t>(layer.contents.size()) - 1};
}

struct Job {
    std::string file_name;
    FramePixels pixels;
    bool written = false;
    std::string failure;
};

// Writes the layer's frames at the given positions to layer_dir. The lookup and the
// "Writing out" lines run in order on this thread; encoding and writing run on the
// cores of the task arena, with at most two frames per core in flight.
void dump_layer(Layer& layer, const std::string& tag, const std::string& layer_dir, const FileInfo& info, Positions positions,
                std::FILE* out, DumpProgress* progress, DumpReport& report,
                PngCompression compression = PngCompression::standard) {
    std::filesystem::create_directory(layer_dir);
    LayerFrameSource source(layer);
    if (positions.empty()) return;

    const std::string safe_layer = safe_path_component(layer.name_ascii);
    const std::uint64_t width = info.width;
    const std::uint64_t height = info.height;
    std::int64_t next = positions.first;
    bool finished = false;
    std::exception_ptr lookup_error;
    std::uint64_t done = 0;
    const auto in_flight = static_cast<std::size_t>(2 * std::max(1, tbb::this_task_arena::max_concurrency()));

    tbb::parallel_pipeline(
        in_flight,
        tbb::make_filter<void, std::shared_ptr<Job>>(
            tbb::filter_mode::serial_in_order,
            [&](tbb::flow_control& flow) -> std::shared_ptr<Job> {
                if (finished) {
                    flow.stop();
                    return nullptr;
                }
                const std::int64_t n = next;
                if (n == positions.last) {
                    finished = true;  // stops before n + 1 could overflow
                } else {
                    ++next;
                }
                auto job = std::make_shared<Job>();
                job->file_name = (std::filesystem::path(layer_dir) /
                                  fmt::format("{}_{}_{}.png", safe_layer, tag, pad_frame_number(n)))
                                     .string();
                print_line(out, "Writing out " + job->file_name);
                try {
                    job->pixels = source.at(n);
                } catch (...) {
                    // Ends the dump after the frames already under way are written.
                    lookup_error = std::current_exception();
                    finished = true;
                    flow.stop();
                    return nullptr;
                }
                if (!job->pixels) print_line(out, "bad optional access");
                return job;
            }) &
            tbb::make_filter<std::shared_ptr<Job>, std::shared_ptr<Job>>(
                tbb::filter_mode::parallel,
                [&](std::shared_ptr<Job> job) {
                    if (job->pixels) {
                        // Strips let a frame use idle cores when few frames are in flight.
                        const PngBytes png = encode_frame_png(width, height, *job->pixels,
                                                              PngSettings{.compression = compression, .strips = 0});
                        job->pixels.reset();
                        if (png.empty()) {
                            job->failure = "the picture could not be encoded";
                        } else {
                            job->failure = write_whole_file(job->file_name, png.bytes());
                            job->written = job->failure.empty();
                        }
                    }
                    return job;
                }) &
            tbb::make_filter<std::shared_ptr<Job>, void>(
                tbb::filter_mode::serial_in_order, [&](std::shared_ptr<Job> job) {
                    if (job->written) {
                        ++report.frames_written;
                    } else if (job->failure.empty()) {
                        ++report.frames_without_pixels;
                    } else {
                        if (report.frames_failed++ == 0) report.first_failure = job->file_name + ": " + job->failure;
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
    Layer* layer = nullptr;
    std::filesystem::path clip_dir;
    std::string layer_dir;
    bool clip_renamed = false;
    bool layer_renamed = false;
    bool first_of_clip = false;
    Positions positions;
};

struct ClipPlan {
    std::filesystem::path dir;
    bool selected = false;
};

}  // namespace

void print_listing(const File& file, const DumpOptions& options, bool with_info) {
    std::FILE* out = options.out;
    if (out == nullptr) return;
    if (with_info) {
        print_line(out, file.info.info_text());
    }
    for (const Clip* clip : file.clips) {
        if (!selected(options.clips, clip->name, clip->name)) continue;
        print_line(out, clip->info_text());
        for (const auto& layer : clip->layers) {
            if (!selected(options.layers, layer->name, layer->name_ascii)) continue;
            print_line(out, layer->name);
            print_line(out, layer->info_text());
        }
    }
}

DumpReport dump_project(File& file, const std::filesystem::path& base, const DumpOptions& options,
                        DumpProgress* progress) {
    DumpReport report;
    const char* label = options.mark ? "markin_markout" : "dump";

    // Folders are handed out over every clip and layer, selected or not.
    FolderNames clip_names;
    std::vector<ClipPlan> clips;
    std::vector<LayerPlan> plan;
    Selection clip_selection(options.clips), layer_selection(options.layers);
    for (Clip* clip : file.clips) {
        const std::string clip_safe = safe_path_component(fmt::format("{}_{}", label, clip->name));
        const std::string clip_folder = clip_names.claim(clip_safe);
        const bool clip_selected = clip_selection.admits(clip->name, clip->name);
        clips.push_back({base / clip_folder, clip_selected});
        FolderNames layer_names;
        bool first = true;
        for (const auto& layer : clip->layers) {
            const std::string layer_safe = safe_path_component(layer->name_ascii);
            const std::string layer_folder = layer_names.claim(layer_safe);
            if (!clip_selected || !layer_selection.admits(layer->name, layer->name_ascii)) continue;
            LayerPlan p;
            p.clip = clip;
            p.layer = layer.get();
            p.clip_dir = base / clip_folder;
            p.layer_dir = (p.clip_dir / layer_folder).string();
            p.clip_renamed = clip_folder != clip_safe;
            p.layer_renamed = layer_folder != layer_safe;
            p.first_of_clip = first;
            first = false;
            p.positions = options.mark ? Positions{clip->mark_in_pos, clip->mark_out_pos} : own_frames(*layer);
            p.positions = clipped(p.positions, options.frames);
            plan.push_back(std::move(p));
        }
    }
    clip_selection.report_unmatched("clip", report);
    layer_selection.report_unmatched("layer", report);

    if (progress != nullptr) {
        std::uint64_t total = 0;
        for (const auto& p : plan) total += std::min(p.positions.count(), std::numeric_limits<std::uint64_t>::max() - total);
        progress->planned(plan.size(), total);
    }

    print_line(options.out, file.info.info_text() + "Dumping all file contents...");
    std::size_t next_layer = 0;
    for (std::size_t c = 0; c < file.clips.size(); ++c) {
        // Without a layer selection every selected clip gets its folder, layers or not.
        if (!clips[c].selected) continue;
        const bool has_layers = next_layer < plan.size() && plan[next_layer].clip == file.clips[c];
        if (!has_layers && !options.layers.empty()) continue;
        std::filesystem::create_directory(clips[c].dir);
        for (; next_layer < plan.size() && plan[next_layer].clip == file.clips[c]; ++next_layer) {
            const LayerPlan& p = plan[next_layer];
            if (p.first_of_clip && p.clip_renamed) {
                print_line(options.out, fmt::format("Clip \"{}\" goes to {}", p.clip->name, p.clip_dir.string()));
            }
            print_line(options.out, p.layer->name);
            if (p.layer_renamed) {
                print_line(options.out, fmt::format("Layer \"{}\" goes to {}", p.layer->name, p.layer_dir));
            }
            if (progress != nullptr) progress->layer_started(next_layer + 1, plan.size(), p.layer->name, p.positions.count());
            // Pixels come straight from the mapping: a file rewritten in place is refused.
            file.check_mapping_unchanged();
            dump_layer(*p.layer, frame_tag, p.layer_dir, file.info, p.positions, options.out, progress, report,
                       options.compression);
            if (progress != nullptr) progress->layer_done();
        }
    }
    return report;
}

void Layer::dump_frames(const std::string& tag, const std::string& layer_dir, FileInfo& info) {
    DumpReport report;
    dump_layer(*this, tag, layer_dir, info, own_frames(*this), stdout, nullptr, report);
}

void Layer::dump_frames_markin_markout(const std::string& tag, const std::string& layer_dir, FileInfo& info,
                                       const std::int64_t& mark_in, const std::int64_t& mark_out) {
    DumpReport report;
    dump_layer(*this, tag, layer_dir, info, Positions{mark_in, mark_out}, stdout, nullptr, report);
}

void File::dump_file(const std::filesystem::path& base) { dump_project(*this, base, {}); }

void File::dump_file_mark(const std::filesystem::path& base) {
    DumpOptions options;
    options.mark = true;
    dump_project(*this, base, options);
}
