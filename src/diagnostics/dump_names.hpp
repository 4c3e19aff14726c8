#pragma once
// Names of the directories and files that the frame dump writes.

#include <cstdint>
#include <string>

// The frame number with at least four digits and a leading "-" when negative:
// 7 gives 0007, 12345 gives 12345, -7 gives -0007.
std::string pad_frame_number(std::int64_t number);

// Clip and layer names come from the project file and become path components.
// Path separators, NUL and other control bytes become "_", and a name that is
// empty or only dots ("", ".", "..") becomes underscores, so a name can never
// lead the dump out of its folder. Ordinary names are kept as they are.
std::string safe_path_component(std::string name);
