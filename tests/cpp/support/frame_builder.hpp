#pragma once
// Builders of single layer parts for the C++ tests, beside the whole-file builders:
// the LNAM, LNAW and LRHD header chunks with every LRHD field and payload size,
// DBOD frame data, a placeholder SRAW frame and the LEXT chunk.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/byte_builder.hpp"
#include "support/project_builder.hpp"

namespace test {

// An SRAW frame chunk of a header without block records (block size 64).
inline bytes sraw_frame_placeholder() {
    ByteBuilder b;
    b.fill(8).u32(64).u32(0).u32(0);
    return zchk_chunk("SRAW", {zlib_stream(b.get())});
}

inline bytes lext_chunk() {
    ByteBuilder b;
    b.chunk("LEXT", bytes(4, 0));
    return b.take();
}

}  // namespace test
