/*
 * Turns the command line into a DumpCommandOptions and, for batches and folder records, turns such
 * options back into words. Both directions walk one table whose rows carry a pointer to the field
 * they fill, so a new row is parsed and passed on without further code here. A parse binds the
 * rows to CLI11, lets it fill the fields and then checks the result step by step, where the first
 * step that ends the run sets the exit status. The way back reads the fields through the same
 * pointers, with a column of the table choosing the rows.
 */
#include "tools/dump_options.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "base/usable_cores.hpp"
#include "export/png/png_writer.hpp"
#include "tools/option_text.hpp"

namespace {

using O = DumpCommandOptions;

// name, alias, value, batch, shapes, repeatable, excludes, field, help (empty: internal)
const DumpOption option_table[] = {
    {"--output", "-o", "DIR", false, false, false, "", &O::output,
     "folder to write the pictures into (created if missing; default: the current folder)"},
    {"--mark", "", "", true, true, false, "", &O::mark,
     "write only the frames from each clip's mark-in to its mark-out position, to "
     "DIR/markin_markout_<clip>/<layer>/"},
    {"--unique", "", "", true, true, false, "--xsheet", &O::unique,
     "write each stored frame that the positions show once, as <layer>_e<entry>.png (identical pictures once), "
     "and the clip's exposure sheets exposure.json and exposure.csv"},
    {"--xsheet", "", "", true, true, false, "", &O::xsheet, "write only the exposure sheets that --unique writes"},
    {"--link-holds", "", "", true, true, false, "", &O::link_holds,
     "a position showing the drawing of an earlier one (or, like it, nothing) becomes a hard link to its "
     "picture (a copy where the file system has no links)"},
    {"--sheet", "", "", true, true, false, "", &O::sheet,
     "also write each clip's contact sheet, DIR/sheet_<clip>.png: a row of thumbnails per layer, a column per "
     "position, held and empty positions marked"},
    {"--sheet-only", "", "", true, true, false, "--sheet --unique --xsheet", &O::sheet_only,
     "write only the contact sheets"},
    {"--list", "", "", true, false, false, "", &O::list_only, "print the records and the listing only; write no pictures"},
    {"--json", "", "", false, false, false, "--list --unique --xsheet --sheet --sheet-only --oca --xdts --plan",
     &O::json,
     "print one JSON object a line per project, in the order given: its records under the names of the Python "
     "properties, or {\"ok\": false, \"error\": ...} for a project that cannot be read; write nothing"},
    {"--oca", "", "", true, true, false, "--list --unique --xsheet --sheet --sheet-only", &O::oca,
     "write each clip as an Open Cel Animation folder DIR/<clip>.oca/ (the document <clip>.oca and each drawing "
     "once, a folder per layer) over its frame range (with --mark: its mark range), instead of the frames"},
    {"--xdts", "", "", true, true, false, "--list --unique --xsheet --sheet --sheet-only", &O::xdts,
     "write each clip as an exchange timesheet DIR/<clip>/<clip>.xdts with each track's drawings as "
     "DIR/<clip>/<track>/<track>.<nnnn>.png, over the same positions as --oca, instead of the frames"},
    {"--clip", "", "NAME", true, true, true, "", &O::clips, "only the clip of this name"},
    {"--layer", "", "NAME", true, true, true, "", &O::layers, "only layers of this name or ASCII name"},
    {"--frames", "", "FIRST:LAST", true, true, false, "", &O::frames,
     "only the timeline positions FIRST to LAST, both included (either may be left out: 10: or :-1)"},
    {"--quiet", "", "", true, false, false, "--verbose", &O::quiet,
     "print nothing on stdout and no progress; damaged frames and errors still go to stderr"},
    {"--verbose", "", "", true, false, false, "", &O::verbose,
     "also show the load's trace lines (repeat entries) on stderr"},
    {"--strict", "", "", true, false, false, "", &O::strict,
     "a project with a damaged frame fails (exit status 1); damaged frames are reported on stderr either way"},
    {"--sync", "", "", true, false, false, "", &O::sync, "flush each picture to the disk before it takes its name"},
    {"--jobs", "", "N", false, false, false, "", &O::jobs,
     "cores to use: a project's frames are decoded and encoded on N cores; a batch dumps N projects at once, "
     "each on its share (default: the cores this process may run on)"},
    {"--compression", "", "LEVEL", true, true, false, "", &O::compression,
     "fast, default or small: the same pixels, written faster or into smaller files (default: default)"},
    {"--force", "", "", true, false, false, "", &O::force,
     "write into a folder that holds another project's dump (its files are replaced and removed)"},
    {"--skip-unchanged", "", "", true, false, false, "", &O::skip_unchanged,
     "leave a project whose folder holds its complete dump, by the same version and options, as it is (a "
     "stopped batch run again finishes only the rest)"},
    {"--wait", "", "", true, false, false, "", &O::wait,
     "wait for another vorlen-dump writing into DIR (or a project's folder) to end, instead of failing"},
    {"--describe-options", "", "", false, false, false, "", &O::describe, "print these options as one JSON document and exit"},
    {"--version", "", "", false, false, false, "", &O::show_version, "show the version and exit"},
    {"--help", "-h", "", false, false, false, "", std::monostate{}, "show this help and exit"},
    // The batch protocol: what a batch (this tool's or vorlen_batch) gives each project's process.
    {"--plan", "", "", false, false, false, "", &O::plan_only, ""},
    {"--status-fd", "", "FD", false, false, false, "", &O::status_fd, ""},
    {"--threads", "", "N", false, false, false, "", &O::threads, ""},
    {"--into", "", "FOLDER", false, false, false, "", &O::into, ""},
    {"--die-with-parent", "", "PID", false, false, false, "", &O::parent, ""},
};

// CLI11 takes the names of an option as one comma-separated text, so --output with its alias
// becomes "-o,--output". Either name then leads to the same option, which is why the checks below
// can count by the long name alone.
std::string cli_name(const DumpOption& option) {
    return option.alias.empty() ? std::string(option.name) : fmt::format("{},{}", option.alias, option.name);
}

// Binds every option of the table to its field.
void add_options(CLI::App& app, DumpCommandOptions& options) {
    // The --help row has no field and is not added by the loop below, so the library has to be
    // given the flag here. It answers the flag by throwing CallForHelp out of parse().
    app.set_help_flag("-h,--help");
    // Words that fit no option are collected in app.remaining() instead of ending the parse with
    // an exception, so that unknown_argument can word the message.
    app.allow_extras();
    for (const DumpOption& option : option_table) {
        const std::string name = cli_name(option);
        CLI::Option* added = std::visit(
            [&](auto field) -> CLI::Option* {
                using Field = decltype(field);
                if constexpr (std::is_same_v<Field, std::monostate>) {
                    return nullptr;
                } else if constexpr (std::is_same_v<Field, bool O::*>) {
                    // CLI11 keeps a reference to the field and writes to it during parse(), so the
                    // options object must stay where it is until parsing is over.
                    return app.add_flag(name, options.*field);
                } else {
                    // Without this limit a vector option would go on taking the words after its
                    // value: in "--clip A film.vorlen" the path would become a second clip name.
                    // Each --clip now takes one value, and repeating it appends.
                    return app.add_option(name, options.*field)->allow_extra_args(false);
                }
            },
            option.field);
        // The null check is for the --help row, which adds nothing here. An empty group name hides
        // an option from the library's own help while it still parses.
        if (added != nullptr && option.help.empty()) added->group("");
    }
    app.add_option("PATH", options.paths);
}

// The whole text must be one decimal number that fits 64 bits. from_chars stops at the first
// character it cannot use, so "12x" is refused by the end check, while an empty text, a leading
// "+" or blank, and an overflow give an error code. A leading minus is accepted.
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
    // A side left out keeps the widest bound: "10:" runs from 10 to the largest value, ":-1" from
    // the smallest to -1, and ":" alone admits every position.
    FrameRange range{std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()};
    // The split is at the first colon, so "1:2:3" leaves "2:3" as the second part, which
    // parse_position refuses.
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

// An option that ends the command line without its value.
std::optional<std::string> missing_value(int argc, char** argv) {
    if (argc <= 1) return std::nullopt;
    const std::string_view last = argv[argc - 1];
    for (const DumpOption& option : option_table) {
        // Flags have no value name and can end the line. For the others the message repeats the
        // word as typed, as in "-o needs a value: -o DIR".
        if (option.value.empty() || (last != option.name && last != option.alias)) continue;
        return fmt::format("{} needs a value: {} {}", last, last, option.value);
    }
    return std::nullopt;
}

// A word of the command line that is no option we know nor a path.
std::optional<std::string> unknown_argument(const CLI::App& app) {
    for (const std::string& extra : app.remaining()) {
        // The separator "--" can itself be among the leftovers and is no mistake. The first other
        // leftover decides the message; a lone "-" is called an argument, not an option.
        if (extra == "--") continue;
        if (extra.size() > 1 && extra[0] == '-') return "unknown option " + extra;
        return "unexpected argument " + extra;
    }
    return std::nullopt;
}

// Two options given together that the table says exclude each other.
std::optional<std::string> excluded_pair(const CLI::App& app) {
    for (const DumpOption& option : option_table) {
        // Counts what was given, not what the fields hold. Rows are tried in table order, so
        // "--xsheet --unique" and "--unique --xsheet" both give "--unique and --xsheet exclude
        // each other". CLI11 throws when asked to count a name it does not have, so each name in
        // an `excludes` text must be that of a row.
        if (app.count(std::string(option.name)) == 0) continue;
        for (const std::string_view other : excluded_options(option)) {
            if (app.count(std::string(other)) > 0) return fmt::format("{} and {} exclude each other", option.name, other);
        }
    }
    return std::nullopt;
}

// What is wrong with the options' values, in the order the checks are made; nullopt
// when nothing is. Parses --frames into frame_range.
std::optional<std::string> value_problem(const CLI::App& app, DumpCommandOptions& options) {
    if (options.paths.empty()) return "no project file given";
    // The count catches --frames given with an empty text, which the string alone cannot tell from
    // the option being left out. Such a text has no colon and is refused.
    if (!options.frames.empty() || app.count("--frames") > 0) {
        options.frame_range = parse_frames(options.frames);
        if (!options.frame_range) return "--frames needs FIRST:LAST positions with FIRST <= LAST, not " + options.frames;
    }
    if (const auto pair = excluded_pair(app)) return pair;
    // A field of 0 also means that --jobs was not given, which is allowed and filled in later;
    // only the count tells an explicit 0 apart.
    if (app.count("--jobs") > 0 && options.jobs == 0) return "--jobs needs a number of at least 1";
    if (!png_compression_named(options.compression))
        return "--compression needs fast, default or small, not " + options.compression;
    return std::nullopt;
}

// --help, --version and --describe-options: what they print, before any other check.
std::optional<int> information_asked(const DumpCommandOptions& options) {
    if (options.show_version) {
        std::printf("vorlen-dump %s\n", VORLEN_VERSION);
        return exit_ok;
    }
    if (options.describe) {
        std::printf("%s\n", describe_options_json(VORLEN_VERSION).c_str());
        return exit_ok;
    }
    return std::nullopt;
}

}  // namespace

// The span views an array with static storage, so it and the texts in its rows stay valid for the
// whole run.
std::span<const DumpOption> dump_option_table() { return option_table; }

// An exclusion is written in one row only but holds both ways, so the result joins the row's own
// list with the rows that name it. For --xsheet, whose own list is empty, that gives --unique,
// --sheet-only, --json, --oca and --xdts. A pair written in both rows would appear twice.
std::vector<std::string_view> excluded_options(const DumpOption& option) {
    std::vector<std::string_view> names;
    // Works in two modes: with `only` empty it adds each name in the row's list; otherwise it
    // looks for `only` in that list and adds the name of the row itself.
    const auto add_listed = [&names](const DumpOption& listing, std::string_view only) {
        std::string_view rest = listing.excludes;
        while (!rest.empty()) {
            const auto space = rest.find(' ');
            const std::string_view name = rest.substr(0, space);
            if (!name.empty() && (only.empty() || name == only)) names.push_back(only.empty() ? name : listing.name);
            // Must come before the prefix is removed: npos + 1 wraps to 0, so nothing would be cut
            // off and the loop would not end.
            if (space == std::string_view::npos) break;
            rest.remove_prefix(space + 1);
        }
    };
    add_listed(option, {});
    for (const DumpOption& other : option_table) add_listed(other, option.name);
    return names;
}

int usage_error(const std::string& message) {
    std::fprintf(stderr, "vorlen-dump: %s\nRun 'vorlen-dump --help' for more information.\n", message.c_str());
    return exit_usage;
}

ParsedDumpOptions parse_dump_options(int argc, char** argv) {
    ParsedDumpOptions parsed;
    DumpCommandOptions& options = parsed.options;
    CLI::App app{"vorlen-dump", "vorlen-dump"};
    add_options(app, options);
    // Runs before the library's parse so that this message is the one shown. It therefore also
    // wins over --help: "--help --clip" is a usage error.
    if (const auto problem = missing_value(argc, argv)) {
        parsed.exit_status = usage_error(*problem);
        return parsed;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // CallForHelp is itself a kind of ParseError, so its handler has to stand first, or --help
        // would end as a usage error.
        std::fputs(help_text().c_str(), stdout);
        parsed.exit_status = exit_ok;
        return parsed;
    } catch (const CLI::ParseError& e) {
        parsed.exit_status = usage_error(e.what());
        return parsed;
    }
    // Comes before the information options, so --version beside an unknown option fails instead of
    // printing the version.
    if (const auto problem = unknown_argument(app)) {
        parsed.exit_status = usage_error(*problem);
        return parsed;
    }
    // The condition tests whether a status is present, not its number: exit_ok is 0 and still ends
    // the run here. This stands before value_problem because --version and --describe-options need
    // no project path.
    if ((parsed.exit_status = information_asked(options))) return parsed;
    if (const auto problem = value_problem(app, options)) {
        parsed.exit_status = usage_error(*problem);
        return parsed;
    }
    // Done only after the checks, which still need 0 to recognise an explicit "--jobs 0".
    if (options.jobs == 0) options.jobs = usable_cores();
    return parsed;
}

namespace {

// The words giving `options` again, of the options that `pick` admits.
template <typename Pick>
std::vector<std::string> option_words(const DumpCommandOptions& options, Pick pick) {
    // The words come in table order, so the order in which different options were typed does not
    // matter. Values of a repeated option keep their given order, so "--clip=A --clip=B" and the
    // reverse give different lists.
    std::vector<std::string> args;
    for (const DumpOption& option : option_table) {
        if (!pick(option)) continue;
        const std::string name(option.name);
        std::visit(
            [&](auto field) {
                using Field = decltype(field);
                if constexpr (std::is_same_v<Field, bool O::*>) {
                    if (options.*field) args.push_back(name);
                } else if constexpr (std::is_same_v<Field, std::string O::*>) {
                    // Name and value form one word, so a value that starts with a dash cannot be
                    // read as an option. An empty string counts as not given. A field with a
                    // non-empty default is written even when the user left it out, so
                    // "--compression=default" appears either way.
                    if (!(options.*field).empty()) args.push_back(name + "=" + options.*field);
                } else if constexpr (std::is_same_v<Field, std::vector<std::string> O::*>) {
                    for (const std::string& value : options.*field) args.push_back(name + "=" + value);
                } else if constexpr (!std::is_same_v<Field, std::monostate>) {
                    // Numbers are written whatever they hold, since no value is treated here as
                    // "not given".
                    args.push_back(fmt::format("{}={}", name, options.*field));
                }
            },
            option.field);
    }
    return args;
}

}  // namespace

// The paths have no row in the table, and --output and --jobs are not marked for batches, so none
// of them is in the result.
std::vector<std::string> batch_child_options(const DumpCommandOptions& options, unsigned threads) {
    std::vector<std::string> args = option_words(options, [](const DumpOption& option) { return option.batch; });
    // --jobs is the number of cores the batch uses: each project gets its share for encoding.
    args.push_back(fmt::format("--threads={}", threads));
    return args;
}

// With --mark, --quiet and --clip A the result is "--mark", "--clip=A", "--compression=default";
// --quiet changes no file and is left out. Changing a row's `shapes` value changes these words for
// the same command line.
std::vector<std::string> output_shaping_options(const DumpCommandOptions& options) {
    return option_words(options, [](const DumpOption& option) { return option.shapes; });
}
