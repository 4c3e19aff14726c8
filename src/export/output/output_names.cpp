#include "export/output/output_names.hpp"

#include <fmt/format.h>

#include <algorithm>

std::string pad_frame_number(std::int64_t number) {
    // The magnitude as unsigned, so that the most negative number has one too.
    const std::uint64_t magnitude =
        number < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(number) : static_cast<std::uint64_t>(number);
    return fmt::format("{}{:04}", number < 0 ? "-" : "", magnitude);
}

std::string safe_path_component(std::string name) {
    for (char& c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) c = '_';
    }
    if (std::all_of(name.begin(), name.end(), [](char c) { return c == '.'; })) {
        return std::string(std::max<std::size_t>(name.size(), 1), '_');
    }
    return name;
}

std::string FolderNames::claim(const std::string& name) {
    if (taken_.insert(name).second) return name;
    // Each claim adds one name, so at most taken_.size() + 1 suffixes are tried.
    for (std::size_t k = 2;; ++k) {
        std::string candidate = fmt::format("{} ({})", name, k);
        if (taken_.insert(candidate).second) return candidate;
    }
}
