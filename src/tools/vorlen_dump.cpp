// vorlen-dump: prints projects' records and their clip and layer listings, and
// writes their frames to PNG files.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/parent_death.hpp"
#include "export/output/output_folder.hpp"
#include "export/output/output_names.hpp"
#include "tools/dump_batch.hpp"
#include "tools/dump_interchange.hpp"
#include "tools/dump_options.hpp"
#include "tools/dump_plan.hpp"
#include "tools/heap_reuse.hpp"
#include "tools/output_owner.hpp"
#include "tools/project_run.hpp"
#include "tools/stop_signals.hpp"
#include "tools/worker_placement.hpp"

namespace {

namespace fs = std::filesystem;

// Returns the path that run_projects() starts each project's process from. The link names the
// running executable even when argv[0] is a bare name found through PATH; argv[0] serves only when
// the link can't be read.
std::string self_path(const char* argv0) {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(argv0) : self.string();
}

// Batch mode: each project dumped by a process of its own, a few at a time. The output
// folder is checked and locked once, before any project starts.
int run_projects(const DumpCommandOptions& options, const std::vector<std::string>& projects, const char* argv0) {
    // A listing needs no output folder, so none is opened or locked for it.
    if (!options.list_only) {
        try {
            const OutputFolder out = OutputFolder::open(options.output, true);
            out.check_writable();
            lock_folder(out, options.wait);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "vorlen-dump: %s\n", e.what());
            return exit_failed;
        }
    }
    // At least 1, since the next line divides by it, and no more than there are projects.
    const unsigned running = std::max(1u, std::min<unsigned>(options.jobs, static_cast<unsigned>(projects.size())));
    // Shares the jobs out among the projects running at once, rounding down but never below 1: 8
    // jobs for 3 projects give 3 running with 2 each, 2 jobs for 5 projects give 2 running with 1
    // each.
    const std::vector<std::string> child_args = batch_child_options(options, std::max(1u, options.jobs / running));
    return run_batch(self_path(argv0), child_args, options.output, plan_folders(projects), options.jobs,
                     options.quiet);
}

// The projects the paths name: one dumped here, several (or a folder's) as a batch.
int run_paths(const DumpCommandOptions& options, const char* argv0) {
    if (options.json) return print_listing_lines(options);
    const ProjectSearch search = find_projects(options.paths);
    // An empty folder doesn't hold up the other paths; it only turns a successful batch into
    // exit_failed at the end.
    for (const std::string& folder : search.empty_directories) {
        std::fprintf(stderr, "vorlen-dump: %s: no '*.vorlen' files in this folder\n", folder.c_str());
    }
    if (options.plan_only) {
        for (const BatchProject& p : plan_folders(search.projects)) std::printf("%s\n", plan_json_line(p).c_str());
        // Output is buffered, so a full disk may show only at the flush; ferror() catches a write
        // that failed earlier.
        return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? exit_ok : exit_failed;
    }
    const std::vector<std::string>& projects = search.projects;
    if (projects.empty()) return exit_failed;
    // A folder goes through the batch even if it holds a single project.
    if (!search.any_directory && options.paths.size() == 1) return run_project(projects[0], options);
    const int status = run_projects(options, projects, argv0);
    // A batch's own failure status is kept, such as 130 after SIGINT; only exit_ok gives way to
    // the empty folders.
    return search.empty_directories.empty() || status != exit_ok ? status : exit_failed;
}

}  // namespace

int main(int argc, char** argv) {
    keep_freed_heap_memory();
    spread_workers();
    install_stop_handlers();
    const ParsedDumpOptions parsed = parse_dump_options(argc, argv);
    if (parsed.exit_status) return *parsed.exit_status;
    const DumpCommandOptions& options = parsed.options;
    if (options.parent > 0 && !end_with_parent(options.parent)) {
        std::fprintf(stderr, "vorlen-dump: the process that started it is gone\n");
        return exit_failed;
    }
    if (!options.into.empty() && (options.paths.size() != 1 || !is_safe_path_component(options.into))) {
        return usage_error("--into needs one project and a plain folder name");
    }
    return run_paths(options, argv[0]);
}
