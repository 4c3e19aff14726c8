#include "tools/project_run.hpp"

#include <fmt/format.h>
#include <tbb/global_control.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "base/diagnostic_sink.hpp"
#include "base/terminal_line.hpp"
#include "base/terminal_text.hpp"
#include "container/file.hpp"
#include "container/format_error.hpp"
#include "container/mmap.hpp"
#include "container/scan_watch.hpp"
#include "container/project_path.hpp"
#include "data/clip.hpp"
#include "diagnostics/frame_dump.hpp"
#include "export/output/output_folder.hpp"
#include "layer/layer.hpp"
#include "tools/dump_interchange.hpp"
#include "tools/dump_progress.hpp"
#include "tools/output_owner.hpp"
#include "tools/selection_check.hpp"
#include "tools/stop_signals.hpp"
#include "tools/terminal_stdout.hpp"

namespace {

namespace fs = std::filesystem;

// The same checks as the Python module makes before it maps a project, and one more:
// an empty file, which cannot be mapped.
std::string check_project_path(const std::string& path) {
    try {
        if (std::string problem = project_path_problem(path); !problem.empty()) return problem;
        return fs::file_size(path) == 0 ? "empty file" : "";
    } catch (const fs::filesystem_error& e) {
        return e.code().message();
    }
}

// The library's diagnostic lines go to stderr, the progress line cleared first:
// stdout holds only what the tool prints.
class StderrSink final : public DiagnosticSink {
public:
    explicit StderrSink(TerminalLine& line) : line_(line) {}
    void line(diag_stream, std::string_view text) override { line_.print(printable(text)); }

private:
    TerminalLine& line_;
};

// Flushes what the dump printed to `out` (stdout, maybe through printable_stdout); false,
// after saying why on stderr, when it did not all arrive. A closed pipe (| head) is not
// reported.
bool stdout_written(std::FILE* out) {
    if (out == nullptr) return true;
    errno = 0;
    const bool flushed = std::fflush(out) == 0 && std::fflush(stdout) == 0;
    const int error = errno;
    if (flushed && std::ferror(out) == 0 && std::ferror(stdout) == 0) return true;
    if (error == EPIPE) return true;
    std::fprintf(stderr, "vorlen-dump: cannot write to standard output: %s\n",
                 error != 0 ? std::strerror(error) : "a write failed");
    return false;
}

// Where a project's errors go: "vorlen-dump: <subject>: <message>" on stderr, or the
// message alone to the batch, which names the project itself.
class ProjectErrors {
public:
    ProjectErrors(StatusChannel* status, TerminalLine& line) : status_(status), line_(line) {}
    int fail(const std::string& subject, const std::string& message) const {
        std::fflush(stdout);
        if (status_ != nullptr) {
            status_->error(message);
        } else {
            line_.print(fmt::format("vorlen-dump: {}: {}", subject, message));
        }
        return exit_failed;
    }

private:
    StatusChannel* status_;
    TerminalLine& line_;
};

// The project's damaged frames: each on stderr as the dump meets it, counted.
class DamagedFrames {
public:
    DamagedFrames(const std::string& project, StatusChannel* status, TerminalLine& line)
        : project_(project), status_(status), line_(line) {}

    void add(const DamagedFrame& frame) {
        const std::string where =
            frame.clip != nullptr ? fmt::format("clip \"{}\", ", printable(frame.clip->name)) : "";
        const std::string text = fmt::format("{}layer \"{}\", position {}: damaged frame ({})", where,
                                             printable(frame.layer.name), frame.position, printable(frame.reason));
        if (count_++ == 0) first_ = text;
        std::fflush(stdout);
        line_.print(fmt::format("vorlen-dump: {}: {}", project_, text));
        if (status_ != nullptr) status_->damaged();
    }
    std::uint64_t count() const { return count_; }
    const std::string& first() const { return first_; }

private:
    const std::string& project_;
    StatusChannel* status_;
    TerminalLine& line_;
    std::uint64_t count_ = 0;
    std::string first_;
};

// Every thread the dump runs on (decoding, encoding, strips of a frame) is oneTBB's.
// The limit stays until the process ends: lifting it starts a worker on the way out.
void limit_threads(const DumpCommandOptions& options) {
    const std::size_t cores = options.threads > 0 ? static_cast<std::size_t>(options.threads) : options.jobs;
    static const auto* const threads =
        new tbb::global_control(tbb::global_control::max_allowed_parallelism, std::max<std::size_t>(1, cores));
    (void)threads;
}

DumpOptions frame_dump_options(const DumpCommandOptions& options, DecodeControl& stop, DamagedFrames& damaged) {
    DumpOptions dump;
    dump.mark = options.mark;
    dump.clips = options.clips;
    dump.layers = options.layers;
    dump.frames = options.frame_range;
    dump.out = options.quiet ? nullptr : printable_stdout();
    dump.control = &stop;
    dump.sync = options.sync;
    dump.unique = options.unique || options.xsheet;
    dump.sheets_only = options.xsheet;
    dump.link_holds = options.link_holds;
    dump.contact_sheets = options.sheet || options.sheet_only;
    dump.contact_sheets_only = options.sheet_only;
    dump.on_damaged = [&damaged](const DamagedFrame& frame) { damaged.add(frame); };
    dump.compression = png_compression_named(options.compression).value_or(PngCompression::standard);
    return dump;
}

// The exit status of a dump that ran, after its closing lines on stderr.
int dump_outcome(const std::string& project, const DumpCommandOptions& options, const DumpReport& report,
                 bool printed, const ProjectErrors& errors, const DamagedFrames& damaged) {
    for (const std::string& warning : report.warnings) {
        std::fprintf(stderr, "vorlen-dump: %s: warning: %s\n", project.c_str(), warning.c_str());
    }
    if (report.stopped) {
        std::fprintf(stderr, "vorlen-dump: %s: stopped by %s: %llu frames written\n", project.c_str(),
                     stop_signal_name(stop_signal()), static_cast<unsigned long long>(report.frames_written));
        return 128 + stop_signal();
    }
    if (report.frames_failed > 0) {
        return errors.fail(project, fmt::format("{} of the pictures could not be written, the first: {}",
                                                report.frames_failed, report.first_failure));
    }
    if (damaged.count() > 0 && options.strict) {
        return errors.fail(project, fmt::format("{} damaged frames, the first: {}", damaged.count(), damaged.first()));
    }
    if (damaged.count() > 0) std::fprintf(stderr, "vorlen-dump: %s: %llu damaged frames\n", project.c_str(),
                                          static_cast<unsigned long long>(damaged.count()));
    return printed ? exit_ok : exit_failed;
}

// A project read: its mapping and the File made of it, which refers to the mapping.
struct LoadedProject {
    mio::mmap_source mapping;
    std::optional<File> file;
};

// Reads the project; the load's trace lines (repeat entries) shown only with --verbose.
// Throws what reading the project throws, a damaged structure with where the file ends.
std::unique_ptr<LoadedProject> load_project(const std::string& path, bool verbose, DiagnosticSink& to_stderr) {
    auto loaded = std::make_unique<LoadedProject>();
    loaded->mapping = mio::mmap_source(path);
    NullSink silent;
    ScopedSink sink(verbose ? to_stderr : static_cast<DiagnosticSink&>(silent));
    try {
        loaded->file.emplace(loaded->mapping, [] { return stop_signal() != 0; });
    } catch (const format_error& e) {
        const std::size_t size = loaded->mapping.size();
        if (std::string(e.what()).find(fmt::format("offset {}", size)) != std::string::npos) throw;
        throw format_error(fmt::format("{} (the file ends at byte {})", e.what(), size));
    }
    return loaded;
}

// The first bytes of the project, which hold its information and clip headers: what
// the folder's record hashes.
std::string_view project_head(const mio::mmap_source& mapping) {
    constexpr std::size_t head_bytes = 1 << 20;
    return {reinterpret_cast<const char*>(mapping.data()), std::min(mapping.size(), head_bytes)};
}

// The exit status of --oca or --xdts, after their closing lines on stderr.
int interchange_outcome(const std::string& project, const DumpCommandOptions& options, const InterchangeReport& report,
                        bool printed, TerminalLine& line, const ProjectErrors& errors) {
    if (report.stopped) {
        line.print(fmt::format("vorlen-dump: {}: stopped by {}", project, stop_signal_name(stop_signal())));
        return 128 + stop_signal();
    }
    if (!report.failures.empty())
        return errors.fail(project, fmt::format("{} documents could not be written, the first: {}",
                                                report.failures.size(), printable(report.failures.front())));
    for (const std::string& clip : report.empty) {
        if (report.documents == 0) break;
        if (!options.quiet)
            line.print(fmt::format("vorlen-dump: {}: clip \"{}\" shows no selected position: no document for it",
                                   project, printable(clip)));
    }
    if (report.documents == 0)
        return errors.fail(project, "no selected clip shows a selected position: nothing written");
    const std::string damage =
        fmt::format("{} damaged frames, the first: {}", report.damaged, printable(report.first_damaged));
    if (report.damaged > 0 && options.strict) return errors.fail(project, damage);
    if (report.damaged > 0) line.print(fmt::format("vorlen-dump: {}: {}", project, damage));
    return printed ? exit_ok : exit_failed;
}

// Prints the project's records and listing and, unless --list, writes its pictures
// into `folder`.
int list_and_dump(const std::string& project, File& file, const DumpCommandOptions& options, const DumpOptions& dump,
                  const OutputFolder* folder, StatusChannel* status, TerminalLine& line, const ProjectErrors& errors,
                  const DamagedFrames& damaged) {
    if (options.list_only) {
        print_listing(file, dump, true);
        return stdout_written(dump.out) ? exit_ok : exit_failed;
    }
    print_listing(file, dump, false);
    if (options.oca || options.xdts) {
        const InterchangeReport report = write_interchange(file, *folder, options, *dump.control, dump.out);
        if (status != nullptr) {
            // A batch counts the documents and drawings as the pictures written.
            const std::uint64_t written = report.documents + report.pictures;
            status->planned(0, written);
            for (std::uint64_t i = 0; i < written; ++i) status->frame_done(i + 1, true);
            for (std::uint64_t i = 0; i < report.damaged; ++i) status->damaged();
        }
        return interchange_outcome(project, options, report, stdout_written(dump.out), line, errors);
    }
    LayerProgress layer_progress(line);
    DumpProgress* progress = status != nullptr ? static_cast<DumpProgress*>(status)
                             : options.quiet   ? nullptr
                                               : &layer_progress;
    const DumpReport report = dump_project(file, *folder, dump, progress);
    const bool printed = stdout_written(dump.out);
    return dump_outcome(project, options, report, printed, errors, damaged);
}

// Reads the project and checks the selection; then dumps it into its folder, which
// only now is created.
int read_and_dump(const std::string& project, const DumpCommandOptions& options, StatusChannel* status,
                  TerminalLine& line, const ProjectErrors& errors) {
    StderrSink to_stderr(line);
    const auto loaded = load_project(project, options.verbose, to_stderr);
    File& file = *loaded->file;
    if (const auto problem = unmatched_selection(file, options)) return errors.fail(project, *problem);
    if (const auto warning = frames_outside_layers(file, options); warning && !options.quiet) {
        line.print(fmt::format("vorlen-dump: {}: warning: {}", project, *warning));
    }
    std::optional<OwnedOutput> output;
    if (!options.list_only) {
        try {
            output.emplace(open_owned_output(options, project, project_head(loaded->mapping)));
        } catch (const OutputError& e) {
            return status ? errors.fail(project, e.what()) : errors.fail(e.path1().string(), e.problem());
        } catch (const OwnerError& e) {
            return errors.fail(project, e.what());
        }
        if (output->skipped) {
            if (status != nullptr) status->skipped();
            return exit_ok;
        }
    }
    limit_threads(options);
    ScopedSink sink(to_stderr);
    StopSignalControl stop;
    DamagedFrames damaged(project, status, line);
    const DumpOptions dump = frame_dump_options(options, stop, damaged);
    int outcome = exit_failed;
    try {
        outcome = list_and_dump(project, file, options, dump, output ? &output->folder() : nullptr, status, line,
                                errors, damaged);
    } catch (...) {
        if (output) output->abandon();
        throw;
    }
    if (output && outcome == exit_ok) output->finish();
    if (output && outcome == exit_failed) output->abandon();
    return outcome;
}

}  // namespace

int run_project(const std::string& project, const DumpCommandOptions& options) {
    std::unique_ptr<StatusChannel> status;
    if (options.status_fd >= 0) status = std::make_unique<StatusChannel>(options.status_fd);
    TerminalLine line(STDERR_FILENO);
    const ProjectErrors errors(status.get(), line);
    if (const std::string problem = check_project_path(project); !problem.empty()) return errors.fail(project, problem);
    try {
        return read_and_dump(project, options, status.get(), line, errors);
    } catch (const load_stopped&) {
        line.print(fmt::format("vorlen-dump: {}: stopped by {} while reading", printable(project),
                               stop_signal_name(stop_signal())));
        return 128 + stop_signal();
    } catch (const std::exception& e) {
        return errors.fail(project, e.what());
    }
}
