/*
 * Tests a path step by step and returns the text of the first test that fails.
 */
#include "container/project_path.hpp"

std::string project_path_problem(const std::filesystem::path& path) {
    const auto status = std::filesystem::status(path);
    if (!std::filesystem::exists(status)) return "Given path does not exist.";
    if (!std::filesystem::is_regular_file(status)) return "Given path is not a file.";
    // Case counts: "a.VORLEN" is refused.
    if (path.extension() != ".vorlen") return "Given path needs to point to a '*.vorlen' file.";
    return {};
}
