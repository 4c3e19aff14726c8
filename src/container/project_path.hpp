#pragma once
// The checks a path passes before it is mapped as a project, shared by the Python
// module and vorlen-dump. The texts are the module's ValueError messages: callers and
// tests pin them.

#include <filesystem>
#include <string>

// Why `path` cannot be opened as a project, or an empty string when it can: it must
// name an existing regular file (links followed) whose name ends in ".vorlen". Throws
// std::filesystem::filesystem_error when the file system cannot tell.
std::string project_path_problem(const std::filesystem::path& path);
