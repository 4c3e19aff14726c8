#pragma once
// Scanners that find the sync-marked blocks and tagged chunks of a project file.
// Each takes the mapped bytes and the load cursor, returns what it found as a
// span into the data and leaves the cursor advanced; the cursor only moves forward.
// A failed search shows only in the returned span (length 0) and the cursor.

#include <cstddef>
#include <cstdint>
#include <span>

#include "container/byte_reader.hpp"

// The sync marker that opens header and image blocks.
inline constexpr char sync_marker[5] = "\x5A\xAF\xAA\xAB";

// Header block: marker, 4 bytes, length L at +8, 4 bytes, payload of L bytes at +16.
// Outside the step window: length 0 at the position reached, cursor there. A block
// whose length or payload runs past the end of the data counts as not found:
// length 0 at the end of the data, cursor at the end.
byte_span seek_header(byte_span data, std::size_t& cursor, std::uint64_t skip_markers,
                      std::uint64_t max_steps);

// Image block: marker, 4 bytes, length L at +8, payload of L bytes at +12.
// The search window is fixed at 100 steps; other outcomes as seek_header.
byte_span seek_3byteimbuffer(byte_span data, std::size_t& cursor, std::uint64_t skip_markers);

// XS24 chunk within 100 bytes of the cursor: its payload less the last 4 bytes
// (length 0 when the payload is shorter than 4). A null span when the tag is
// missing, or, with the cursor at the end, when the chunk runs past the end.
byte_span seek_3bytimbuffer_XS24(byte_span data, std::size_t& cursor);

// The LNAM, LNAW and LRHD chunks of one layer, tags included; a null span when the
// sequence is broken (cursor where the expected tag was missing), or, with the
// cursor at the end, when no LNAM follows or a chunk runs past the end.
byte_span seek_layer_header(byte_span data, std::size_t& cursor);

// End-of-layer codes of seek_LEXT_UDAT_STCK_FCFG.
inline constexpr int layer_follows = 0;  // cursor on the next layer's LNAM tag
inline constexpr int clip_follows = 1;   // clip ended, more data follows
inline constexpr int file_ends = 2;      // clip ended, the file ends 0 to 3 bytes after FCFG
// A byte scan reached the end of the data without its tag, or a chunk ran past it.
inline constexpr int data_ended = -1;

// Walks LEXT, UDAT and, at the end of a clip, STCK, XSRC and FCFG.
int seek_LEXT_UDAT_STCK_FCFG(byte_span data, std::size_t& cursor);
