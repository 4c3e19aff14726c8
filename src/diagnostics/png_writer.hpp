#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes a decoded frame as an 8-bit RGBA PNG of width x height pixels, row 0 at
// the top. A frame of another size than width x height x 4 bytes is cut or padded
// with zeros first. Returns whether the file was written.
bool write_frame_png(const std::string& path, std::uint64_t width, std::uint64_t height,
                     const std::vector<std::uint8_t>& frame);
