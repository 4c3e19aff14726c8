#pragma once
// The thumbnail record, from the second header text block.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class ThumbInfo {
public:
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t type = 0;

    ThumbInfo() = default;
    explicit ThumbInfo(const std::vector<std::string>& tokens);

    // n x width x height zero bytes; throws std::length_error when the size,
    // read as a signed 64-bit number, is negative (or the product overflows).
    std::vector<unsigned char> reserve_buffer(std::size_t n) const;

    std::string info_text() const;
    void print_info() const;
};
