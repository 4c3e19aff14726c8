#pragma once
// A PNG file's layout around its deflated rows: signature, header, data chunks, end.

#include <cstdint>
#include <span>
#include <vector>

namespace png {

// The PNG file of an 8-bit RGBA picture whose filtered rows are the zlib `stream`.
std::vector<std::uint8_t> png_file(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> stream);

}  // namespace png
