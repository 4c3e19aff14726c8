#pragma once
// Which projects a batch dumps and the folder below OUT each one gets: the one plan
// that vorlen-dump's batch mode follows and that vorlen_batch asks it for
// (vorlen-dump --plan), so the two always agree.

#include <string>
#include <vector>

struct BatchProject {
    std::string path;    // the project file as found
    std::string folder;  // its folder below OUT: one path component
};

struct ProjectSearch {
    std::vector<std::string> projects;
    bool any_directory = false;               // a directory was among the paths
    std::vector<std::string> empty_directories;  // directories without a project
};

// The projects below the given paths: files as given, directories searched
// recursively for "*.vorlen" files (sorted). A file given or found again, by any
// path that leads to it (links included), is listed once, where it came first.
ProjectSearch find_projects(const std::vector<std::string>& paths);

// A folder per project: its stem made path-safe (as clip and layer names are), or for
// a stem an earlier project took in any case, "<stem> (2)", "<stem> (3)", ... skipping
// names that are the stem of another project of the batch, so a project keeps its own
// name when it can (FolderNames, holding every stem first).
std::vector<BatchProject> plan_folders(const std::vector<std::string>& projects);

// {"path": ..., "folder": ...} on one line. Bytes that are not UTF-8 are written as
// the surrogates \udc80 to \udcff that Python's os.fsdecode makes of them.
std::string plan_json_line(const BatchProject& project);

