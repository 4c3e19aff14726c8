#pragma once
// Inflating the zlib streams of a frame chunk payload.

#include <cstdint>
#include <vector>

#include "container/byte_reader.hpp"

// Inflates one or more zlib streams that follow each other in the span and joins
// their output. An empty result means empty input or a failure; failures write
// "Failed to initialize inflate" or "Decompression error: <code>" to standard error.
std::vector<std::uint8_t> decompress_span_zlib(const byte_span& compressed);
