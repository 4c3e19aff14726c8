#pragma once
// The shot record, from the header block after the thumbnail image.

#include <cstdint>
#include <string>
#include <vector>

class Shot {
public:
    std::string name;
    std::uint64_t drawings = 0;

    Shot() = default;
    explicit Shot(const std::vector<std::string>& tokens);

    std::string info_text() const;
    void print_info() const;
};
