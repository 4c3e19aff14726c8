#pragma once
// Inflating the zlib streams of a frame chunk payload.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "buffer/inflate_scratch.hpp"
#include "container/byte_reader.hpp"

// Inflates like decompress_spans_zlib(spans, size_hint, max_output) but into the
// scratch; returns a view of the joined output, valid until the scratch is used
// again. A call that leaves more than 64 MiB beyond its output resident gives
// those pages back; a caller done with a large view may trim(0) itself.
byte_span inflate_spans(const std::vector<byte_span>& spans, std::size_t max_output, InflateScratch& scratch);

// Inflates one or more zlib streams that follow each other in the span and joins
// their output. An empty result means empty input or a failure; failures write
// "Failed to initialize inflate" or "Decompression error: <code>" to the
// diagnostic sink (standard error by default).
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

// For tests: the inner workings above, made visible.

// inflate_spans calls made on this thread so far (how often frame data was inflated).
std::uint64_t inflate_spans_calls() noexcept;

namespace detail {
// decompress_span_zlib handing zlib at most max_feed input bytes at a time: zlib
// counts input in 32 bits, so spans of 4 GiB and more go in pieces of UINT_MAX.
// Always the zlib path.
std::vector<std::uint8_t> decompress_span_zlib_fed(const byte_span& compressed, std::size_t size_hint,
                                                   std::size_t max_feed, std::size_t max_output = SIZE_MAX);
}  // namespace detail
