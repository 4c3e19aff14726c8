#pragma once
// The run-length stream of 4-byte pixels (stored B, G, R, A; produced R, G, B, A).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "container/byte_reader.hpp"

// Decodes the stream that starts at `offset`. Nothing on a stream that ends inside
// a packet ("Error reading stream at offset: <n>" on the diagnostic sink, standard
// error by default). The whole stream is checked, but the pixels are cut after
// max_output bytes (rounded down to whole pixels): callers pass the most their
// frame or block can show, so runs of a crafted stream cannot expand into gigabytes.
std::optional<std::vector<std::uint8_t>> decode_run_stream(byte_span stream, std::uint64_t offset,
                                                           std::size_t max_output = SIZE_MAX);

// The number of output bytes decode_run_stream would produce for these arguments, or
// nothing when the stream ends inside a packet (the same message on the sink as
// decode_run_stream).
std::optional<std::size_t> run_stream_size(byte_span stream, std::uint64_t offset, std::size_t max_output = SIZE_MAX);

// Decodes the first `size` bytes of pixels into out, which holds at least that many, and
// writes exactly those. Precondition: `size` is what run_stream_size gave for the stream
// and offset, at whatever limit (so the stream was checked).
void decode_run_stream_into(byte_span stream, std::uint64_t offset, std::uint8_t* out, std::size_t size) noexcept;

// The most bytes of pixels a stream of `bytes` bytes can give: a packet of 5 bytes gives
// at most 129 pixels.
std::size_t run_stream_bound(std::size_t bytes) noexcept;

// Decodes and checks the stream in one pass: what decode_run_stream gives at a limit of
// `capacity`, written into out (room for capacity bytes), and its size; nothing, with the
// same message, when the stream ends inside a packet. Bytes of out past the size given
// may be written too.
std::optional<std::size_t> decode_checked_run_stream(byte_span stream, std::uint64_t offset, std::uint8_t* out,
                                                     std::size_t capacity);
