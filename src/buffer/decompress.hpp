#pragma once
// Inflating the zlib streams of a frame chunk payload.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "container/byte_reader.hpp"

// Inflates one or more zlib streams that follow each other in the span and joins
// their output. An empty result means empty input or a failure; failures write
// "Failed to initialize inflate" or "Decompression error: <code>" to standard error.
std::vector<std::uint8_t> decompress_span_zlib(const byte_span& compressed);
// The same, reserving room for size_hint output bytes up front (capped at 1 GiB;
// the hint changes no result), and stopping once max_output bytes are produced:
// the output is then cut there, so a few kilobytes of crafted data cannot make a
// frame decode ask for gigabytes.
std::vector<std::uint8_t> decompress_span_zlib(const byte_span& compressed, std::size_t size_hint,
                                               std::size_t max_output = SIZE_MAX);

// Inflates each span on its own and joins the results in order, as a frame's
// payload spans are stored; a span that fails to inflate adds nothing. The joined
// output is cut at max_output bytes.
std::vector<std::uint8_t> decompress_spans_zlib(const std::vector<byte_span>& spans, std::size_t size_hint = 0,
                                                std::size_t max_output = SIZE_MAX);

namespace detail {
// decompress_span_zlib handing zlib at most max_feed input bytes at a time: zlib
// counts input in 32 bits, so spans of 4 GiB and more go in pieces of UINT_MAX.
std::vector<std::uint8_t> decompress_span_zlib_fed(const byte_span& compressed, std::size_t size_hint,
                                                   std::size_t max_feed, std::size_t max_output = SIZE_MAX);
}  // namespace detail
