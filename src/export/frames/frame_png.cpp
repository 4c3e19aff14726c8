/*
 * Chooses the PNG encoder by whether the frame's pixels lie in one piece.
 */
#include "export/frames/frame_png.hpp"

#include "buffer/frame.hpp"

PngBytes encode_decoded_png(std::uint64_t width, std::uint64_t height, const Frame& frame,
                            const PngSettings& settings) {
    if (const std::uint8_t* flat = frame.flat_data()) return encode_frame_png(width, height, {flat, frame.size()}, settings);
    // Each row is copied out at full width, from column 0, when the encoder asks for it.
    return encode_rows_png(
        width, height, [&](std::uint64_t y, std::uint8_t* dst) { frame.read_row(width, y, 0, width, dst); }, settings);
}
