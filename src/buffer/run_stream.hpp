#pragma once
// The run-length stream of 4-byte pixels (stored B, G, R, A; produced R, G, B, A).

#include <cstdint>
#include <optional>
#include <vector>

#include "container/byte_reader.hpp"

// Decodes the stream that starts at `offset`. Nothing on a stream that ends inside
// a packet ("Error reading stream at offset: <n>" on standard error).
std::optional<std::vector<std::uint8_t>> decode_run_stream(byte_span stream, std::uint64_t offset);
