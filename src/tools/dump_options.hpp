#pragma once
// vorlen-dump's command line: the options, the --help text and the checks of what was
// given, and the options a batch passes on to each project's process.

#include <sys/types.h>

#include <optional>
#include <string>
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
    bool strict = false;
    bool sync = false;
    bool unique = false;      // each drawing once, with the exposure sheets
    bool xsheet = false;      // the exposure sheets alone
    bool link_holds = false;  // held positions as hard links to the first picture
    bool sheet = false;       // the contact sheets too
    bool sheet_only = false;  // the contact sheets alone
    bool plan_only = false;   // print the batch's plan as JSON lines, dump nothing
    std::vector<std::string> clips;
    std::vector<std::string> layers;
    std::string frames;                    // --frames as given
    std::optional<FrameRange> frame_range;  // --frames parsed
    unsigned jobs = 0;                     // after parsing: at least 1
    int status_fd = -1;  // set for a project of a batch: where its progress goes
    std::string into;    // set for a project of a batch: its folder below the output folder
    int threads = 0;     // cores of one project; 0: --jobs
    pid_t parent = 0;    // end with this parent process (for a tool that runs us)
    std::string compression = "default";
};

// The options, or the exit status when the command line already ends the run: --help
// and --version print on stdout and give 0; a usage error prints the message and the
// usage on stderr and gives exit_usage.
struct ParsedDumpOptions {
    DumpCommandOptions options;
    std::optional<int> exit_status;
};

ParsedDumpOptions parse_dump_options(int argc, char** argv);

// Prints "vorlen-dump: <message>" and the usage on stderr; returns exit_usage.
int usage_error(const std::string& message);

// The options each project's process of a batch gets, `threads` cores each.
std::vector<std::string> batch_child_options(const DumpCommandOptions& options, unsigned threads);
