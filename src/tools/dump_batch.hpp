#pragma once
// Batch mode of vorlen-dump: many projects, each dumped by a child process of the
// tool into its own folder, a few at a time.

#include <filesystem>
#include <string>
#include <vector>

struct BatchProject {
    std::string path;
    std::filesystem::path output;  // OUT/<stem>, made distinct among the batch
};

// Runs `self` once per project with the given arguments, then "-o <output> -- <path>".
// At most `jobs` children run at once; each child's stdout is printed whole when it
// ends. Shows "[batch] ..." progress and the summary on stderr. Returns the exit status.
int run_batch(const std::string& self, const std::vector<std::string>& child_args,
              const std::vector<BatchProject>& projects, unsigned jobs, bool quiet);

// The projects below the given paths: files as given, directories searched
// recursively for "*.vorlen" files, sorted. `any_directory` tells whether a
// directory was among the paths; `empty_directories` gets those with no project.
std::vector<std::string> find_projects(const std::vector<std::string>& paths, bool& any_directory,
                                       std::vector<std::string>& empty_directories);

// OUT/<stem> for each project, with " (2)", " (3)" on stems that collide.
std::vector<BatchProject> plan_outputs(const std::vector<std::string>& projects, const std::filesystem::path& out);
