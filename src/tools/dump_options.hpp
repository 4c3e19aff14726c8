#pragma once
// vorlen-dump's command line: one table of its options, from which the parser, the
// --help text, --describe-options and the options a batch passes on to each
// project's process all come.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "layer/clip_frame_range.hpp"

inline constexpr int exit_ok = 0;
inline constexpr int exit_failed = 1;  // a project could not be read or the pictures not written
inline constexpr int exit_usage = 2;

struct DumpCommandOptions {
    std::vector<std::string> paths;
    std::string output = ".";
    bool mark = false;
    bool list_only = false;
    bool quiet = false;
    bool verbose = false;     // the library's trace lines too
    bool strict = false;
    bool sync = false;
    bool unique = false;      // each drawing once, with the exposure sheets
    bool xsheet = false;      // the exposure sheets alone
    bool link_holds = false;  // held positions as hard links to the first picture
    bool sheet = false;       // the contact sheets too
    bool sheet_only = false;  // the contact sheets alone
    bool plan_only = false;   // print the batch's plan as JSON lines, dump nothing
    bool json = false;        // a listing line per project, nothing written
    bool oca = false;         // each clip as an Open Cel Animation folder
    bool xdts = false;        // each clip as an exchange timesheet
    bool show_version = false;
    bool describe = false;    // print the option table as JSON
    bool force = false;           // write into a folder that holds another project's dump
    bool skip_unchanged = false;  // leave a project whose record matches as it is
    bool wait = false;            // wait for the lock on the output folder
    std::vector<std::string> clips;
    std::vector<std::string> layers;
    std::string frames;                    // --frames as given
    std::optional<FrameRange> frame_range;  // --frames parsed
    unsigned jobs = 0;                     // after parsing: at least 1
    int status_fd = -1;  // set for a project of a batch: where its progress goes
    std::string into;    // set for a project of a batch: its folder below the output folder
    int threads = 0;     // cores of one project; 0: --jobs
    int parent = 0;      // end with this parent process (for a tool that runs us)
    std::string compression = "default";
};

// Where an option's value goes; monostate for the options the parser itself handles (--help).
using OptionField = std::variant<std::monostate, bool DumpCommandOptions::*, std::string DumpCommandOptions::*,
                                 std::vector<std::string> DumpCommandOptions::*, unsigned DumpCommandOptions::*,
                                 int DumpCommandOptions::*>;

// One option of the command line.
struct DumpOption {
    std::string_view name;      // "--clip"
    std::string_view alias;     // "-o", or empty
    std::string_view value;     // the value's name in the help ("NAME"), empty for a flag
    bool batch;                 // a batch passes it on to each project's process
    bool shapes;                // it changes which files a dump writes, or their bytes
    bool repeatable;
    std::string_view excludes;  // the options it cannot be given with, space-separated
    OptionField field;
    std::string_view help;      // empty: internal (the batch protocol), left out of --help
};

// Every option, in the order --help shows them.
std::span<const DumpOption> dump_option_table();

// The options it cannot be given with: those of its `excludes` and those whose `excludes` name it.
std::vector<std::string_view> excluded_options(const DumpOption& option);

// The options, or the exit status when the command line already ends the run: --help,
// --version and --describe-options print on stdout and give 0; a usage error prints
// one line and a hint on stderr and gives exit_usage.
struct ParsedDumpOptions {
    DumpCommandOptions options;
    std::optional<int> exit_status;
};

ParsedDumpOptions parse_dump_options(int argc, char** argv);

// Prints "vorlen-dump: <message>" and a hint to --help on stderr; returns exit_usage.
int usage_error(const std::string& message);

// The options each project's process of a batch gets, `threads` cores each.
std::vector<std::string> batch_child_options(const DumpCommandOptions& options, unsigned threads);

// The options that shape what a dump writes, as words of the command line: what a
// folder's record keeps, so that a dump with other choices is not taken for the same.
std::vector<std::string> output_shaping_options(const DumpCommandOptions& options);
