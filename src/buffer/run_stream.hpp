#pragma once
// The run-length stream of 4-byte pixels (stored B, G, R, A; produced R, G, B, A).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "container/byte_reader.hpp"

// Decodes the stream that starts at `offset`. Nothing on a stream that ends inside
// a packet ("Error reading stream at offset: <n>" on standard error). The whole
// stream is checked, but the pixels are cut after max_output bytes (rounded down
// to whole pixels): callers pass the most their frame or block can show, so runs
// of a crafted stream cannot expand into gigabytes.
std::optional<std::vector<std::uint8_t>> decode_run_stream(byte_span stream, std::uint64_t offset,
                                                           std::size_t max_output = SIZE_MAX);
