#include "diagnostics/png_writer.hpp"

#include <climits>

#include "buffer/buffer.hpp"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO_FOPEN_WARNINGS
#include <stb_image_write.h>

bool write_frame_png(const std::string& path, std::uint64_t width, std::uint64_t height,
                     const std::vector<std::uint8_t>& frame) {
    // The load refuses projects whose frames exceed 1 GiB, so these fit an int; the
    // check keeps this function safe on its own.
    if (width == 0 || height == 0 || width > INT_MAX / 4 || height > INT_MAX) return false;
    const std::uint64_t frame_bytes = width * height * 4;
    const auto w = static_cast<int>(width);
    const auto h = static_cast<int>(height);
    if (frame.size() == frame_bytes) {
        return stbi_write_png(path.c_str(), w, h, 4, frame.data(), w * 4) != 0;
    }
    std::vector<std::uint8_t> fitted(frame_bytes);
    copy_frame(frame, fitted);
    return stbi_write_png(path.c_str(), w, h, 4, fitted.data(), w * 4) != 0;
}
