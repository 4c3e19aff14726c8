// vorlen-dump: prints projects' records and their clip and layer listings, and
// writes their frames to PNG files.

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <tbb/global_control.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "base/diagnostic_sink.hpp"
#include "container/file.hpp"
#include "container/mmap.hpp"
#include "container/project_path.hpp"
#include "data/clip.hpp"
#include "diagnostics/dump_names.hpp"
#include "diagnostics/frame_dump.hpp"
#include "diagnostics/output_folder.hpp"
#include "layer/layer.hpp"
#include "tools/dump_batch.hpp"
#include "tools/dump_plan.hpp"
#include "tools/dump_progress.hpp"
#include "tools/stop_signals.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int exit_ok = 0;
constexpr int exit_failed = 1;  // a project could not be read or the pictures not written
constexpr int exit_usage = 2;

constexpr const char* usage_text =
    "usage: vorlen-dump [-h] [--version] [--list] [--mark] [--unique | --xsheet]\n"
    "                   [--sheet | --sheet-only] [-o DIR] [--clip NAME]... [--layer NAME]...\n"
    "                   [--frames FIRST:LAST] [--quiet] [--strict] [--sync] [--jobs N]\n"
    "                   [--compression fast|default|small] PATH...\n"
    "\n"
    "Prints the project's information record and its clips and layers, then writes\n"
    "every frame of every layer as a PNG file to DIR/dump_<clip>/<layer>/.\n"
    "\n"
    "Given several projects or a folder (searched for *.vorlen files), dumps each\n"
    "project to DIR/<project name>/, several at a time, and ends with a summary.\n"
    "\n"
    "options:\n"
    "  -o, --output DIR     folder to write the pictures into (created if missing;\n"
    "                       default: the current folder)\n"
    "  --mark               write only the frames from each clip's mark-in to its\n"
    "                       mark-out position, to DIR/markin_markout_<clip>/<layer>/\n"
    "  --unique             write each stored frame that the positions show once, as\n"
    "                       <layer>_e<entry>.png (identical pictures once), and the clip's\n"
    "                       exposure sheets exposure.json and exposure.csv, over the\n"
    "                       positions of all the clip's layers' entries, first to\n"
    "                       last (with --mark: its mark range)\n"
    "  --xsheet             write only the exposure sheets that --unique writes\n"
    "  --sheet              also write each clip's contact sheet, DIR/sheet_<clip>.png:\n"
    "                       a row of thumbnails per layer, a column per position of\n"
    "                       the clip's frame range (with --mark: its mark range),\n"
    "                       held and empty positions marked\n"
    "  --sheet-only         write only the contact sheets\n"
    "  --list               print the records and the listing only; write no pictures\n"
    "  --clip NAME          only the clip of this name (repeatable)\n"
    "  --layer NAME         only layers of this name or ASCII name (repeatable)\n"
    "  --frames FIRST:LAST  only the timeline positions FIRST to LAST, both included\n"
    "                       (either may be left out: 10: or :-1)\n"
    "  --quiet              print nothing on stdout; progress, damaged frames and\n"
    "                       errors still go to stderr\n"
    "  --strict             a project with a damaged frame fails (exit status 1);\n"
    "                       damaged frames are reported on stderr either way\n"
    "  --sync               flush each picture to the disk before it takes its name\n"
    "  --jobs N             cores to use: a project's frames are decoded and encoded\n"
    "                       on N cores; a batch dumps N projects at once, each on\n"
    "                       its share (default: the number of cores)\n"
    "  --compression LEVEL  fast, default or small: the same pixels, written faster\n"
    "                       or into smaller files (default: default)\n"
    "  --version            show the version and exit\n"
    "  -h, --help           show this help and exit\n"
    "\n"
    "Pictures appear whole: each is written to a temporary file beside it and renamed\n"
    "into place. Symbolic links inside DIR are never followed. SIGINT or SIGTERM stops\n"
    "after the pictures under way, with a summary; a second one stops at once.\n"
    "\n"
    "exit status: 0 on success, 1 when a project cannot be read, the pictures or\n"
    "stdout cannot be written (or, with --strict, a frame is damaged), 2 on a usage\n"
    "error, 130 or 143 when stopped by SIGINT or SIGTERM.\n";

struct Options {
    std::vector<std::string> paths;
    std::string output = ".";
    bool mark = false;
    bool list_only = false;
    bool quiet = false;
    bool strict = false;
    bool sync = false;
    bool unique = false;  // each drawing once, with the exposure sheets
    bool xsheet = false;  // the exposure sheets alone
    bool sheet = false;       // the contact sheets too
    bool sheet_only = false;  // the contact sheets alone
    bool plan_only = false;  // print the batch's plan as JSON lines, dump nothing
    std::vector<std::string> clips;
    std::vector<std::string> layers;
    std::string frames;
    unsigned jobs = 0;
    int status_fd = -1;  // set for a project of a batch: where its progress goes
    std::string into;    // set for a project of a batch: its folder below the output folder
    int threads = 0;     // cores of one project; 0: --jobs
    pid_t parent = 0;    // end with this parent process (for a tool that runs us)
    std::string compression = "default";
};

int usage_error(const std::string& message) {
    std::fprintf(stderr, "vorlen-dump: %s\n%s", message.c_str(), usage_text);
    return exit_usage;
}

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
OutputFolder open_output(const Options& options) {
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

std::optional<std::int64_t> parse_position(const std::string& text) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

// "A:B", ":B" or "A:"; nullopt when malformed or A > B.
std::optional<FrameRange> parse_frames(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) return std::nullopt;
    FrameRange range{std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()};
    const std::string a = text.substr(0, colon), b = text.substr(colon + 1);
    if (!a.empty()) {
        const auto v = parse_position(a);
        if (!v) return std::nullopt;
        range.first = *v;
    }
    if (!b.empty()) {
        const auto v = parse_position(b);
        if (!v) return std::nullopt;
        range.last = *v;
    }
    if (range.first > range.last) return std::nullopt;
    return range;
}

// Dumps one project; prints errors on stderr (or sends them to the batch).
int run_project(const std::string& project, const Options& options, const std::optional<FrameRange>& frames) {
    std::unique_ptr<StatusChannel> status;
    if (options.status_fd >= 0) status = std::make_unique<StatusChannel>(options.status_fd);
    // "vorlen-dump: <subject>: <message>" on stderr, or the message to the batch, which
    // names the project itself.
    auto fail = [&](const std::string& subject, const std::string& message) {
        std::fflush(stdout);
        if (status) {
            status->error(message);
        } else {
            std::fprintf(stderr, "vorlen-dump: %s: %s\n", subject.c_str(), message.c_str());
        }
        return exit_failed;
    };

    if (const std::string problem = check_project_path(project); !problem.empty()) return fail(project, problem);
    std::optional<OutputFolder> folder;
    if (!options.list_only) {
        try {
            folder.emplace(open_output(options));
        } catch (const OutputError& e) {
            return status ? fail(project, e.what()) : fail(e.path1().string(), e.problem());
        }
    }
    // Every thread the dump runs on (decoding, encoding, strips of a frame) is oneTBB's.
    // The limit stays until the process ends: lifting it starts a worker on the way out.
    const std::size_t cores = options.threads > 0 ? static_cast<std::size_t>(options.threads) : options.jobs;
    static const auto* const threads =
        new tbb::global_control(tbb::global_control::max_allowed_parallelism, std::max<std::size_t>(1, cores));
    (void)threads;

    StderrSink to_stderr;
    ScopedSink sink(to_stderr);
    StopSignalControl stop;
    const bool terminal = isatty(STDERR_FILENO) != 0;
    std::uint64_t damaged = 0;
    std::string first_damage;
    DumpOptions dump;
    dump.mark = options.mark;
    dump.clips = options.clips;
    dump.layers = options.layers;
    dump.frames = frames;
    dump.out = options.quiet ? nullptr : stdout;
    dump.control = &stop;
    dump.sync = options.sync;
    dump.unique = options.unique || options.xsheet;
    dump.sheets_only = options.xsheet;
    dump.contact_sheets = options.sheet || options.sheet_only;
    dump.contact_sheets_only = options.sheet_only;
    dump.on_damaged = [&](const DamagedFrame& frame) {
        const std::string where = frame.clip != nullptr ? fmt::format("clip \"{}\", ", frame.clip->name) : "";
        const std::string text = fmt::format("{}layer \"{}\", position {}: damaged frame ({})", where, frame.layer.name,
                                             frame.position, frame.reason);
        if (damaged++ == 0) first_damage = text;
        std::fflush(stdout);
        // On a terminal the progress line is cleared first.
        std::fprintf(stderr, "%svorlen-dump: %s: %s\n", terminal ? "\r\033[K" : "", project.c_str(), text.c_str());
        if (status) status->damaged();
    };
    dump.compression = png_compression_named(options.compression).value_or(PngCompression::standard);
    try {
        mio::mmap_source mapping(project);
        File file(mapping);
        if (options.list_only) {
            print_listing(file, dump, true);
            return stdout_written() ? exit_ok : exit_failed;
        }
        print_listing(file, dump, false);
        LayerProgress layer_progress(stderr);
        DumpProgress* progress = status ? static_cast<DumpProgress*>(status.get()) : &layer_progress;
        const DumpReport report = dump_project(file, *folder, dump, progress);
        const bool printed = stdout_written();
        for (const std::string& name : report.unmatched) {
            std::fprintf(stderr, "vorlen-dump: %s: no %s in the project\n", project.c_str(), name.c_str());
        }
        if (report.stopped) {
            std::fprintf(stderr, "vorlen-dump: %s: stopped by %s: %llu frames written\n", project.c_str(),
                         stop_signal_name(stop_signal()), static_cast<unsigned long long>(report.frames_written));
            return 128 + stop_signal();
        }
        if (report.frames_failed > 0) {
            return fail(project, fmt::format("{} of the pictures could not be written, the first: {}",
                                             report.frames_failed, report.first_failure));
        }
        if (damaged > 0 && options.strict) {
            return fail(project, fmt::format("{} damaged frames, the first: {}", damaged, first_damage));
        }
        if (damaged > 0) std::fprintf(stderr, "vorlen-dump: %s: %llu damaged frames\n", project.c_str(),
                                      static_cast<unsigned long long>(damaged));
        return printed ? exit_ok : exit_failed;
    } catch (const std::exception& e) {
        return fail(project, e.what());
    }
}

std::string self_path(const char* argv0) {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(argv0) : self.string();
}

}  // namespace

int main(int argc, char** argv) {
    install_stop_handlers();
    Options options;
    bool show_version = false;
    CLI::App app{"vorlen-dump", "vorlen-dump"};
    app.set_help_flag("-h,--help");
    app.allow_extras();
    app.add_option("-o,--output", options.output);
    app.add_flag("--mark", options.mark);
    app.add_flag("--list", options.list_only);
    app.add_flag("--quiet", options.quiet);
    app.add_flag("--strict", options.strict);
    app.add_flag("--sync", options.sync);
    app.add_flag("--unique", options.unique);
    app.add_flag("--xsheet", options.xsheet);
    app.add_flag("--sheet", options.sheet);
    app.add_flag("--sheet-only", options.sheet_only);
    app.add_flag("--plan", options.plan_only)->group("");
    app.add_flag("--version", show_version);
    app.add_option("--clip", options.clips)->allow_extra_args(false);
    app.add_option("--layer", options.layers)->allow_extra_args(false);
    app.add_option("--frames", options.frames);
    app.add_option("--jobs", options.jobs);
    app.add_option("--compression", options.compression);
    app.add_option("--status-fd", options.status_fd)->group("");
    app.add_option("--threads", options.threads)->group("");
    app.add_option("--into", options.into)->group("");
    app.add_option("--die-with-parent", options.parent)->group("");
    app.add_option("PATH", options.paths);
    // An option that ends the command line without its value, in words a user expects.
    if (argc > 1) {
        const std::string last = argv[argc - 1];
        for (const auto& [name, value] : {std::pair{"-o", "folder"}, {"--output", "folder"}, {"--clip", "clip name"},
                                          {"--layer", "layer name"}, {"--frames", "range FIRST:LAST"},
                                          {"--jobs", "number"}, {"--compression", "level"}}) {
            if (last == name) return usage_error(fmt::format("{} needs a {}", name, value));
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(usage_text, stdout);
        return exit_ok;
    } catch (const CLI::ParseError& e) {
        return usage_error(e.what());
    }
    for (const std::string& extra : app.remaining()) {
        if (extra == "--") continue;
        if (extra.size() > 1 && extra[0] == '-') return usage_error("unknown option " + extra);
        return usage_error("unexpected argument " + extra);
    }
    if (show_version) {
        std::printf("vorlen-dump %s\n", VORLEN_VERSION);
        return exit_ok;
    }
    if (options.paths.empty()) return usage_error("no project file given");
    std::optional<FrameRange> frames;
    if (!options.frames.empty() || app.count("--frames") > 0) {
        frames = parse_frames(options.frames);
        if (!frames) return usage_error("--frames needs FIRST:LAST positions with FIRST <= LAST, not " + options.frames);
    }
    if (options.unique && options.xsheet) return usage_error("--unique and --xsheet exclude each other");
    if (options.sheet_only && (options.sheet || options.unique || options.xsheet))
        return usage_error("--sheet-only excludes --sheet, --unique and --xsheet");
    if (app.count("--jobs") > 0 && options.jobs == 0) return usage_error("--jobs needs a number of at least 1");
    if (!png_compression_named(options.compression)) {
        return usage_error("--compression needs fast, default or small, not " + options.compression);
    }
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    if (options.jobs == 0) options.jobs = cores;

    if (options.parent > 0) {
        // Ends with the process that started it, also when that one is killed; gone
        // already, it has left us to another parent.
        if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != options.parent) {
            std::fprintf(stderr, "vorlen-dump: the process that started it is gone\n");
            return exit_failed;
        }
    }
    if (!options.into.empty() && (options.paths.size() != 1 || safe_path_component(options.into) != options.into)) {
        return usage_error("--into needs one project and a plain folder name");
    }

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
    if (!search.any_directory && options.paths.size() == 1) return run_project(projects[0], options, frames);

    // Batch mode: the output folder is checked once, before any project starts.
    if (!options.list_only) {
        try {
            open_output(options);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "vorlen-dump: %s\n", e.what());
            return exit_failed;
        }
    }
    const unsigned running = std::max(1u, std::min<unsigned>(options.jobs, static_cast<unsigned>(projects.size())));
    std::vector<std::string> child_args;
    if (options.mark) child_args.emplace_back("--mark");
    if (options.list_only) child_args.emplace_back("--list");
    if (options.quiet) child_args.emplace_back("--quiet");
    if (options.strict) child_args.emplace_back("--strict");
    if (options.sync) child_args.emplace_back("--sync");
    if (options.unique) child_args.emplace_back("--unique");
    if (options.xsheet) child_args.emplace_back("--xsheet");
    if (options.sheet) child_args.emplace_back("--sheet");
    if (options.sheet_only) child_args.emplace_back("--sheet-only");
    for (const auto& c : options.clips) child_args.insert(child_args.end(), {"--clip", c});
    for (const auto& l : options.layers) child_args.insert(child_args.end(), {"--layer", l});
    if (frames) child_args.push_back("--frames=" + options.frames);
    child_args.push_back("--compression=" + options.compression);
    // --jobs is the number of cores the batch uses: each project gets its share for encoding.
    child_args.push_back(fmt::format("--threads={}", std::max(1u, options.jobs / running)));
    const int status = run_batch(self_path(argv[0]), child_args, options.output, plan_folders(projects),
                                 options.jobs, options.quiet);
    return search.empty_directories.empty() || status != exit_ok ? status : exit_failed;
}
