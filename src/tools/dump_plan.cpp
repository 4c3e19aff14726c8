/*
 * Turns the paths of a command line into a batch's plan in two steps: find_projects flattens files
 * and directories into one list without repeats, then plan_folders gives each entry a folder name.
 * The order of the list matters, because a stem shared by two projects goes to the earlier one.
 * plan_json_line prints one planned entry.
 */
#include "tools/dump_plan.hpp"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>

#include "base/json_text.hpp"
#include "export/output/output_names.hpp"

namespace fs = std::filesystem;

namespace {

// What identifies a file however it is named: its real path, or for a path that does
// not resolve (a missing file, reported when it is dumped) the path made absolute.
std::string identity(const std::string& path) {
    // With a null buffer realpath allocates its result with malloc, so it has to be released with
    // free.
    std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
    if (real) return real.get();
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

}  // namespace

ProjectSearch find_projects(const std::vector<std::string>& paths) {
    ProjectSearch search;
    std::set<std::string> seen;
    auto add = [&](const std::string& path) {
        if (seen.insert(identity(path)).second) search.projects.push_back(path);
    };
    for (const std::string& path : paths) {
        std::error_code ec;
        if (!fs::is_directory(path, ec)) {
            add(path);
            continue;
        }
        search.any_directory = true;
        std::vector<std::string> found;
        for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            // Kept apart from ec, so that a file that cannot be examined is passed over without
            // ending the walk.
            std::error_code file_ec;
            if (it->path().extension() == ".vorlen" && it->is_regular_file(file_ec)) found.push_back(it->path().string());
        }
        // Directory order is unspecified; sorting keeps the suffixes from plan_folders the same
        // from run to run.
        std::sort(found.begin(), found.end());
        if (found.empty()) search.empty_directories.push_back(path);
        for (const std::string& file : found) add(file);
    }
    return search;
}

std::vector<BatchProject> plan_folders(const std::vector<std::string>& projects) {
    std::vector<std::string> stems;
    for (const std::string& path : projects) stems.push_back(safe_path_component(fs::path(path).stem().string()));
    FolderNames names;
    // For a/x.vorlen, b/x.vorlen and c/x (2).vorlen the claims give "x", "x (3)" and "x (2)".
    for (const std::string& stem : stems) names.hold(stem);
    std::vector<BatchProject> planned;
    for (std::size_t i = 0; i < projects.size(); ++i) planned.push_back({projects[i], names.claim(stems[i])});
    return planned;
}

std::string plan_json_line(const BatchProject& project) {
    return "{\"path\": " + json_string(project.path, InvalidUtf8::surrogate_escape) +
           ", \"folder\": " + json_string(project.folder, InvalidUtf8::surrogate_escape) + "}";
}
