#pragma once
// Names of the directories and files that the frame dump writes.

#include <cstdint>
#include <set>
#include <string>

// The frame number with at least four digits and a leading "-" when negative:
// 7 gives 0007, 12345 gives 12345, -7 gives -0007.
std::string pad_frame_number(std::int64_t number);

// Clip and layer names come from the project file and become path components.
// Path separators, NUL and other control bytes become "_", and a name that is
// empty or only dots ("", ".", "..") becomes underscores, so a name can never
// lead the dump out of its folder. Ordinary names are kept as they are.
std::string safe_path_component(std::string name);

// Hands out distinct folder names within one parent folder: the first claim of a
// name gets it as it is, later claims of a taken name get " (2)", " (3)" and so on
// (skipping any that are taken too), so no dump writes over another in one run.
class FolderNames {
public:
    std::string claim(const std::string& name);

private:
    std::set<std::string> taken_;
};
