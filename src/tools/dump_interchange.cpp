/*
 * Prints projects as JSON lines and writes clips as interchange documents. For a listing, each
 * path or project found in a folder becomes one line, and a project that cannot be read becomes an
 * error line instead of ending the run. For documents, each chosen clip gets one request that is
 * handed to the writers asked for, which pull their pictures through the fetch functions made by
 * source_fetch. Those functions and the clip loop fill the same report, so damage, failures and a
 * stop all reach the caller in one place.
 */
#include "tools/dump_interchange.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <utility>

#include "base/diagnostic_sink.hpp"
#include "container/file.hpp"
#include "container/mmap.hpp"
#include "container/project_path.hpp"
#include "data/clip.hpp"
#include "diagnostics/dump_pictures.hpp"
#include "export/frames/frame_source.hpp"
#include "export/interchange/clip_drawings.hpp"
#include "export/interchange/listing.hpp"
#include "export/interchange/oca.hpp"
#include "export/interchange/xdts.hpp"
#include "export/output/output_folder.hpp"
#include "layer/layer.hpp"
#include "tools/dump_plan.hpp"

namespace {

namespace fs = std::filesystem;

struct ListingLine {
    bool ok = false;
    std::string text;
};

// The listing line of one project path.
ListingLine listing_line(const std::string& path) {
    // Everything that can throw for one project stays inside this try, so a bad project costs its
    // own line and the paths after it are still listed.
    try {
        if (const std::string problem = project_path_problem(path); !problem.empty())
            return {false, listing_error_json(path, "ValueError", problem)};
        mio::mmap_source mapping(path);
        // The file is built on the mapping, so the mapping is declared first and is released last,
        // after the text is complete.
        const File file(mapping);
        return {true, listing_json(file, path)};
    } catch (const fs::filesystem_error& e) {
        // This handler must stand before the one for std::exception, its base class, or the
        // "OSError" type would not be reached.
        return {false, listing_error_json(path, "OSError", e.what())};
    } catch (const std::exception& e) {
        return {false, listing_error_json(path, listing_error_type(e), e.what())};
    }
}

// The library's lines go to stderr with --verbose, else nowhere: stdout holds the lines.
class VerboseSink final : public DiagnosticSink {
public:
    explicit VerboseSink(bool verbose) : verbose_(verbose) {}
    void line(diag_stream, std::string_view text) override {
        // A string_view need not end in a null character, so its length is given to the format.
        if (verbose_) std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    }

private:
    bool verbose_;
};


// Each layer's frames read by a frame source of its own, kept while its frames are read;
// damaged frames noted in `damaged` (by layer and position), the first described.
FrameFetch source_fetch(const Clip& clip, Layer& layer, DecodeControl& control, InterchangeReport& report,
                        std::set<std::pair<const Layer*, std::int64_t>>& damaged) {
    // Held by a shared pointer, so copies of the returned function go on using one source. The
    // function keeps references to the clip, layer, report and set, and all of them must outlive
    // it.
    auto source = std::make_shared<LayerFrameSource>(layer, &control);
    return [source, &clip, &layer, &report, &damaged](std::int64_t position) {
        SourcedFrame frame = source->at(position);
        // The set spans both writers: a layer and position read for --oca and again for --xdts is
        // counted once, because the second emplace inserts nothing.
        if (!frame.damage.empty() && damaged.emplace(&layer, position).second) {
            if (report.damaged++ == 0)
                report.first_damaged = fmt::format("clip \"{}\", layer \"{}\", position {} ({})", clip.name,
                                                   layer.name, position, frame.damage);
        }
        return frame.pixels;
    };
}

}  // namespace

int print_listing_lines(const DumpCommandOptions& options) {
    VerboseSink sink(options.verbose);
    ScopedSink scoped(sink);
    bool all_ok = true;
    for (const std::string& path : options.paths) {
        std::error_code ec;
        std::vector<ListingLine> lines;
        // With an error code the test does not throw: a path that does not exist counts as no
        // folder and gets its error line from listing_line.
        if (fs::is_directory(path, ec)) {
            const ProjectSearch search = find_projects({path});
            for (const std::string& project : search.projects) lines.push_back(listing_line(project));
            if (search.projects.empty())
                lines.push_back({false, listing_error_json(path, "ValueError", "no '*.vorlen' files in this folder")});
        } else {
            lines.push_back(listing_line(path));
        }
        for (const ListingLine& line : lines) {
            all_ok = all_ok && line.ok;
            std::printf("%s\n", line.text.c_str());
        }
        // Flushed after each path, so a program reading the output gets these lines before the
        // next path is begun.
        std::fflush(stdout);
    }
    // A write to stdout that failed also fails the command, even when every line was "ok".
    return all_ok && std::ferror(stdout) == 0 ? exit_ok : exit_failed;
}

InterchangeReport write_interchange(File& file, const OutputFolder& folder, const DumpCommandOptions& options,
                                    DecodeControl& control, std::FILE* out) {
    InterchangeReport report;
    // Named for all clips of the file, not just the chosen ones, so that folders[c] belongs to
    // clips[c].
    const std::vector<std::string> folders = clip_folder_names(file.clips);
    std::set<std::pair<const Layer*, std::int64_t>> damaged;
    for (std::size_t c = 0; c < file.clips.size() && !report.stopped; ++c) {
        const Clip& clip = *file.clips[c];
        if (!options.clips.empty() && std::find(options.clips.begin(), options.clips.end(), clip.name) == options.clips.end())
            continue;
        ClipExport request;
        request.info = &file.info;
        request.clip = &clip;
        request.span = clip_span(clip, SpanChoice{options.mark, options.frame_range});
        if (request.span.empty()) {
            report.empty.push_back(clip.name);
            continue;
        }
        // Captures this iteration's clip by reference, so the request must not be used after the
        // loop moves on.
        request.fetch_for = [&](Layer& layer) { return source_fetch(clip, layer, control, report, damaged); };
        request.choose = layers_named(options.layers);
        request.png.compression = png_compression_named(options.compression).value_or(PngCompression::standard);
        request.write.sync = options.sync;
        request.app_version = VORLEN_VERSION;
        // A format that was not asked for is a null entry and is passed over; with both asked for,
        // the OCA folder is written before the timesheet.
        for (const auto writer : {options.oca ? &write_oca : nullptr, options.xdts ? &write_xdts : nullptr}) {
            if (writer == nullptr) continue;
            try {
                const ExportedClip exported = writer(request, folder, folders[c]);
                ++report.documents;
                report.pictures += exported.pictures;
                print_writing_out(out, (folder.path() / exported.document).string());
            } catch (const decode_stopped&) {
                // A stop is no failure of the clip: the break leaves the writers and the flag ends
                // the loop over the clips, while the report keeps what was done so far.
                report.stopped = true;
                break;
            } catch (const std::exception& e) {
                // Only this document is given up; the clip's other format and the clips after it
                // are still tried.
                report.failures.push_back(fmt::format("clip \"{}\": {}", clip.name, e.what()));
            }
        }
    }
    return report;
}
