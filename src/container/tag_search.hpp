#pragma once
// Searches for the 4-byte tags of a project file (chunk tags, the sync marker) at
// memory speed: 16 positions at a time, a tag's first byte first. A search runs in
// stretches of bytes; between two stretches the thread's scan watch
// (container/scan_watch.hpp) may pass over a hole of the file, release the pages
// read, or stop the load.

#include <cstddef>

#include "container/byte_reader.hpp"

// Bytes a search reads between two visits to the scan watch.
inline constexpr std::size_t search_stretch_bytes = std::size_t{1} << 20;

// The first position at or after `from` where the tag stands with all 4 bytes inside
// the data; data.size() when there is none.
std::size_t find_tag(byte_span data, std::size_t from, const char (&tag)[5]);

// The same for whichever of two tags stands first.
std::size_t find_either_tag(byte_span data, std::size_t from, const char (&first)[5], const char (&second)[5]);
