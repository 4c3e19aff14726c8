// The run-length decoder. Input: a big-endian u32 output limit (kept below 64 MiB),
// one byte of start offset, then the stream.

#include <cstddef>
#include <cstdint>

#include "buffer/run_stream.hpp"
#include "fuzz_outcomes.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    const std::size_t max_output = load_u32_be(data) % (std::size_t{64} << 20);
    const std::uint64_t offset = data[4];
    const auto pixels = decode_run_stream(byte_span(data + 5, size - 5), offset, max_output);
    if (pixels) {
        // Whole pixels, never more than the limit.
        fuzz::require(pixels->size() % 4 == 0 && pixels->size() <= max_output);
        fuzz::read_all(*pixels);
    }
    return 0;
}
