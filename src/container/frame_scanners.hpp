#pragma once
// Parsers of a frame chunk's head (ZCHK, kind tag SRAW or DBOD, czmp, compressed
// length at +36, data at +40) and of the continuation blocks that follow it.
//
// Outcomes besides success, with the cursor on the ZCHK tag on entry:
// - cursor at the end of the data: empty result, cursor unchanged;
// - czmp not 16 bytes after ZCHK, or the head cut off by the end of the data:
//   empty result, cursor one byte past the ZCHK tag (the chunk is passed over
//   like any other bytes that are no frame);
// - the compressed data or a continuation block running past the end of the data:
//   empty result, cursor at the end of the data (the frame walk then reports the
//   missing LEXT).

#include <cstddef>
#include <vector>

#include "container/byte_reader.hpp"

// Offset of the frame kind tag (SRAW or DBOD) from the ZCHK tag.
inline constexpr std::size_t frame_kind_tag_at = 8;

// The czmp data of an SRAW chunk (a repeat record); no continuation blocks.
byte_span seek_ZCHK_SRAW(byte_span data, std::size_t& cursor);

// The czmp data first, then the payload of each continuation block.
std::vector<byte_span> seek_ZCHK_SRAW_VEC(byte_span data, std::size_t& cursor);
std::vector<byte_span> seek_ZCHK_DBOD(byte_span data, std::size_t& cursor);
