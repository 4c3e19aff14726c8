// The header text reader, and the four records built from its tokens.

#include <cstddef>
#include <cstdint>

#include "container/header_text.hpp"
#include "data/clip.hpp"
#include "data/file_info.hpp"
#include "data/shot.hpp"
#include "data/thumb_info.hpp"
#include "fuzz_outcomes.hpp"

// Reads the bytes into header tokens and, unless that ends in a documented error, builds each
// record in its own completes call, so one that throws does not keep the next from being tried.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> tokens;
    if (!fuzz::completes([&] { tokens = file_read_header(byte_span(data, size)); })) return 0;
    fuzz::completes([&] { FileInfo info(tokens); });
    fuzz::completes([&] { ThumbInfo thumb(tokens); });
    fuzz::completes([&] { Shot shot(tokens); });
    fuzz::completes([&] { Clip clip(tokens); });
    return 0;
}
