#pragma once
// A decoded frame as a PNG file, encoded where its pixels lie.

#include <cstdint>

#include "export/png/png_writer.hpp"

class Frame;

// Encodes a decoded frame: a flat frame's bytes as encode_frame_png does, a frame of
// blocks row by row as encode_rows_png does.
PngBytes encode_decoded_png(std::uint64_t width, std::uint64_t height, const Frame& frame,
                            const PngSettings& settings = {});
