// vorlen-dump: prints projects' records and their clip and layer listings, and
// writes their frames to PNG files.

#include <fmt/format.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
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
#include <string>
#include <system_error>
#include <vector>

#include "base/diagnostic_sink.hpp"
#include "container/file.hpp"
#include "container/mmap.hpp"
#include "container/project_path.hpp"
#include "data/clip.hpp"
#include "export/output/output_names.hpp"
#include "diagnostics/frame_dump.hpp"
#include "export/output/output_folder.hpp"
#include "layer/layer.hpp"
#include "tools/dump_batch.hpp"
#include "tools/dump_interchange.hpp"
#include "tools/dump_options.hpp"
#include "tools/dump_plan.hpp"
#include "tools/dump_progress.hpp"
#include "tools/stop_signals.hpp"

namespace {

namespace fs = std::filesystem;

// The same checks as the Python module makes before it maps a project.
std::string check_project_path(const std::string& path) {
    try {
        return project_path_problem(path);
    } catch (const fs::filesystem_error& e) {
        return e.code().message();
    }
}

// The output folder, created if missing and proved writable, or for a project of a
// batch its own folder below it. Throws OutputError.
OutputFolder open_output(const DumpCommandOptions& options) {
    OutputFolder folder = OutputFolder::open(options.output, true);
    if (!options.into.empty()) folder = folder.subfolder(options.into);
    folder.check_writable();
    return folder;
}

// The library's diagnostic lines (the load's trace, the decoders' messages) go to
// stderr: stdout holds only what the tool prints.
class StderrSink final : public DiagnosticSink {
public:
    void line(diag_stream, std::string_view text) override {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fputc('\n', stderr);
    }
};

// Flushes stdout; false, after saying why on stderr, when what was printed did not
// all arrive. A closed pipe (| head) is not reported.
bool stdout_written() {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int error = errno;
    if (flushed && std::ferror(stdout) == 0) return true;
    if (error == EPIPE) return true;
    std::fprintf(stderr, "vorlen-dump: cannot write to standard output: %s\n",
                 error != 0 ? std::strerror(error) : "a write failed");
    return false;
}

// Where a project's errors go: "vorlen-dump: <subject>: <message>" on stderr, or the
// message alone to the batch, which names the project itself.
class ProjectErrors {
public:
    explicit ProjectErrors(StatusChannel* status) : status_(status) {}
    int fail(const std::string& subject, const std::string& message) const {
        std::fflush(stdout);
        if (status_ != nullptr) {
            status_->error(message);
        } else {
            std::fprintf(stderr, "vorlen-dump: %s: %s\n", subject.c_str(), message.c_str());
        }
        return exit_failed;
    }

private:
    StatusChannel* status_;
};

// The project's damaged frames: each on stderr as the dump meets it, counted.
class DamagedFrames {
public:
    DamagedFrames(const std::string& project, StatusChannel* status)
        : project_(project), status_(status), terminal_(isatty(STDERR_FILENO) != 0) {}

    void add(const DamagedFrame& frame) {
        const std::string where = frame.clip != nullptr ? fmt::format("clip \"{}\", ", frame.clip->name) : "";
        const std::string text = fmt::format("{}layer \"{}\", position {}: damaged frame ({})", where, frame.layer.name,
                                             frame.position, frame.reason);
        if (count_++ == 0) first_ = text;
        std::fflush(stdout);
        // On a terminal the progress line is cleared first.
        std::fprintf(stderr, "%svorlen-dump: %s: %s\n", terminal_ ? "\r\033[K" : "", project_.c_str(), text.c_str());
        if (status_ != nullptr) status_->damaged();
    }
    std::uint64_t count() const { return count_; }
    const std::string& first() const { return first_; }

private:
    const std::string& project_;
    StatusChannel* status_;
    bool terminal_;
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
    dump.out = options.quiet ? nullptr : stdout;
    dump.control = &stop;
    dump.sync = options.sync;
    dump.unique = options.unique || options.xsheet;
    dump.sheets_only = options.xsheet;
    dump.contact_sheets = options.sheet || options.sheet_only;
    dump.contact_sheets_only = options.sheet_only;
    dump.on_damaged = [&damaged](const DamagedFrame& frame) { damaged.add(frame); };
    dump.compression = png_compression_named(options.compression).value_or(PngCompression::standard);
    return dump;
}

// The exit status of a dump that ran, after its closing lines on stderr.
int dump_outcome(const std::string& project, const DumpCommandOptions& options, const DumpReport& report,
                 bool printed, const ProjectErrors& errors, const DamagedFrames& damaged) {
    for (const std::string& name : report.unmatched) {
        std::fprintf(stderr, "vorlen-dump: %s: no %s in the project\n", project.c_str(), name.c_str());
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

// The exit status of --oca or --xdts, after their closing lines on stderr.
int interchange_outcome(const std::string& project, const DumpCommandOptions& options, const InterchangeReport& report,
                        const ProjectErrors& errors) {
    for (const std::string& name : report.unmatched)
        std::fprintf(stderr, "vorlen-dump: %s: no %s in the project\n", project.c_str(), name.c_str());
    if (report.stopped) {
        std::fprintf(stderr, "vorlen-dump: %s: stopped by %s\n", project.c_str(), stop_signal_name(stop_signal()));
        return 128 + stop_signal();
    }
    if (!report.failures.empty())
        return errors.fail(project, fmt::format("{} documents could not be written, the first: {}",
                                                report.failures.size(), report.failures.front()));
    const std::string damage = fmt::format("{} damaged frames, the first: {}", report.damaged, report.first_damaged);
    if (report.damaged > 0 && options.strict) return errors.fail(project, damage);
    if (report.damaged > 0) std::fprintf(stderr, "vorlen-dump: %s: %s\n", project.c_str(), damage.c_str());
    return stdout_written() ? exit_ok : exit_failed;
}

// Prints the project's records and listing and, unless --list, writes its pictures
// into `folder`. Throws what reading the project throws.
int list_and_dump(const std::string& project, const DumpCommandOptions& options, const DumpOptions& dump,
                  const OutputFolder* folder, StatusChannel* status, const ProjectErrors& errors,
                  const DamagedFrames& damaged) {
    mio::mmap_source mapping(project);
    File file(mapping);
    if (options.list_only) {
        print_listing(file, dump, true);
        return stdout_written() ? exit_ok : exit_failed;
    }
    print_listing(file, dump, false);
    if (options.oca || options.xdts)
        return interchange_outcome(project, options, write_interchange(file, *folder, options, *dump.control), errors);
    LayerProgress layer_progress(stderr);
    DumpProgress* progress = status != nullptr ? static_cast<DumpProgress*>(status) : &layer_progress;
    const DumpReport report = dump_project(file, *folder, dump, progress);
    const bool printed = stdout_written();
    return dump_outcome(project, options, report, printed, errors, damaged);
}

// Dumps one project; prints errors on stderr (or sends them to the batch).
int run_project(const std::string& project, const DumpCommandOptions& options) {
    std::unique_ptr<StatusChannel> status;
    if (options.status_fd >= 0) status = std::make_unique<StatusChannel>(options.status_fd);
    const ProjectErrors errors(status.get());

    if (const std::string problem = check_project_path(project); !problem.empty()) return errors.fail(project, problem);
    std::optional<OutputFolder> folder;
    if (!options.list_only) {
        try {
            folder.emplace(open_output(options));
        } catch (const OutputError& e) {
            return status ? errors.fail(project, e.what()) : errors.fail(e.path1().string(), e.problem());
        }
    }
    limit_threads(options);

    StderrSink to_stderr;
    ScopedSink sink(to_stderr);
    StopSignalControl stop;
    DamagedFrames damaged(project, status.get());
    const DumpOptions dump = frame_dump_options(options, stop, damaged);
    try {
        return list_and_dump(project, options, dump, folder ? &*folder : nullptr, status.get(), errors, damaged);
    } catch (const std::exception& e) {
        return errors.fail(project, e.what());
    }
}

std::string self_path(const char* argv0) {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(argv0) : self.string();
}

// Ends with the process that started it, also when that one is killed; false when that
// one is gone already and has left us to another parent.
bool end_with_parent(pid_t parent) {
    return ::prctl(PR_SET_PDEATHSIG, SIGTERM) == 0 && ::getppid() == parent;
}

// Batch mode: each project dumped by a process of its own, a few at a time. The output
// folder is checked once, before any project starts.
int run_projects(const DumpCommandOptions& options, const std::vector<std::string>& projects, const char* argv0) {
    if (!options.list_only) {
        try {
            open_output(options);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "vorlen-dump: %s\n", e.what());
            return exit_failed;
        }
    }
    const unsigned running = std::max(1u, std::min<unsigned>(options.jobs, static_cast<unsigned>(projects.size())));
    const std::vector<std::string> child_args = batch_child_options(options, std::max(1u, options.jobs / running));
    return run_batch(self_path(argv0), child_args, options.output, plan_folders(projects), options.jobs,
                     options.quiet);
}

// The projects the paths name: one dumped here, several (or a folder's) as a batch.
int run_paths(const DumpCommandOptions& options, const char* argv0) {
    if (options.json) return print_listing_lines(options);
    const ProjectSearch search = find_projects(options.paths);
    for (const std::string& folder : search.empty_directories) {
        std::fprintf(stderr, "vorlen-dump: %s: no '*.vorlen' files in this folder\n", folder.c_str());
    }
    if (options.plan_only) {
        for (const BatchProject& p : plan_folders(search.projects)) std::printf("%s\n", plan_json_line(p).c_str());
        return stdout_written() ? exit_ok : exit_failed;
    }
    const std::vector<std::string>& projects = search.projects;
    if (projects.empty()) return exit_failed;
    if (!search.any_directory && options.paths.size() == 1) return run_project(projects[0], options);
    const int status = run_projects(options, projects, argv0);
    return search.empty_directories.empty() || status != exit_ok ? status : exit_failed;
}

}  // namespace

int main(int argc, char** argv) {
    install_stop_handlers();
    const ParsedDumpOptions parsed = parse_dump_options(argc, argv);
    if (parsed.exit_status) return *parsed.exit_status;
    const DumpCommandOptions& options = parsed.options;
    if (options.parent > 0 && !end_with_parent(options.parent)) {
        std::fprintf(stderr, "vorlen-dump: the process that started it is gone\n");
        return exit_failed;
    }
    if (!options.into.empty() && (options.paths.size() != 1 || safe_path_component(options.into) != options.into)) {
        return usage_error("--into needs one project and a plain folder name");
    }
    return run_paths(options, argv[0]);
}
