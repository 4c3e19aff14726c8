#pragma once
// Value formats shared by the record texts.

#include <string>
#include <vector>

namespace data {

// A double in the shortest form that reads back exactly, as std::to_chars writes
// it without a format argument: 25.0 gives 25, 100000.0 gives 1e+05, 0.0001 gives 1e-04.
std::string format_double(double value);

// A list of texts as ["a", "b"]: each entry quoted, with the escapes of debug output.
std::string format_text_list(const std::vector<std::string>& entries);

// true or false.
const char* format_flag(bool value);

}  // namespace data
