// vorlen-dump: prints projects' records and their clip and layer listings, and
// writes their frames to PNG files.

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <stdlib.h>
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

#include "container/file.hpp"
#include "container/mmap.hpp"
#include "diagnostics/frame_dump.hpp"
#include "tools/dump_batch.hpp"
#include "tools/dump_progress.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int exit_ok = 0;
constexpr int exit_failed = 1;  // a project could not be read or the pictures not written
constexpr int exit_usage = 2;

constexpr const char* usage_text =
    "usage: vorlen-dump [-h] [--version] [--list] [--mark] [-o DIR] [--clip NAME]...\n"
    "                   [--layer NAME]... [--frames FIRST:LAST] [--quiet] [--jobs N]\n"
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
    "  --list               print the records and the listing only; write no pictures\n"
    "  --clip NAME          only the clip of this name (repeatable)\n"
    "  --layer NAME         only layers of this name or ASCII name (repeatable)\n"
    "  --frames FIRST:LAST  only the timeline positions FIRST to LAST, both included\n"
    "                       (either may be left out: 10: or :-1)\n"
    "  --quiet              print no records, listings or file lines on stdout;\n"
    "                       progress and errors still go to stderr\n"
    "  --jobs N             cores to use: a project's frames are decoded and encoded\n"
    "                       on N cores; a batch dumps N projects at once, each on\n"
    "                       its share (default: the number of cores)\n"
    "  --compression LEVEL  fast, default or small: the same pixels, written faster\n"
    "                       or into smaller files (default: default)\n"
    "  --version            show the version and exit\n"
    "  -h, --help           show this help and exit\n"
    "\n"
    "exit status: 0 on success, 1 when a project cannot be read or the pictures\n"
    "cannot be written, 2 on a usage error.\n";

struct Options {
    std::vector<std::string> paths;
    std::string output = ".";
    bool mark = false;
    bool list_only = false;
    bool quiet = false;
    std::vector<std::string> clips;
    std::vector<std::string> layers;
    std::string frames;
    unsigned jobs = 0;
    int status_fd = -1;  // set for a project of a batch: where its progress goes
    int threads = 0;     // cores of one project; 0: --jobs
    std::string compression = "default";
};

int usage_error(const std::string& message) {
    std::fprintf(stderr, "vorlen-dump: %s\n%s", message.c_str(), usage_text);
    return exit_usage;
}

// The same checks as the Python module makes before it maps a project.
std::string check_project_path(const std::string& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (!fs::exists(status)) return "Given path does not exist.";
    if (!fs::is_regular_file(status)) return "Given path is not a file.";
    if (fs::path(path).extension() != ".vorlen") return "Given path needs to point to a '*.vorlen' file.";
    return {};
}

// Creates the output folder and proves it writable by making and removing a file
// there (permission bits do not tell: root may write anywhere, and a read-only
// file system refuses everyone). Returns the problem, or nothing.
std::string prepare_output(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return "cannot create the output folder: " + ec.message();
    if (!fs::is_directory(folder, ec)) return "the output folder is not a folder";
    std::string probe = (folder / ".vorlen-dump-XXXXXX").string();
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) return std::string("the output folder is not writable: ") + std::strerror(errno);
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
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
    if (!options.list_only) {
        if (const std::string problem = prepare_output(options.output); !problem.empty()) {
            return fail(options.output, problem);
        }
    }
    // Every thread the dump runs on (decoding, encoding, strips of a frame) is oneTBB's.
    // The limit stays until the process ends: lifting it starts a worker on the way out.
    const std::size_t cores = options.threads > 0 ? static_cast<std::size_t>(options.threads) : options.jobs;
    static const auto* const threads =
        new tbb::global_control(tbb::global_control::max_allowed_parallelism, std::max<std::size_t>(1, cores));
    (void)threads;

    DumpOptions dump;
    dump.mark = options.mark;
    dump.clips = options.clips;
    dump.layers = options.layers;
    dump.frames = frames;
    dump.out = options.quiet ? nullptr : stdout;
    dump.compression = png_compression_named(options.compression).value_or(PngCompression::standard);
    try {
        mio::mmap_source mapping(project);
        File file(mapping);
        if (options.list_only) {
            print_listing(file, dump, true);
            std::fflush(stdout);
            return exit_ok;
        }
        print_listing(file, dump, false);
        LayerProgress layer_progress(stderr);
        DumpProgress* progress = status ? static_cast<DumpProgress*>(status.get()) : &layer_progress;
        const DumpReport report = dump_project(file, options.output, dump, progress);
        std::fflush(stdout);
        for (const std::string& name : report.unmatched) {
            std::fprintf(stderr, "vorlen-dump: %s: no %s in the project\n", project.c_str(), name.c_str());
        }
        if (report.frames_failed > 0) {
            return fail(project, fmt::format("{} of the pictures could not be written, the first: {}",
                                             report.frames_failed, report.first_failure));
        }
        return exit_ok;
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
    Options options;
    bool show_version = false;
    CLI::App app{"vorlen-dump", "vorlen-dump"};
    app.set_help_flag("-h,--help");
    app.allow_extras();
    app.add_option("-o,--output", options.output);
    app.add_flag("--mark", options.mark);
    app.add_flag("--list", options.list_only);
    app.add_flag("--quiet", options.quiet);
    app.add_flag("--version", show_version);
    app.add_option("--clip", options.clips)->allow_extra_args(false);
    app.add_option("--layer", options.layers)->allow_extra_args(false);
    app.add_option("--frames", options.frames);
    app.add_option("--jobs", options.jobs);
    app.add_option("--compression", options.compression);
    app.add_option("--status-fd", options.status_fd)->group("");
    app.add_option("--threads", options.threads)->group("");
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
    if (app.count("--jobs") > 0 && options.jobs == 0) return usage_error("--jobs needs a number of at least 1");
    if (!png_compression_named(options.compression)) {
        return usage_error("--compression needs fast, default or small, not " + options.compression);
    }
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    if (options.jobs == 0) options.jobs = cores;

    bool any_directory = false;
    std::vector<std::string> empty_directories;
    const std::vector<std::string> projects = find_projects(options.paths, any_directory, empty_directories);
    for (const std::string& folder : empty_directories) {
        std::fprintf(stderr, "vorlen-dump: %s: no '*.vorlen' files in this folder\n", folder.c_str());
    }
    if (projects.empty()) return exit_failed;
    if (!any_directory && projects.size() == 1) return run_project(projects[0], options, frames);

    // Batch mode: the output folder is checked once, before any project starts.
    if (!options.list_only) {
        if (const std::string problem = prepare_output(options.output); !problem.empty()) {
            std::fprintf(stderr, "vorlen-dump: %s: %s\n", options.output.c_str(), problem.c_str());
            return exit_failed;
        }
    }
    const unsigned running = std::max(1u, std::min<unsigned>(options.jobs, static_cast<unsigned>(projects.size())));
    std::vector<std::string> child_args;
    if (options.mark) child_args.emplace_back("--mark");
    if (options.list_only) child_args.emplace_back("--list");
    if (options.quiet) child_args.emplace_back("--quiet");
    for (const auto& c : options.clips) child_args.insert(child_args.end(), {"--clip", c});
    for (const auto& l : options.layers) child_args.insert(child_args.end(), {"--layer", l});
    if (frames) child_args.push_back("--frames=" + options.frames);
    child_args.push_back("--compression=" + options.compression);
    // --jobs is the number of cores the batch uses: each project gets its share for encoding.
    child_args.push_back(fmt::format("--threads={}", std::max(1u, options.jobs / running)));
    const int status = run_batch(self_path(argv[0]), child_args, plan_outputs(projects, options.output),
                                 options.jobs, options.quiet);
    return empty_directories.empty() ? status : exit_failed;
}
