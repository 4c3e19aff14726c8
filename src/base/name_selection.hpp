#pragma once
// Which clips and layers a list of names (--clip, --layer, layers=) selects.

#include <algorithm>
#include <string>
#include <vector>

// Whether the name (or its ASCII form) is one of `wanted`; an empty list takes all.
inline bool selected(const std::vector<std::string>& wanted, const std::string& name, const std::string& name_ascii) {
    return wanted.empty() || std::find(wanted.begin(), wanted.end(), name) != wanted.end() ||
           std::find(wanted.begin(), wanted.end(), name_ascii) != wanted.end();
}
