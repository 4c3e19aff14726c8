#include "tools/dump_options.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <thread>
#include <utility>

#include "export/png/png_writer.hpp"

namespace {

constexpr const char* usage_text =
    "usage: vorlen-dump [-h] [--version] [--list] [--mark] [--unique | --xsheet]\n"
    "                   [--sheet | --sheet-only] [-o DIR] [--clip NAME]... [--layer NAME]...\n"
    "                   [--frames FIRST:LAST] [--quiet] [--strict] [--sync] [--jobs N]\n"
    "                   [--compression fast|default|small] [--link-holds] PATH...\n"
    "\n"
    "Prints the project's information record and its clips and layers, then writes\n"
    "every layer's picture at each position of its clip as a PNG file to\n"
    "DIR/dump_<clip>/<layer>/. A clip's positions, for every output: its mark-in to\n"
    "its mark-out when both marks are set, else its layers' entries, first to last;\n"
    "--mark and --frames narrow them. A clip of over a million positions is refused\n"
    "(narrow it with --frames); inverted marks are a warning.\n"
    "\n"
    "Given several projects or a folder (searched for *.vorlen files), dumps each\n"
    "project to DIR/<project name>/, several at a time, and ends with a summary.\n"
    "\n"
    "options:\n"
    "  -o, --output DIR     folder to write the pictures into (created if missing;\n"
    "                       default: the current folder)\n"
    "  --mark               each clip's mark-in to mark-out positions (set or not),\n"
    "                       to DIR/markin_markout_<clip>/<layer>/\n"
    "  --unique             write each stored frame that the positions show once, as\n"
    "                       <layer>_e<entry>.png (identical pictures once), and the clip's\n"
    "                       exposure sheets exposure.json and exposure.csv\n"
    "  --xsheet             write only the exposure sheets that --unique writes\n"
    "  --sheet              also write each clip's contact sheet, DIR/sheet_<clip>.png:\n"
    "                       a row of thumbnails per layer, a column per position,\n"
    "                       held and empty positions marked\n"
    "  --sheet-only         write only the contact sheets\n"
    "  --link-holds         a position showing the drawing of an earlier one (or,\n"
    "                       like it, nothing) becomes a hard link to its picture\n"
    "                       (a copy where the file system has no links)\n"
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

// Every option, the hidden ones a batch passes to its projects' processes included.
void add_options(CLI::App& app, DumpCommandOptions& options, bool& show_version) {
    app.set_help_flag("-h,--help");
    app.allow_extras();
    app.add_option("-o,--output", options.output);
    app.add_flag("--mark", options.mark);
    app.add_flag("--list", options.list_only);
    app.add_flag("--quiet", options.quiet);
    app.add_flag("--strict", options.strict);
    app.add_flag("--sync", options.sync);
    app.add_flag("--unique", options.unique);
    app.add_flag("--link-holds", options.link_holds);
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
}

// An option that ends the command line without its value, in words a user expects.
std::optional<std::string> missing_value(int argc, char** argv) {
    if (argc <= 1) return std::nullopt;
    const std::string last = argv[argc - 1];
    for (const auto& [name, value] : {std::pair{"-o", "folder"}, {"--output", "folder"}, {"--clip", "clip name"},
                                      {"--layer", "layer name"}, {"--frames", "range FIRST:LAST"},
                                      {"--jobs", "number"}, {"--compression", "level"}}) {
        if (last == name) return fmt::format("{} needs a {}", name, value);
    }
    return std::nullopt;
}

// A word of the command line that is no option we know nor a path.
std::optional<std::string> unknown_argument(const CLI::App& app) {
    for (const std::string& extra : app.remaining()) {
        if (extra == "--") continue;
        if (extra.size() > 1 && extra[0] == '-') return "unknown option " + extra;
        return "unexpected argument " + extra;
    }
    return std::nullopt;
}

// What is wrong with the options' values, in the order the checks are made; nullopt
// when nothing is. Parses --frames into frame_range.
std::optional<std::string> value_problem(const CLI::App& app, DumpCommandOptions& options) {
    if (options.paths.empty()) return "no project file given";
    if (!options.frames.empty() || app.count("--frames") > 0) {
        options.frame_range = parse_frames(options.frames);
        if (!options.frame_range) return "--frames needs FIRST:LAST positions with FIRST <= LAST, not " + options.frames;
    }
    if (options.unique && options.xsheet) return "--unique and --xsheet exclude each other";
    if (options.sheet_only && (options.sheet || options.unique || options.xsheet))
        return "--sheet-only excludes --sheet, --unique and --xsheet";
    if (app.count("--jobs") > 0 && options.jobs == 0) return "--jobs needs a number of at least 1";
    if (!png_compression_named(options.compression))
        return "--compression needs fast, default or small, not " + options.compression;
    return std::nullopt;
}

}  // namespace

int usage_error(const std::string& message) {
    std::fprintf(stderr, "vorlen-dump: %s\n%s", message.c_str(), usage_text);
    return exit_usage;
}

ParsedDumpOptions parse_dump_options(int argc, char** argv) {
    ParsedDumpOptions parsed;
    DumpCommandOptions& options = parsed.options;
    bool show_version = false;
    CLI::App app{"vorlen-dump", "vorlen-dump"};
    add_options(app, options, show_version);
    if (const auto problem = missing_value(argc, argv)) {
        parsed.exit_status = usage_error(*problem);
        return parsed;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(usage_text, stdout);
        parsed.exit_status = exit_ok;
        return parsed;
    } catch (const CLI::ParseError& e) {
        parsed.exit_status = usage_error(e.what());
        return parsed;
    }
    if (const auto problem = unknown_argument(app)) {
        parsed.exit_status = usage_error(*problem);
        return parsed;
    }
    if (show_version) {
        std::printf("vorlen-dump %s\n", VORLEN_VERSION);
        parsed.exit_status = exit_ok;
        return parsed;
    }
    if (const auto problem = value_problem(app, options)) {
        parsed.exit_status = usage_error(*problem);
        return parsed;
    }
    if (options.jobs == 0) options.jobs = std::max(1u, std::thread::hardware_concurrency());
    return parsed;
}

std::vector<std::string> batch_child_options(const DumpCommandOptions& options, unsigned threads) {
    std::vector<std::string> args;
    if (options.mark) args.emplace_back("--mark");
    if (options.list_only) args.emplace_back("--list");
    if (options.quiet) args.emplace_back("--quiet");
    if (options.strict) args.emplace_back("--strict");
    if (options.sync) args.emplace_back("--sync");
    if (options.unique) args.emplace_back("--unique");
    if (options.link_holds) args.emplace_back("--link-holds");
    if (options.xsheet) args.emplace_back("--xsheet");
    if (options.sheet) args.emplace_back("--sheet");
    if (options.sheet_only) args.emplace_back("--sheet-only");
    for (const auto& c : options.clips) args.insert(args.end(), {"--clip", c});
    for (const auto& l : options.layers) args.insert(args.end(), {"--layer", l});
    if (options.frame_range) args.push_back("--frames=" + options.frames);
    args.push_back("--compression=" + options.compression);
    // --jobs is the number of cores the batch uses: each project gets its share for encoding.
    args.push_back(fmt::format("--threads={}", threads));
    return args;
}
